// The split, off the page's thread: the pipeline's splitter in the module over every channel, a chunk of
// frames at a time (progress between chunks), its tail included; then the response measured on the same
// effect. The worker keeps the last split (the module's object and its bands) for the downloads.
import { instantiate, Heap } from "./wasm.js";

let m = null;
let last = null;    // the last split: { s (the module's split), settings, rate, frames, bandP: [band][channel] pointers, ... }
let source = null;  // the channels of the sound last split (a Planar or a WAV file's source, see wav.js)
const reads = new Map();  // request id -> the channels of a WAV file read, until a split takes them
import { zipSync } from "fflate";
import { openWav, Planar, writeWav } from "./wav.js";
const kChunkBlocks = 64;

function text(p) { return m.UTF8ToString(p); }

// A failure the module reported, with its status (2: a setting the user can change).
function failure(message, status) {
  const e = new Error(message);
  e.status = status;
  return e;
}
function check(status, bank) {
  if (status) throw failure(text(m._sbz_bank_message(bank)), status);
}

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

function freeSplit(split) {
  if (!split) return;
  freeBands(split);
  m._sbz_split_free(split.s);
}

// Band buffers for a split, or null when the memory has no room for them all (none is kept then).
// Addresses above 2 GiB come back from the module as negative numbers: >>> 0 makes them addresses.
function allocBands(lengths, count, blocks) {
  const bandP = lengths.map((n) => Array.from({ length: count }, () => m._malloc(Math.max(8, 4 * blocks * n)) >>> 0));
  if (!bandP.some((list) => list.includes(0))) return bandP;
  freeBands({ bandP });
  return null;
}

// The bands of a bank as the module describes them, `blocks` blocks of each.
function bandsOf(bank, blocks) {
  return Array.from({ length: m._sbz_bank_bands(bank) }, (_, b) => {
    const n = m._sbz_bank_band_length(bank, b);
    return { index: b, low: m._sbz_bank_band_low(bank, b), high: m._sbz_bank_band_high(bank, b), rate: m._sbz_bank_band_rate(bank, b),
             samplesPerBlock: n, samples: blocks * n, file: text(m._sbz_bank_band_file(bank, b)), pathDelay: m._sbz_bank_band_delay(bank, b) };
  });
}

