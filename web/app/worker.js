// The split, off the page's thread: the module's effect over every channel, a chunk of blocks at a time
// (progress between chunks), then the tail the tool gives (the last block zero-padded, zero blocks until
// the measured bank delay has come out). The worker keeps the last split's bands for the downloads.
import { instantiate, Heap } from "./wasm.js";

let m = null;
let last = null;    // the last split: { settings, rate, frames, delay, bandP: [band][channel] pointers, ... }
let source = null;  // the channels of the sound last split (a Planar or a WAV file's source, see wav.js)
const reads = new Map();  // request id -> the channels of a WAV file read, until a split takes them
import { zipSync } from "fflate";
import { openWav, Planar, writeWav } from "./wav.js";
const kChunkBlocks = 64;

function text(p) { return m.UTF8ToString(p); }

// A split's bands stay in the module's memory, where the split writes them (no copy out per chunk):
// bandP[b][c] points at channel c of band b, blocks * samplesPerBlock[b] floats. Views are taken anew
// on every use, since a call that grows the memory detaches the old ones.
function bandViews(split, b) {
  const n = split.blocks * split.samplesPerBlock[b];
  return split.bandP[b].map((p) => new Float32Array(m.HEAPU8.buffer, p, n));
}

function freeBands(split) {
  if (split) for (const list of split.bandP) for (const p of list) if (p) m._free(p);
}

// Band buffers for a split, or null when the memory has no room for them all (none is kept then).
// Addresses above 2 GiB come back from the module as negative numbers: >>> 0 makes them addresses.
function allocBands(lengths, count, blocks) {
  const bandP = lengths.map((n) => Array.from({ length: count }, () => m._malloc(Math.max(8, 4 * blocks * n)) >>> 0));
  if (!bandP.some((list) => list.includes(0))) return bandP;
  freeBands({ bandP });
  return null;
}

function split({ id, channels: given, readId, rate, settings, columns }) {
  const channels = given ? new Planar(given) : readId ? reads.get(readId) : source;
  // A read is split once; reads before it were given up.
  if (readId) for (const k of [...reads.keys()]) if (k <= readId) reads.delete(k);
  if (!channels) throw new Error("the file read is gone");
  const { tree, stages, filter, frame } = settings;
  stopResponse();
  const s = m._sbz_split_new(tree, stages, filter, frame, rate);
  if (!s) throw new Error("the module made no effect for these settings");
  let kept = null;  // the effect, when the response measurement goes on with it
  let bandP = [];   // until the split is the last one
  const heap = new Heap(m);
  try {
    const texts = [0, 1, 2].map((k) => text(m._sbz_split_text(s, k)));
    if (texts[0].startsWith("Bad Length")) throw new Error(`"Info ORVS": ${texts[0]}`);
    const B = m._sbz_split_bands(s);
    const { frames, count } = channels;
    const delay = m._sbz_split_measure_delay(s);
    const padding = (frame - (frames % frame)) % frame;
    const flush = m._sbz_split_flush(s, padding);
    const blocks = (frames + padding + flush) / frame;
    const lengths = Array.from({ length: B }, (_, b) => m._sbz_split_band_length(s, b));
    const bandInfo = lengths.map((n, b) => ({
      index: b, low: m._sbz_split_band_low(s, b), high: m._sbz_split_band_high(s, b), rate: m._sbz_split_band_rate(s, b),
      samplesPerBlock: n, samples: blocks * n, file: text(m._sbz_split_band_file(s, b)), pathDelay: m._sbz_split_band_delay(s, b),
    }));
    bandP = allocBands(lengths, count, blocks);
    if (!bandP && last) {
      // No room beside the last split's bands: those go (its downloads with them) to make room.
      freeBands(last);
      last = null;
      bandP = allocBands(lengths, count, blocks);
    }
    if (!bandP) {
      bandP = [];
      throw new Error("the page ran out of memory");
    }
    const inP = heap.alloc(4 * kChunkBlocks * frame);
    const outs = heap.alloc(4 * B);
    const total = blocks * count;
    const t0 = performance.now();
    let done = 0, told = 0;
    for (let c = 0; c < count; ++c) {
      m._sbz_split_start(s);
      for (let k = 0; k < blocks; k += kChunkBlocks) {
        const n = Math.min(kChunkBlocks, blocks - k);
        const chunk = heap.f32(inP, n * frame);
        chunk.fill(0, channels.fill(c, k * frame, chunk));
        new Uint32Array(m.HEAPU8.buffer, outs, B).set(bandP.map((list, b) => list[c] + 4 * k * lengths[b]));
        if (!m._sbz_split_run(s, inP, n, outs)) throw new Error("the module wrote no band of the first block, so it could not start processing");
        done += n;
        if (done - told >= total / 50) {
          told = done;
          postMessage({ type: "progress", id, fraction: done / total });
        }
      }
      m._sbz_split_stop(s);
    }
    const t1 = performance.now();
    // The tool's band table: over every sample the band files hold, all channels.
    // A band sample stands for frame / samplesPerBlock input samples: its energy share weighs it so.
    let energy = 0;
    const stats = lengths.map((n, b) => {
      const samples = count * blocks * n;
      const sum = m._sbz_split_sum_squares(s, b);
      const weighted = (sum * frame) / lengths[b];
      energy += weighted;
      return { peak: m._sbz_split_peak(s, b), rms: samples ? Math.sqrt(sum / samples) : 0, sum, weighted };
    });
    for (const st of stats) st.share = energy > 0 ? st.weighted / energy : 0;
    freeBands(last);
    last = { id, settings, rate, frames, delay, bandP, channels: count, blocks, samplesPerBlock: lengths, bandInfo };
    bandP = [];
    source = channels;
    const meta = { split: id, texts, delay, padding, flush, blocks, bandInfo, stats,
                   filterKey: m._sbz_filter_key(filter) ? text(m._sbz_filter_key(filter)) : null,
                   target: m._sbz_target_snr(tree, stages, filter) };
    const t2 = performance.now();
    meta.envelopes = bandInfo.map((info) => envelope(last, info, columns));
    meta.timing = { split: t1 - t0, stats: t2 - t1, envelopes: performance.now() - t2 };
    postMessage({ type: "done", id, meta });
    startResponse(s, id, settings, rate, bandInfo);
    kept = s;
  } finally {
    heap.free();
    freeBands({ bandP });
    if (kept !== s) m._sbz_split_free(s);
  }
}

