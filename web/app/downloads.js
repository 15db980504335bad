// The band folder, the mix and the stems of the split on show, written by the worker as a stream into a
// Blob in the chosen sample format. What a download would hold is known before it starts: one too large
// for the files the page writes is refused then, with its size.
import { $, shown } from "./state.js";
import { status } from "./status.js";
import { ask } from "./messages.js";
import { controls } from "./bands.js";
import { sampleFormat } from "./settings.js";
import { kMostBytes, wavBytes, zipBytes } from "./outputs.js";

const kButtons = ["download-bands", "download-mix", "download-stems"];
let writing = false;

export function enableDownloads(on) {
  for (const b of kButtons) $(b).disabled = !on || writing;
}

function save(blob, name) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// The bytes of each download of the split on show, in a sample format; the largest file in it.
function sizes(format) {
  const { meta, sound: s } = shown;
  const stem = s.stem;
  const bandFiles = meta.bandInfo.map((b) => ({ name: `${stem}/${b.file}`, bytes: wavBytes(format, s.count, b.samples) }));
  const stemFiles = meta.bandInfo.map((b) => ({ name: `${stem}-stems/${b.file}`, bytes: wavBytes(format, s.count, s.frames) }));
  const json = 2048 + 512 * meta.bandInfo.length;  // the manifest, at most
  const most = (files) => Math.max(...files.map((f) => f.bytes));
  return {
    bands: { bytes: zipBytes([...bandFiles, { name: `${stem}/subbands.json`, bytes: json }]), file: most(bandFiles) },
    mix: { bytes: wavBytes(format, s.count, s.frames), file: wavBytes(format, s.count, s.frames) },
    stems: { bytes: zipBytes(stemFiles), file: most(stemFiles) },
  };
}

export function bytesText(n) {
  const units = ["bytes", "kB", "MB", "GB", "TB"];
  let u = 0, v = n;
  while (v >= 1000 && u < units.length - 1) { v /= 1000; ++u; }
  return u ? `${v.toFixed(v < 10 ? 2 : 1)} ${units[u]}` : `${n} bytes`;
}

// What each download will take, shown beside the buttons.
export function showSizes() {
  if (!shown) { $("sizes").textContent = ""; return; }
  const z = sizes(sampleFormat());
  $("sizes").textContent = `In ${sampleFormat()}: band folder ${bytesText(z.bands.bytes)}, mix ${bytesText(z.mix.bytes)}, stems ${bytesText(z.stems.bytes)}.`;
}

// Why a download of this size cannot be written, or null.
function refusal(what, size) {
  if (size.file > kMostBytes) {
    return `${what} would hold a WAV file of ${bytesText(size.file)} (${size.file} bytes): a WAV file holds at most 4 GiB. ` +
           "Choose a smaller sample format, fewer stages or a shorter file, or write it with subbandize";
  }
  if (size.bytes > kMostBytes) {
    return `${what} would be a zip of ${bytesText(size.bytes)} (${size.bytes} bytes): the zip files this page writes hold at most ` +
           "4 GiB. Choose a smaller sample format, fewer stages or a shorter file, or write it with subbandize";
  }
  return null;
}

async function write(button, what, size, job) {
  const s = shown;
  const no = refusal(what, size);
  if (no) {
    status(`${no}. Nothing was written.`, true);
    return;
  }
  writing = true;
  enableDownloads(false);
  status(`Writing ${what.toLowerCase()} (${bytesText(size.bytes)})…`);
  try {
    const r = await job();
    if (shown !== s) throw new Error("another split replaced the one shown meanwhile; ask again");
    save(r.blob, r.name);
    const clip = r.clipped ? ` ${r.clipped} samples beyond full scale were clipped; f32 keeps them.` : "";
    status(`Wrote ${what.toLowerCase()} of ${s.sound.name} (${bytesText(r.blob.size)}): done — ready.${clip}`);
  } catch (e) {
    status(`Writing ${what.toLowerCase()} failed: ${e.message}`, true);
  } finally {
    writing = false;
    enableDownloads(Boolean(shown));
  }
}

export function downloadBands() {
  const format = sampleFormat(), stem = shown.sound.stem, split = shown.meta.split;
  return write("download-bands", "The band folder", sizes(format).bands, async () => {
    const r = await ask({ type: "folder", name: shown.sound.name, inputFormat: shown.sound.format, stem, format, split });
    return { ...r, name: `${stem}-bands.zip` };
  });
}

export function downloadMix() {
  const format = sampleFormat(), stem = shown.sound.stem, split = shown.meta.split;
  return write("download-mix", "The mix", sizes(format).mix, async () => {
    const r = await ask({ type: "mix", controls: controls(), format, split });
    return { ...r, name: `${stem}-mix.wav` };
  });
}

export function downloadStems() {
  const format = sampleFormat(), stem = shown.sound.stem, split = shown.meta.split;
  return write("download-stems", "The stems", sizes(format).stems, async () => {
    const r = await ask({ type: "stems", stem: `${stem}-stems`, format, split });
    return { ...r, name: `${stem}-stems.zip` };
  });
}
