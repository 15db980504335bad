// The band folder, the mix and the stems, written by the worker from the split on show.
import { $, shown } from "./state.js";
import { status } from "./status.js";
import { ask } from "./messages.js";
import { controls } from "./bands.js";
import { writeWav } from "./wav.js";

function save(bytes, name, type) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

async function busy(button, what, job) {
  const b = $(button);
  b.disabled = true;
  status(`${what}…`);
  try {
    await job();
    status(`${what}: done — ready`);
  } catch (e) {
    status(`${what} failed: ${e.message}`, true);
  } finally {
    b.disabled = false;
  }
}

export function downloadBands() {
  return busy("download-bands", "Writing the band folder", async () => {
    const r = await ask({ type: "folder", name: shown.sound.name, format: shown.sound.format, stem: shown.sound.stem });
    save(r.bytes, `${shown.sound.stem}-bands.zip`, "application/zip");
  });
}

export function downloadMix() {
  return busy("download-mix", "Writing the mix", async () => {
    const r = await ask({ type: "mix", controls: controls() });
    save(writeWav(r.channels, shown.sound.rate), `${shown.sound.stem}-mix.wav`, "audio/wav");
  });
}

export function downloadStems() {
  return busy("download-stems", "Writing the stems", async () => {
    const r = await ask({ type: "stems", stem: `${shown.sound.stem}-stems` });
    save(r.bytes, `${shown.sound.stem}-stems.zip`, "application/zip");
  });
}