// The strip of one band (see sbz_envelope): per column of the input's time axis its lowest and highest
// sample over every channel; and the band's peak.
function envelope(split, info, columns) {
  const heap = new Heap(m);
  try {
    const ins = heap.pointers(split.bandP[info.index]);
    const out = heap.alloc(4 * 2 * columns);
    const peak = m._sbz_envelope(ins, split.channels, split.blocks * split.samplesPerBlock[info.index],
                                 split.rate / info.rate, info.pathDelay, split.frames, columns, out);
    return { env: heap.f32(out, 2 * columns).slice(), peak };
  } finally {
    heap.free();
  }
}

// The spectrogram view of the last split's bands, on the strips' columns: per band its rows (FFT bins
// from the band's low edge up) and rows x columns dB of a full-scale sine, row-major.
function spectrogram(columns) {
  const { bandInfo, bandP, rate, frames } = last;
  const heap = new Heap(m);
  try {
    return bandInfo.map((info) => {
      const inP = bandP[info.index];
      const length = last.blocks * last.samplesPerBlock[info.index];
      const rows = m._sbz_spectrogram_length(length, columns) / 2;
      const outP = heap.alloc(4 * rows * columns);
      const ins = heap.pointers(inP);
      if (!m._sbz_spectrogram(ins, inP.length, length, rate / info.rate, info.pathDelay, frames, columns, outP))
        throw new Error(`no spectrogram of band ${info.index}`);
      const db = heap.f32(outP, rows * columns).slice();
      return { rows, columns, db };
    });
  } finally {
    heap.free();
  }
}

// The band folder as the tool writes it: the manifest the page made, and one 32-bit float WAV per band,
// zipped into the folder `stem`.
function folder(manifest, stem) {
  const zip = {};
  for (const info of last.bandInfo) zip[`${stem}/${info.file}`] = writeWav(bandViews(last, info.index), info.rate);
  zip[`${stem}/subbands.json`] = new TextEncoder().encode(JSON.stringify(manifest, null, 2) + "\n");
  return zipSync(zip, { level: 0 });
}

// The frequencies the tool measures the response at: 32 per octave from below band 0 (octave tree), or
// 32 per band at the centres of equal steps (uniform tree).
function responseFrequencies(octave, bands, rate, band0High) {
  const half = rate / 2, f = [];
  if (!octave) {
    const n = 32 * bands;
    for (let i = 0; i < n; ++i) f.push((half * (i + 0.5)) / n);
    return f;
  }
  const lo = Math.min(20, band0High / 8), hi = 0.999 * half;
  const n = Math.ceil(32 * Math.log2(hi / lo)) + 1;
  for (let i = 0; i < n; ++i) f.push(lo * Math.pow(hi / lo, i / (n - 1)));
  return f;
}

// The response is measured a few frequencies at a time, between messages, so that a new split (a
// setting changed meanwhile) does not wait for a large bank's measurement; a new split ends it.
let job = null;
const kSliceFrequencies = 16;

function startResponse(s, id, settings, rate, bandInfo) {
  const B = bandInfo.length;
  const freqs = responseFrequencies(settings.tree === 1, B, rate, bandInfo[0].high);
  job = { s, id, freqs, B, at: 0, gainDb: Array.from({ length: B }, () => new Array(freqs.length)) };
  setTimeout(responseSlice, 0);
}

