// The downloads' files, written as a stream: WAV files in the tool's sample formats, and zip folders of
// them, into a Blob a piece at a time, so that no buffer of a whole folder (or of a whole file) is ever
// held. Used by the worker.
import { Zip, ZipPassThrough } from "fflate";

// Bytes per sample and the WAV format code of each sample format the page writes.
const kFormats = {
  f32: { bytes: 4, code: 3 },
  f64: { bytes: 8, code: 3 },
  pcm24: { bytes: 3, code: 1 },
  pcm16: { bytes: 2, code: 1 },
};
const kHeader = 44;
// A RIFF chunk's size is 32 bits, and so are a zip's sizes and offsets (no ZIP64 here).
export const kMostBytes = 0xffffffff;

export function wavBytes(format, channels, frames) {
  return kHeader + frames * channels * kFormats[format].bytes;
}

// The plain 44-byte header: PCM or IEEE float, channels, rate in whole hertz.
function header(format, channels, rate, frames) {
  const { bytes, code } = kFormats[format];
  const data = frames * channels * bytes;
  const h = new Uint8Array(kHeader);
  const v = new DataView(h.buffer);
  const put = (o, s) => { for (let i = 0; i < 4; ++i) v.setUint8(o + i, s.charCodeAt(i)); };
  put(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  put(8, "WAVE");
  put(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, code, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, Math.round(rate), true);
  v.setUint32(28, Math.round(rate) * channels * bytes, true);
  v.setUint16(32, channels * bytes, true);
  v.setUint16(34, 8 * bytes, true);
  put(36, "data");
  v.setUint32(40, data, true);
  return h;
}

// lrint: to the nearest integer, halves to the even one (the default rounding the tool's writer uses).
function lrint(x) {
  const r = Math.round(x);
  return r - x === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

// x as the tool's writer rounds it to 32 bits with clipping on: x * 2^31 to the nearest integer (halves to
// even), held within the 32-bit range. A shorter integer format takes its top bits (rounded down, as an
// arithmetic shift does).
function int32Of(x) {
  const v = x * 2147483648;
  return v >= 2147483647 ? 2147483647 : v <= -2147483648 ? -2147483648 : lrint(v);
}

// Samples [from, from + n) of every channel, interleaved in the format's bytes.
function encode(format, channels, from, n) {
  const C = channels.length;
  const out = new Uint8Array(n * C * kFormats[format].bytes);
  if (format === "f32" || format === "f64") {
    const a = format === "f32" ? new Float32Array(out.buffer) : new Float64Array(out.buffer);
    for (let c = 0; c < C; ++c) {
      const x = channels[c];
      for (let i = 0; i < n; ++i) a[i * C + c] = x[from + i];
    }
  } else if (format === "pcm16") {
    const a = new Int16Array(out.buffer);
    for (let c = 0; c < C; ++c) {
      const x = channels[c];
      for (let i = 0; i < n; ++i) a[i * C + c] = Math.floor(int32Of(x[from + i]) / 65536);
    }
  } else {
    for (let c = 0; c < C; ++c) {
      const x = channels[c];
      for (let i = 0, o = 3 * c; i < n; ++i, o += 3 * C) {
        const t = Math.floor(int32Of(x[from + i]) / 256);
        out[o] = t & 0xff;
        out[o + 1] = (t >> 8) & 0xff;
        out[o + 2] = (t >> 16) & 0xff;
      }
    }
  }
  return out;
}

// Samples of a full-scale clip, for the warning the tool gives: beyond +-1.
export function clippedIn(channels, from, n) {
  let k = 0;
  for (const x of channels) for (let i = from; i < from + n; ++i) if (x[i] > 1 || x[i] < -1) ++k;
  return k;
}

// Bytes gathered into a Blob: small pieces are kept until about kPiece bytes, then folded into the Blob,
// which holds them outside the worker's heap.
const kPiece = 8 << 20;
export class BlobSink {
  constructor() {
    this.blob = new Blob([]);
    this.parts = [];
    this.size = 0;
  }
  push(bytes) {
    this.parts.push(bytes);
    this.size += bytes.length;
    if (this.size >= kPiece) this.fold();
  }
  fold() {
    if (!this.parts.length) return;
    this.blob = new Blob([this.blob, ...this.parts]);
    this.parts = [];
    this.size = 0;
  }
  finish(type) {
    this.fold();
    return new Blob([this.blob], { type });
  }
}

// A WAV file written a piece at a time: `next(n)` gives the next n frames of every channel (arrays that
// are read before the next call), until `frames` frames are written.
export function writeWavStream(push, { format, channels: C, rate, frames, next, chunk = 65536 }) {
  push(header(format, C, rate, frames));
  let clipped = 0;
  for (let at = 0; at < frames; ) {
    const n = Math.min(chunk, frames - at);
    const channels = next(at, n);
    if (format.startsWith("pcm")) clipped += clippedIn(channels, 0, n);
    push(encode(format, channels, 0, n));
    at += n;
  }
  return clipped;
}

// A stored (uncompressed) zip of files, each written by `write(push)`, into the sink.
export function writeZip(sink, files) {
  let failed = null;
  const zip = new Zip((err, data) => {
    if (err) failed = err;
    else sink.push(data);
  });
  for (const { name, write } of files) {
    const entry = new ZipPassThrough(name);
    zip.add(entry);
    let pending = null;  // one piece held back, so that the last one goes with final set
    write((bytes) => {
      if (pending) entry.push(pending, false);
      pending = bytes;
    });
    entry.push(pending || new Uint8Array(0), true);
    if (failed) throw failed;
  }
  zip.end();
  if (failed) throw failed;
}

// The zip's size for files of these sizes and names: a local header, a data descriptor and a central
// entry each, and the end record.
export function zipBytes(files) {
  let n = 22;
  for (const { name, bytes } of files) n += 30 + 16 + 46 + 2 * new TextEncoder().encode(name).length + bytes;
  return n;
}
