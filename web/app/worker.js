// The split, off the page's thread: the pipeline's splitter in the module over every channel, a chunk of
// frames at a time (progress between chunks), its tail included; then the response measured on the same
// effect. The worker keeps the last split (the module's object and its bands) for the downloads.
import { instantiate, Heap } from "./wasm.js";

let m = null;
let last = null;    // the last split: { s (the module's split), settings, rate, frames, bandP: [band][channel] pointers, ... }
let source = null;  // the channels of the sound last split (a Planar or a WAV file's source, see wav.js)
const reads = new Map();  // request id -> the channels of a WAV file read, until a split takes them
import { openWav, Planar } from "./wav.js";
import { BlobSink, writeWavStream, writeZip } from "./outputs.js";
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

// The band folder as the tool writes it: its manifest, written by the module for the sound's file name and
// the sample format it was read in, and one WAV file per band in the chosen sample format, zipped into
// the folder `stem` as a stream. Clipped samples are counted.
function folder(name, inputFormat, stem, format) {
  const heap = new Heap(m);
  let manifest;
  try {
    const p = m._sbz_split_manifest(last.s, heap.string(name), heap.string(inputFormat), heap.string(format));
    if (!p) throw new Error(text(m._sbz_bank_message(m._sbz_split_bank(last.s))));
    manifest = text(p);
  } finally {
    heap.free();
  }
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
  files.push({ name: `${stem}/subbands.json`, write: (push) => push(new TextEncoder().encode(manifest)) });
  writeZip(sink, files);
  return { blob: sink.finish("application/zip"), clipped };
}

// What each prototype trades, measured on a one-stage uniform bank of it (two bands) at 48 kHz with the
// tool's response frequencies: how flat the two bands' summed power is (+- dB, from 2 % to 48 % of the
// rate), how far the lowpass band is down from half its width beyond its edge (3/8 of the rate) up, and
// the bank delay. Measured a few frequencies at a time between messages, so that a file opened meanwhile
// is read and split first.
let figuresJob = null;

function startFigures(id, tree, filters) {
  figuresJob = { id, tree, filters, at: 0, s: 0, figures: [] };
  setTimeout(figuresSlice, 0);
}

function figuresSlice() {
  const job = figuresJob;
  if (!job) return;
  const rate = 48000;
  if (!job.s) {
    job.s = m._sbz_split_new(job.tree, 1, job.filters[job.at], 1024, rate);
    if (job.s && m._sbz_bank_status(m._sbz_split_bank(job.s))) {
      m._sbz_split_free(job.s);
      job.s = 0;
    }
  }
  const s = job.s;
  const n = s ? m._sbz_split_response_count(s) : 0;
  const measured = s ? m._sbz_split_response_measure(s, kSliceFrequencies) : -1;
  if (s && measured >= 0 && measured < n) {
    setTimeout(figuresSlice, 0);
    return;
  }
  if (s && measured === n) {
    const sums = [], stop = [];
    for (let i = 0; i < n; ++i) {
      const f = m._sbz_split_response_frequency(s, i) / rate;
      const a = m._sbz_split_response_level(s, 0, i), b = m._sbz_split_response_level(s, 1, i);
      if (f >= 0.02 && f <= 0.48) sums.push(10 * Math.log10(Math.pow(10, a / 10) + Math.pow(10, b / 10)));
      if (f >= 0.375) stop.push(a);
    }
    job.figures.push({ filter: job.filters[job.at], ripple: (Math.max(...sums) - Math.min(...sums)) / 2, stop: -Math.max(...stop),
                       delay: m._sbz_split_delay(s) });
  }
  if (s) m._sbz_split_free(s);
  job.s = 0;
  if (++job.at < job.filters.length) {
    setTimeout(figuresSlice, 0);
    return;
  }
  figuresJob = null;
  postMessage({ type: "prototypes", id: job.id, figures: job.figures });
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

// The rebuild of the last split, aligned with its input, as a WAV file written a piece at a time: weights
// per band (the mix), or one band alone at unit gain (a stem, band >= 0). Every channel's rebuild runs a
// chunk of blocks at a time; the frames come out interleaved. Returns the samples clipped.
function rebuildWav(push, weights, band, format) {
  const { frames, rate, blocks: nBlocks, samplesPerBlock: spb } = last;
  const { frame } = last.settings;
  const B = last.bandP.length, C = last.channels;
  const delay = m._sbz_split_delay(last.s);
  const heap = new Heap(m);
  const rebuilders = [];
  try {
    for (let c = 0; c < C; ++c) {
      const r = m._sbz_rebuild_new(last.s, band);
      if (!r) throw new Error("no synthesis inverts this filter");
      rebuilders.push(r);
    }
    const gP = heap.alloc(8 * B);
    heap.f64(gP, B).set(weights || new Array(B).fill(1));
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
    } else if (msg.type === "split") {
      split(msg);
    } else if (msg.type === "prototypes") {
      startFigures(msg.id, msg.tree, msg.filters);
    } else if (!last && ["mix", "stems", "spectrogram", "folder", "strips", "source"].includes(msg.type)) {
      throw new Error("the bands of the last split are gone (the memory was needed for a split that failed): split again");
    } else if (msg.type === "mix") {
      mustBeLast(msg);
      const sink = new BlobSink();
      const clipped = rebuildWav((bytes) => sink.push(bytes), mixWeights(msg.controls), -1, msg.format);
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
      const { blob, clipped } = folder(msg.name, msg.inputFormat, msg.stem, msg.format);
      postMessage({ type: "folder", id: msg.id, blob, clipped });
    } else if (msg.type === "source") {
      mustBeLast(msg);
      const channels = source.channels().map((c) => c.slice());
      postMessage({ type: "source", id: msg.id, channels }, channels.map((c) => c.buffer));
    }
  } catch (err) {
    postMessage({ type: "error", id: msg.id, message: err && err.message ? err.message : String(err), status: (err && err.status) || 1,
                  kept: last ? last.id : 0 });
  }
};