function stopResponse() {
  if (!job) return;
  m._sbz_split_free(job.s);
  job = null;
}

function responseSlice() {
  if (!job) return;
  const { s, freqs, B } = job;
  const n = Math.min(kSliceFrequencies, freqs.length - job.at);
  const heap = new Heap(m);
  try {
    const fP = heap.alloc(8 * n);
    heap.f64(fP, n).set(freqs.slice(job.at, job.at + n));
    const gP = heap.alloc(8 * n * B);
    m._sbz_split_response(s, fP, n, gP);
    const g = heap.f64(gP, n * B);
    for (let b = 0; b < B; ++b) for (let i = 0; i < n; ++i) job.gainDb[b][job.at + i] = g[b * n + i];
  } finally {
    heap.free();
  }
  job.at += n;
  if (job.at < freqs.length) {
    setTimeout(responseSlice, 0);
    return;
  }
  postMessage({ type: "response", id: job.id, freqs, gainDb: job.gainDb });
  stopResponse();
}

// The rebuild of the last split, aligned with its input: gains per band (the mix), or one band alone at
// unit gain (a stem). One Float32Array per channel, as long as the input.
function rebuild(gains, band) {
  const { settings, rate, frames, delay } = last;
  const { tree, stages, filter, frame } = settings;
  const B = last.bandP.length;
  const out = [];
  for (let c = 0; c < last.channels; ++c) {
    const r = m._sbz_rebuild_new(tree, stages, filter, frame, rate, delay, frames, band);
    if (!r) throw new Error("no synthesis inverts this filter");
    const heap = new Heap(m);
    try {
      const nBlocks = last.blocks;
      const spb = last.samplesPerBlock;
      const gP = heap.alloc(8 * B);
      heap.f64(gP, B).set(gains || new Array(B).fill(1));
      const inP = spb.map((n) => heap.alloc(4 * kChunkBlocks * n));
      const ins = heap.pointers(inP);
      const outP = heap.alloc(4 * frame * (kChunkBlocks + Math.ceil(delay / frame) + 2));
      const y = new Float32Array(frames);
      let at = 0;
      for (let k = 0; k < nBlocks; k += kChunkBlocks) {
        const n = Math.min(kChunkBlocks, nBlocks - k);
        for (let b = 0; b < B; ++b) heap.f32(inP[b], n * spb[b]).set(heap.f32(last.bandP[b][c] + 4 * k * spb[b], n * spb[b]));
        const got = m._sbz_rebuild_run(r, ins, gP, n, k + n >= nBlocks ? 1 : 0, outP);
        const take = Math.min(got, frames - at);
        y.set(heap.f32(outP, take), at);
        at += take;
      }
      out.push(y);
    } finally {
      heap.free();
      m._sbz_rebuild_free(r);
    }
  }
  return out;
}

onmessage = (e) => {
  const msg = e.data;
  try {
    if (msg.type === "init") {
      instantiate(new WebAssembly.Module(msg.wasm)).then((module) => {
        m = module;
        postMessage({ type: "ready" });
      });
    } else if (msg.type === "read") {
      msg.file.arrayBuffer().then((buffer) => {
        try {
          const w = openWav(buffer);
          reads.set(msg.id, w.source);
          postMessage({ type: "read", id: msg.id, readId: msg.id, rate: w.rate, frames: w.source.frames, count: w.source.count, format: w.format });
        } catch (err) {
          postMessage({ type: "error", id: msg.id, message: err.message });
        }
      });
    } else if (msg.type === "split") {
      split(msg);
    } else if (!last && ["mix", "stems", "spectrogram", "folder"].includes(msg.type)) {
      throw new Error("the bands of the last split are gone (the memory was needed for a split that failed): split again");
    } else if (msg.type === "mix") {
      postMessage({ type: "mix", id: msg.id, channels: rebuild(msg.gains, -1) });
    } else if (msg.type === "stems") {
      const zip = {};
      last.bandInfo.forEach((info, b) => { zip[`${msg.stem}/${info.file}`] = writeWav(rebuild(null, b), last.rate); });
      const bytes = zipSync(zip, { level: 0 });
      postMessage({ type: "stems", id: msg.id, bytes }, [bytes.buffer]);
    } else if (msg.type === "spectrogram") {
      const view = spectrogram(msg.columns);
      postMessage({ type: "spectrogram", id: msg.id, split: last.id, bands: view }, view.map((v) => v.db.buffer));
    } else if (msg.type === "folder") {
      const bytes = folder(msg.manifest, msg.stem);
      postMessage({ type: "folder", id: msg.id, bytes }, [bytes.buffer]);
    } else if (msg.type === "source") {
      const channels = source.channels().map((c) => c.slice());
      postMessage({ type: "source", id: msg.id, channels }, channels.map((c) => c.buffer));
    }
  } catch (err) {
    postMessage({ type: "error", id: msg.id, message: err && err.message ? err.message : String(err) });
  }
};
