// The page: open a recording, split it in a worker with the module's effect, show its bands, play them
// through the worklet's players, and write the band folder, the mix and the stems.
import { $, wasmBytes, sound, shown, setModule } from "./state.js";
import { status } from "./status.js";
import { startWorker } from "./messages.js";
import { fillSettings, showTexts } from "./settings.js";
import { open, split } from "./split.js";
import { audio } from "./audio.js";
import { drawStrips } from "./strips.js";
import { downloadBands, downloadMix, downloadStems } from "./downloads.js";
import { instantiate } from "./wasm.js";


async function main() {
  const compiled = await WebAssembly.compile(wasmBytes);
  setModule(await instantiate(compiled));
  fillSettings();
  showTexts();
  await startWorker();
  $("file").addEventListener("change", () => {
    const f = $("file").files[0];
    $("file").value = "";  // so that the same file can be opened again
    if (f) open(f);
  });
  for (const id of ["tree", "stages", "filter", "frame"])
    $(id).addEventListener("change", () => { if (sound) split(); else { const p = showTexts(); if (p) status(p, true); } });
  document.addEventListener("dragover", (e) => { e.preventDefault(); $("open").classList.add("over"); });
  document.addEventListener("dragleave", () => $("open").classList.remove("over"));
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    $("open").classList.remove("over");
    const f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) open(f);
  });
  $("play").addEventListener("click", () => audio.toggle());
  $("position").addEventListener("input", () => shown && audio.seek(Number($("position").value) * shown.sound.frames));
  $("bypass").addEventListener("change", () => audio.node && audio.node.port.postMessage({ type: "bypass", on: $("bypass").checked }));
  $("download-bands").addEventListener("click", downloadBands);
  $("download-mix").addEventListener("click", downloadMix);
  $("download-stems").addEventListener("click", downloadStems);
  window.addEventListener("resize", () => shown && drawStrips());
  for (const id of ["view-waveform", "view-spectrogram"]) $(id).addEventListener("change", () => shown && drawStrips());
  status("Open a recording to split it.");
}

main().catch((e) => status(`The page could not start: ${e.message}`, true));