function split({ id, channels: given, readId, rate, settings, columns }) {
  const channels = given ? new Planar(given) : readId ? reads.get(readId) : source;
  // A read is split once; reads before it were given up.
  if (readId) for (const k of [...reads.keys()]) if (k <= readId) reads.delete(k);
  if (!channels) throw new Error("the file read is gone");
  const { tree, stages, filter, frame } = settings;
  stopResponse();
  const s = m._sbz_split_new(tree, stages, filter, frame, rate);
  if (!s) throw new Error("the page ran out of memory");
  let kept = null;  // the split, once it is the last one
  let bandP = [];   // until the split is the last one
  const heap = new Heap(m);
  try {
    const bank = m._sbz_split_bank(s);
    check(m._sbz_bank_status(bank), bank);
    const texts = [0, 1, 2].map((k) => text(m._sbz_bank_text(bank, k)));
    const { frames, count } = channels;
    const delay = m._sbz_split_delay(s);
    const blocks = m._sbz_split_plan(s, frames, count);
    const bandInfo = bandsOf(bank, blocks);
    const lengths = bandInfo.map((info) => info.samplesPerBlock);
    const B = bandInfo.length;
    bandP = allocBands(lengths, count, blocks);
    if (!bandP && last) {
      // No room beside the last split's bands: those go (its downloads with them) to make room.
      stopResponse();
      freeSplit(last);
      last = null;
      bandP = allocBands(lengths, count, blocks);
    }
    if (!bandP) {
      bandP = [];
      throw new Error("the page ran out of memory");
    }
    const chunkFrames = kChunkBlocks * frame;
    const inP = heap.alloc(4 * chunkFrames);
    const outs = heap.alloc(4 * B);
    const total = frames * count;
    const t0 = performance.now();
    let done = 0, told = 0;
    for (let c = 0; c < count; ++c) {
      new Uint32Array(m.HEAPU8.buffer, outs, B).set(bandP.map((list) => list[c]));
      check(m._sbz_split_begin(s, outs), bank);
      for (let at = 0; at < frames; at += chunkFrames) {
        const n = channels.fill(c, at, heap.f32(inP, Math.min(chunkFrames, frames - at)));
        check(m._sbz_split_feed(s, inP, n), bank);
        done += n;
        if (done - told >= total / 50) {
          told = done;
          postMessage({ type: "progress", id, fraction: done / total });
        }
      }
      check(m._sbz_split_finish(s), bank);
    }
    const t1 = performance.now();
    // The tool's band table: over every sample the band files hold, all channels.
    const stats = bandInfo.map((_, b) => ({ peak: m._sbz_split_peak(s, b), rms: m._sbz_split_rms(s, b), share: m._sbz_split_share(s, b) }));
    if (last && last.s !== s) freeSplit(last);
    last = { id, s, settings, rate, frames, bandP, channels: count, blocks, samplesPerBlock: lengths, bandInfo };
    kept = s;
    bandP = [];
    source = channels;
    const meta = { split: id, texts, delay, padding: m._sbz_split_padding(s), flush: m._sbz_split_flush(s), blocks, bandInfo, stats,
                   octave: m._sbz_bank_octave(bank) === 1, description: text(m._sbz_bank_description(bank)),
                   filterLabel: text(m._sbz_bank_filter_label(bank)), target: m._sbz_bank_target_snr(bank) };
    const t2 = performance.now();
    meta.envelopes = bandInfo.map((info) => envelope(last, info, columns));
    meta.timing = { split: t1 - t0, stats: t2 - t1, envelopes: performance.now() - t2 };
    postMessage({ type: "done", id, meta });
    startResponse(s, id, B);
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

// The band folder as the tool writes it: its manifest, written by the module for the sound's file name and
// sample format, and one 32-bit float WAV per band, zipped into the folder `stem`.
function folder(name, format, stem) {
  const heap = new Heap(m);
  try {
    const manifest = m._sbz_split_manifest(last.s, heap.string(name), heap.string(format));
    if (!manifest) throw new Error(text(m._sbz_bank_message(m._sbz_split_bank(last.s))));
    const zip = {};
    for (const info of last.bandInfo) zip[`${stem}/${info.file}`] = writeWav(bandViews(last, info.index), info.rate);
    zip[`${stem}/subbands.json`] = new TextEncoder().encode(text(manifest));
    return zipSync(zip, { level: 0 });
  } finally {
    heap.free();
  }
}

// The response is measured a few frequencies at a time, between messages, so that a new split (a
// setting changed meanwhile) does not wait for a large bank's measurement; a new split ends it.
let job = null;
const kSliceFrequencies = 16;

function startResponse(s, id, B) {
  const n = m._sbz_split_response_count(s);
  job = { s, id, B, freqs: Array.from({ length: n }, (_, i) => m._sbz_split_response_frequency(s, i)) };
  setTimeout(responseSlice, 0);
}

function stopResponse() { job = null; }

function responseSlice() {
  if (!job) return;
  const { s, id, B, freqs } = job;
  const measured = m._sbz_split_response_measure(s, kSliceFrequencies);
  if (measured < 0) {
    stopResponse();
    postMessage({ type: "error", id, message: text(m._sbz_bank_message(m._sbz_split_bank(s))) });
    return;
  }
  if (measured < freqs.length) {
    setTimeout(responseSlice, 0);
    return;
  }
  const gainDb = Array.from({ length: B }, (_, b) => freqs.map((_, i) => m._sbz_split_response_level(s, b, i)));
  postMessage({ type: "response", id, freqs, gainDb });
  stopResponse();
}

// The weights of the bands on the mix from their controls ({ gainDb, mute, solo } each), by the module's rule.
function mixWeights(controls) {
  const B = controls.length;
  const heap = new Heap(m);
  try {
    const g = heap.alloc(8 * B), mute = heap.alloc(4 * B), solo = heap.alloc(4 * B), w = heap.alloc(8 * B);
    heap.f64(g, B).set(controls.map((c) => c.gainDb));
    new Int32Array(m.HEAPU8.buffer, mute, B).set(controls.map((c) => (c.mute ? 1 : 0)));
    new Int32Array(m.HEAPU8.buffer, solo, B).set(controls.map((c) => (c.solo ? 1 : 0)));
    m._sbz_mix_weights(B, g, mute, solo, w);
    return Array.from(heap.f64(w, B));
  } finally {
    heap.free();
  }
}

// The rebuild of the last split, aligned with its input: weights per band (the mix), or one band alone
// at unit gain (a stem). One Float32Array per channel, as long as the input.
function rebuild(weights, band) {
  const { frames, blocks: nBlocks, samplesPerBlock: spb } = last;
  const { frame } = last.settings;
  const B = last.bandP.length;
  const delay = m._sbz_split_delay(last.s);
  const out = [];
  for (let c = 0; c < last.channels; ++c) {
    const r = m._sbz_rebuild_new(last.s, band);
    if (!r) throw new Error("no synthesis inverts this filter");
    const heap = new Heap(m);
    try {
      const gP = heap.alloc(8 * B);
      heap.f64(gP, B).set(weights || new Array(B).fill(1));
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
      postMessage({ type: "mix", id: msg.id, channels: rebuild(mixWeights(msg.controls), -1) });
    } else if (msg.type === "stems") {
      const zip = {};
      last.bandInfo.forEach((info, b) => { zip[`${msg.stem}/${info.file}`] = writeWav(rebuild(null, b), last.rate); });
      const bytes = zipSync(zip, { level: 0 });
      postMessage({ type: "stems", id: msg.id, bytes }, [bytes.buffer]);
    } else if (msg.type === "spectrogram") {
      const view = spectrogram(msg.columns);
      postMessage({ type: "spectrogram", id: msg.id, split: last.id, bands: view }, view.map((v) => v.db.buffer));
    } else if (msg.type === "folder") {
      const bytes = folder(msg.name, msg.format, msg.stem);
      postMessage({ type: "folder", id: msg.id, bytes }, [bytes.buffer]);
    } else if (msg.type === "source") {
      const channels = source.channels().map((c) => c.slice());
      postMessage({ type: "source", id: msg.id, channels }, channels.map((c) => c.buffer));
    }
  } catch (err) {
    postMessage({ type: "error", id: msg.id, message: err && err.message ? err.message : String(err), status: (err && err.status) || 1 });
  }
};
