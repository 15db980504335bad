// WAV files: read (PCM 8/16/24/32-bit, IEEE float 32/64-bit, plain or extensible) and written (32-bit
// float). Samples are scaled as libsndfile scales them: PCM by 2^(bits-1), so the page and the tool read
// the same numbers.

export class NotWav extends Error {}

// { rate, channels: [Float32Array...], format } where format is libsndfile's subtype name; NotWav when the
// bytes are no RIFF/WAVE file, Error for one this reader cannot take.
export function readWav(buffer) {
  const v = new DataView(buffer);
  const tag = (o) => String.fromCharCode(v.getUint8(o), v.getUint8(o + 1), v.getUint8(o + 2), v.getUint8(o + 3));
  if (buffer.byteLength < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") throw new NotWav("not a RIFF/WAVE file");
  let fmt = null;
  let data = null;
  for (let at = 12; at + 8 <= buffer.byteLength; ) {
    const id = tag(at);
    let size = v.getUint32(at + 4, true);
    const body = at + 8;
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
  const out = Array.from({ length: C }, () => new Float32Array(frames));
  const step = bytes * C;
  // 16-bit PCM and 32-bit float through typed arrays (the samples copied first when they are not aligned).
  if (format === "PCM_16" || format === "FLOAT") {
    const Type = format === "FLOAT" ? Float32Array : Int16Array;
    const all = data.at % bytes === 0 ? new Type(buffer, data.at, frames * C) : new Type(buffer.slice(data.at, data.at + frames * step));
    const k = format === "FLOAT" ? 1 : 1 / 32768;
    for (let c = 0; c < C; ++c) {
      const ch = out[c];
      for (let i = 0, j = c; i < frames; ++i, j += C) ch[i] = all[j] * k;
    }
    return { rate, channels: out, format };
  }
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
  return { rate, channels: out, format };
}

// A 32-bit float WAV of the channels (equal lengths) at rate Hz (whole hertz in the header).
export function writeWav(channels, rate) {
  const C = channels.length;
  const frames = C ? channels[0].length : 0;
  const dataBytes = frames * C * 4;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const v = new DataView(buffer);
  const put = (o, s) => { for (let i = 0; i < 4; ++i) v.setUint8(o + i, s.charCodeAt(i)); };
  put(0, "RIFF");
  v.setUint32(4, 36 + dataBytes, true);
  put(8, "WAVE");
  put(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 3, true);
  v.setUint16(22, C, true);
  v.setUint32(24, Math.round(rate), true);
  v.setUint32(28, Math.round(rate) * C * 4, true);
  v.setUint16(32, C * 4, true);
  v.setUint16(34, 32, true);
  put(36, "data");
  v.setUint32(40, dataBytes, true);
  const f = new Float32Array(buffer, 44, frames * C);
  for (let c = 0; c < C; ++c) {
    const ch = channels[c];
    for (let i = 0; i < frames; ++i) f[i * C + c] = ch[i];
  }
  return new Uint8Array(buffer);
}
