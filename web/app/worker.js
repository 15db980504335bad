// The split, off the page's thread: the module's effect over every channel, a chunk of blocks at a time
// (progress between chunks), then the tail the tool gives (the last block zero-padded, zero blocks until
// the measured bank delay has come out). The worker keeps the last split's bands for the downloads.
import { instantiate, Heap } from "./wasm.js";

let m = null;
let last = null;    // the last split: { settings, rate, frames, delay, bandP: [band][channel] pointers, ... }
let source = null;  // the channels of the sound last split (a Planar or a WAV file's source, see wav.js)
const reads = new Map();  // request id -> the channels of a WAV file read, until a split takes them
import { openWav, Planar } from "./wav.js";
import { BlobSink, writeWavStream, writeZip } from "./outputs.js";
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
// sample over every channel; and the band's peak. Over input frames [from, from + frames), the whole
// input when not given: the window moves the band's time origin by `from`.
function envelope(split, info, columns, from = 0, frames = split.frames) {
  const heap = new Heap(m);
  try {
    const ins = heap.pointers(split.bandP[info.index]);
    const out = heap.alloc(4 * 2 * columns);
    const peak = m._sbz_envelope(ins, split.channels, split.blocks * split.samplesPerBlock[info.index],
                                 split.rate / info.rate, info.pathDelay + from, frames, columns, out);
    return { env: heap.f32(out, 2 * columns).slice(), peak };
  } finally {
    heap.free();
  }
}

// The spectrogram view of the last split's bands, on the strips' columns: per band its rows (FFT bins
// from the band's low edge up) and rows x columns dB of a full-scale sine, row-major.
function spectrogram(columns, from = 0, frames = last.frames) {
  const { bandInfo, bandP, rate } = last;
  const heap = new Heap(m);
  try {
    return bandInfo.map((info) => {
      const inP = bandP[info.index];
      const length = last.blocks * last.samplesPerBlock[info.index];
      const rows = m._sbz_spectrogram_length(length, columns) / 2;
      const outP = heap.alloc(4 * rows * columns);
      const ins = heap.pointers(inP);
      if (!m._sbz_spectrogram(ins, inP.length, length, rate / info.rate, info.pathDelay + from, frames, columns, outP))
        throw new Error(`no spectrogram of band ${info.index}`);
      const db = heap.f32(outP, rows * columns).slice();
      return { rows, columns, db };
    });
  } finally {
    heap.free();
  }
}

