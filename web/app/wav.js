// WAV files, read: PCM 8/16/24/32-bit and IEEE float 32/64-bit, plain or extensible (outputs.js writes
// them). Samples are scaled as libsndfile scales them: PCM by 2^(bits-1), so the page and the tool read
// the same numbers.

export class NotWav extends Error {}

// The channels of a sound as planar arrays.
export class Planar {
  constructor(channels) {
    this.list = channels;
    this.count = channels.length;
    this.frames = channels.length ? channels[0].length : 0;
  }
  // Channel c from frame `from` into dest, as much as both hold; the number of samples written.
  fill(c, from, dest) {
    const x = this.list[c].subarray(from, from + dest.length);
    dest.set(x);
    return x.length;
  }
  channels() { return this.list; }
}

// The channels of a 16-bit PCM or 32-bit float file, left interleaved in the file's bytes and scaled
// only as they are read: a split reads each channel once, straight into the module's memory, with no
// planar copy of the whole file in between. channels() makes that copy (once) when it is asked for.
class Interleaved {
  constructor(all, count, frames, scale) {
    this.all = all;
    this.count = count;
    this.frames = frames;
    this.scale = scale;
    this.list = null;
  }
  fill(c, from, dest) {
    if (this.list) return Planar.prototype.fill.call(this, c, from, dest);
    const { all, count: C, scale: k } = this;
    const n = Math.max(0, Math.min(dest.length, this.frames - from));
    for (let i = 0, j = from * C + c; i < n; ++i, j += C) dest[i] = all[j] * k;
    return n;
  }
  channels() {
    if (!this.list) {
      const list = Array.from({ length: this.count }, () => new Float32Array(this.frames));
      list.forEach((ch, c) => this.fill(c, 0, ch));
      this.list = list;
      this.all = null;
    }
    return this.list;
  }
}

// { rate, source, format, announced }: announced is the frames the header promises, when the file holds
// fewer (a file cut short), else null; source is a Planar or an Interleaved (fill, channels(), count, frames), format
// libsndfile's subtype name; NotWav when the bytes are no RIFF/WAVE file, Error for one this reader cannot
// take.
export function openWav(buffer) {
  const v = new DataView(buffer);
  const tag = (o) => String.fromCharCode(v.getUint8(o), v.getUint8(o + 1), v.getUint8(o + 2), v.getUint8(o + 3));
  if (buffer.byteLength < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") throw new NotWav("not a RIFF/WAVE file");
  let fmt = null;
  let data = null;
  let declared = 0;  // the data chunk's size as its header gives it
  for (let at = 12; at + 8 <= buffer.byteLength; ) {
    const id = tag(at);
    let size = v.getUint32(at + 4, true);
    const body = at + 8;
    if (id === "data") declared = size;
    if (id === "data" && body + size > buffer.byteLength) size = buffer.byteLength - body;  // a cut file: what is there
    if (id === "fmt " && size >= 16) {
      let code = v.getUint16(body, true);
      if (code === 0xfffe && size >= 40) code = v.getUint16(body + 24, true);
      fmt = { code, channels: v.getUint16(body + 2, true), rate: v.getUint32(body + 4, true), bits: v.getUint16(body + 14, true),
              align: v.getUint16(body + 12, true) };
    } else if (id === "data") {
      data = { at: body, size };
    }
    at = body + size + (size & 1);
  }
  if (!fmt || !data) throw new Error("the WAV file has no " + (fmt ? "data" : "format") + " chunk");
  const { code, channels: C, rate, bits } = fmt;
  const bytes = bits / 8;
  let format;
  if (code === 1 && [8, 16, 24, 32].includes(bits)) format = bits === 8 ? "PCM_U8" : `PCM_${bits}`;
  else if (code === 3 && (bits === 32 || bits === 64)) format = bits === 32 ? "FLOAT" : "DOUBLE";
  else throw new Error(`the WAV file's samples (format ${code}, ${bits} bits) are not PCM or IEEE float`);
  if (C < 1 || rate < 1) throw new Error("the WAV file gives no channels or no sample rate");
  const frames = Math.floor(data.size / (bytes * C));
  const step = bytes * C;
  const promised = Math.floor(declared / step);
  const announced = promised > frames ? promised : null;
  // 16-bit PCM and 32-bit float through typed arrays (the samples copied first when they are not aligned).
  if (format === "PCM_16" || format === "FLOAT") {
    const Type = format === "FLOAT" ? Float32Array : Int16Array;
    const all = data.at % bytes === 0 ? new Type(buffer, data.at, frames * C) : new Type(buffer.slice(data.at, data.at + frames * step));
    return { rate, source: new Interleaved(all, C, frames, format === "FLOAT" ? 1 : 1 / 32768), format, announced };
  }
  const out = Array.from({ length: C }, () => new Float32Array(frames));
  for (let c = 0; c < C; ++c) {
    const ch = out[c];
    let o = data.at + c * bytes;
    if (format === "PCM_16") for (let i = 0; i < frames; ++i, o += step) ch[i] = v.getInt16(o, true) / 32768;
    else if (format === "PCM_24")
      for (let i = 0; i < frames; ++i, o += step) ch[i] = ((v.getInt8(o + 2) << 16) | (v.getUint8(o + 1) << 8) | v.getUint8(o)) / 8388608;
    else if (format === "PCM_32") for (let i = 0; i < frames; ++i, o += step) ch[i] = v.getInt32(o, true) / 2147483648;
    else if (format === "PCM_U8") for (let i = 0; i < frames; ++i, o += step) ch[i] = (v.getUint8(o) - 128) / 128;
    else if (format === "FLOAT") for (let i = 0; i < frames; ++i, o += step) ch[i] = v.getFloat32(o, true);
    else for (let i = 0; i < frames; ++i, o += step) ch[i] = v.getFloat64(o, true);
  }
  return { rate, source: new Planar(out), format, announced };
}
