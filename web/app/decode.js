// A dropped or chosen file as the page's sound: WAV and FLAC read as the tool reads them, the rest
// decoded by the browser.
import { FLACDecoder } from "@wasm-audio-decoders/flac";
import { ask } from "./messages.js";

function stemOf(name) { return name.replace(/\.[^.]*$/, "") || "sound"; }

// The rate an Ogg (Vorbis or Opus) or MP3 file was made at, when its first header says; none otherwise.
function nativeRate(bytes) {
  const str = (o, n) => String.fromCharCode(...bytes.subarray(o, o + n));
  if (str(0, 4) === "OggS") {
    for (let i = 0; i + 16 < Math.min(bytes.length, 4096); ++i) {
      if (bytes[i] === 1 && str(i + 1, 6) === "vorbis") return bytes[i + 12] | (bytes[i + 13] << 8) | (bytes[i + 14] << 16) | (bytes[i + 15] << 24);
      if (str(i, 8) === "OpusHead") return 48000;  // Opus always decodes at 48 kHz
    }
    return null;
  }
  let at = 0;
  if (str(0, 3) === "ID3") at = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
  if (bytes[at] === 0xff && (bytes[at + 1] & 0xe0) === 0xe0) {
    const version = (bytes[at + 1] >> 3) & 3, index = (bytes[at + 2] >> 2) & 3;
    const base = [11025, 0, 22050, 44100][version];
    if (base && index < 3) return [base, base * 48000 / 44100, base * 32000 / 44100][index];
  }
  return null;
}

export async function decode(file) {
  if (file.size === 0) throw new Error(`${file.name} is empty: there is no sound in it`);
  const head = String.fromCharCode(...new Uint8Array(await file.slice(0, 4).arrayBuffer()));
  if (head === "RIFF") {
    // Read and parsed in the worker, where the channels stay: the page's thread only hears what they are.
    let r;
    try {
      r = await ask({ type: "read", file });
    } catch (e) {
      throw new Error(`${file.name} is not a WAV file this page can read: ${e.message}`);
    }
    if (!r.frames) throw new Error(`${file.name} holds no samples`);
    // The tool's warning for a file shorter than its header says.
    const warning = r.announced ? `${file.name} is cut short: its header announces ${r.announced} samples, the file holds ${r.frames}, ` +
      "and all of those were used. Its end is missing; a whole copy of the file gives the whole split." : "";
    return { name: file.name, stem: stemOf(file.name), rate: r.rate, frames: r.frames, count: r.count, format: r.format,
             channels: null, readId: r.readId, note: "", warning };
  }
  const buffer = await file.arrayBuffer();
  const bytes = new Uint8Array(buffer);
  let out;
  if (head === "fLaC") {
    const decoder = new FLACDecoder();
    await decoder.ready;
    const r = await decoder.decodeFile(bytes);
    decoder.free();
    if (r.errors && r.errors.length && !r.samplesDecoded) throw new Error(`${file.name} is not a FLAC file this page can read`);
    // The decoder scales by 2^(bits-1) - 1; back to its integers, then scaled as libsndfile (and the tool) do.
    const full = 2 ** (r.bitDepth - 1);
    const channels = r.channelData.map((c) => {
      const x = c.slice(0, r.samplesDecoded);
      for (let i = 0; i < x.length; ++i) x[i] = Math.round(x[i] * (full - 1)) / full;
      return x;
    });
    out = { rate: r.sampleRate, channels, format: `PCM_${r.bitDepth}`, note: "" };
  } else {
    const rate = nativeRate(bytes);
    let audio;
    try {
      audio = await new OfflineAudioContext(1, 1, rate || 48000).decodeAudioData(buffer);
    } catch {
      throw new Error(`${file.name} is not a sound file this page can read (WAV, FLAC, or a format the browser decodes)`);
    }
    out = { rate: audio.sampleRate, channels: Array.from({ length: audio.numberOfChannels }, (_, c) => audio.getChannelData(c).slice()),
            format: head === "OggS" ? "VORBIS" : "FLOAT",
            note: rate ? "" : ` (decoded by the browser at ${audio.sampleRate} Hz: resampled, unless that was its own rate, which its header does not tell this page)` };
  }
  if (!out.channels.length || !out.channels[0].length) throw new Error(`${file.name} holds no samples`);
  // The channels go to the worker with the first split (moved, not copied): frames and count stay here.
  return { name: file.name, stem: stemOf(file.name), frames: out.channels[0].length, count: out.channels.length, ...out };
}