// The band folder as the tool writes it: the manifest the page made, and one WAV file per band in the
// chosen sample format, zipped into the folder `stem` as a stream. Clipped samples are counted.
function folder(manifest, stem, format) {
  const sink = new BlobSink();
  let clipped = 0;
  const files = last.bandInfo.map((info) => ({
    name: `${stem}/${info.file}`,
    write: (push) => {
      const frames = last.blocks * last.samplesPerBlock[info.index];
      clipped += writeWavStream(push, { format, channels: last.channels, rate: info.rate, frames,
                                        next: (at, n) => bandViews(last, info.index).map((x) => x.subarray(at, at + n)) });
    },
  }));
  files.push({ name: `${stem}/subbands.json`, write: (push) => push(new TextEncoder().encode(JSON.stringify(manifest, null, 2) + "\n")) });
  writeZip(sink, files);
  return { blob: sink.finish("application/zip"), clipped };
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

// What each prototype trades, measured on a one-stage bank of it (two bands at 48 kHz): how flat the two
// bands' summed power is (+- dB, from 2 % to 48 % of the rate), how far the lowpass band is down from
// half its width beyond its edge (3/8 of the rate) up, and the bank delay.
function prototypeFigures(tree, filters) {
  const rate = 48000;
  const flat = Array.from({ length: 24 }, (_, i) => rate * (0.02 + (0.46 * i) / 23));
  const stop = Array.from({ length: 16 }, (_, i) => rate * (0.375 + (0.12 * i) / 15));
  return filters.map((filter) => {
    const s = m._sbz_split_new(tree, 1, filter, 1024, rate);
    if (!s) return null;
    const heap = new Heap(m);
    try {
      const measure = (freqs) => {
        const fP = heap.alloc(8 * freqs.length), gP = heap.alloc(8 * 2 * freqs.length);
        heap.f64(fP, freqs.length).set(freqs);
        m._sbz_split_response(s, fP, freqs.length, gP);
        return heap.f64(gP, 2 * freqs.length).slice();
      };
      const g = measure(flat), n = flat.length;
      const sums = flat.map((_, i) => 10 * Math.log10(Math.pow(10, g[i] / 10) + Math.pow(10, g[n + i] / 10)));
      const h = measure(stop);
      return { filter, ripple: (Math.max(...sums) - Math.min(...sums)) / 2, stop: -Math.max(...h.subarray(0, stop.length)),
               delay: m._sbz_split_measure_delay(s) };
    } finally {
      heap.free();
      m._sbz_split_free(s);
    }
  });
}

// The rebuild of the last split, aligned with its input, as a WAV file written a piece at a time: gains
// per band (the mix), or one band alone at unit gain (a stem, band >= 0). Every channel's rebuild runs a
// chunk of blocks at a time; the frames come out interleaved. Returns the samples clipped.
function rebuildWav(push, gains, band, format) {
  const { settings, rate, frames, delay } = last;
  const { tree, stages, filter, frame } = settings;
  const B = last.bandP.length, C = last.channels, spb = last.samplesPerBlock, nBlocks = last.blocks;
  const heap = new Heap(m);
  const rebuilders = [];
  try {
    for (let c = 0; c < C; ++c) {
      const r = m._sbz_rebuild_new(tree, stages, filter, frame, rate, delay, frames, band);
      if (!r) throw new Error("no synthesis inverts this filter");
      rebuilders.push(r);
    }
    const gP = heap.alloc(8 * B);
    heap.f64(gP, B).set(gains || new Array(B).fill(1));
    const inP = spb.map((n) => heap.alloc(4 * kChunkBlocks * n));
    const ins = heap.pointers(inP);
    const capacity = frame * (kChunkBlocks + Math.ceil(delay / frame) + 2);
    const outP = Array.from({ length: C }, () => heap.alloc(4 * capacity));
    // Rebuilt frames not yet written, per channel, and the next block to rebuild.
    let ready = Array.from({ length: C }, () => new Float32Array(0));
    let k = 0;
    const more = () => {
      const n = Math.min(kChunkBlocks, nBlocks - k);
      const got = [];
      for (let c = 0; c < C; ++c) {
        for (let b = 0; b < B; ++b) heap.f32(inP[b], n * spb[b]).set(heap.f32(last.bandP[b][c] + 4 * k * spb[b], n * spb[b]));
        const count = m._sbz_rebuild_run(rebuilders[c], ins, gP, n, k + n >= nBlocks ? 1 : 0, outP[c]);
        got.push(heap.f32(outP[c], count).slice());  // a copy: the next call may move the memory
      }
      k += n;
      ready = ready.map((r, c) => {
        const joined = new Float32Array(r.length + got[c].length);
        joined.set(r);
        joined.set(got[c], r.length);
        return joined;
      });
    };
    return writeWavStream(push, {
      format, channels: C, rate, frames, chunk: frame * kChunkBlocks,
      next: (at, n) => {
        while (ready[0].length < n && k < nBlocks) more();
        const out = ready.map((r) => r.subarray(0, n));
        ready = ready.map((r) => r.subarray(n));
        return out;
      },
    });
  } finally {
    heap.free();
    for (const r of rebuilders) m._sbz_rebuild_free(r);
  }
}

// The request's split must be the one the worker holds (a split asked for meanwhile replaced it).
function mustBeLast(msg) {
  if (msg.split && msg.split !== last.id) throw new Error("the split shown was replaced by a newer one: ask again");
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
          postMessage({ type: "read", id: msg.id, readId: msg.id, rate: w.rate, frames: w.source.frames, count: w.source.count, format: w.format,
                       announced: w.announced });
        } catch (err) {
          postMessage({ type: "error", id: msg.id, message: err.message });
        }
      });
    } else if (msg.type === "prototypes") {
      postMessage({ type: "prototypes", id: msg.id, figures: prototypeFigures(msg.tree, msg.filters) });
    } else if (msg.type === "split") {
      split(msg);
    } else if (!last && ["mix", "stems", "spectrogram", "folder", "strips", "source"].includes(msg.type)) {
      throw new Error("the bands of the last split are gone (the memory was needed for a split that failed): split again");
    } else if (msg.type === "mix") {
      mustBeLast(msg);
      const sink = new BlobSink();
      const clipped = rebuildWav((bytes) => sink.push(bytes), msg.gains, -1, msg.format);
      postMessage({ type: "mix", id: msg.id, blob: sink.finish("audio/wav"), clipped });
    } else if (msg.type === "stems") {
      mustBeLast(msg);
      const sink = new BlobSink();
      let clipped = 0;
      writeZip(sink, last.bandInfo.map((info, b) => ({
        name: `${msg.stem}/${info.file}`, write: (push) => { clipped += rebuildWav(push, null, b, msg.format); } })));
      postMessage({ type: "stems", id: msg.id, blob: sink.finish("application/zip"), clipped });
    } else if (msg.type === "spectrogram") {
      mustBeLast(msg);
      const view = spectrogram(msg.columns, msg.from, msg.frames);
      postMessage({ type: "spectrogram", id: msg.id, split: last.id, bands: view }, view.map((v) => v.db.buffer));
    } else if (msg.type === "strips") {
      mustBeLast(msg);
      const envelopes = last.bandInfo.map((info) => envelope(last, info, msg.columns, msg.from, msg.frames));
      postMessage({ type: "strips", id: msg.id, split: last.id, envelopes }, envelopes.map((e) => e.env.buffer));
    } else if (msg.type === "folder") {
      mustBeLast(msg);
      const { blob, clipped } = folder(msg.manifest, msg.stem, msg.format);
      postMessage({ type: "folder", id: msg.id, blob, clipped });
    } else if (msg.type === "source") {
      mustBeLast(msg);
      const channels = source.channels().map((c) => c.slice());
      postMessage({ type: "source", id: msg.id, channels }, channels.map((c) => c.buffer));
    }
  } catch (err) {
    postMessage({ type: "error", id: msg.id, message: err && err.message ? err.message : String(err), kept: last ? last.id : 0 });
  }
};
