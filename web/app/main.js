// The page: open a recording, split it in a worker with the module's effect, show its bands, play them
// through the worklet's players, and write the band folder, the mix and the stems.
import { $, wasmBytes, sound, shown, splitId, setModule } from "./state.js";
import { status } from "./status.js";
import { startWorker, ask } from "./messages.js";
import { fillSettings, describe, frameProblem, markFrame, setPrototypes, settings } from "./settings.js";
import { open, split, settingsText } from "./split.js";
import { audio } from "./audio.js";
import { drawStrips, wireStrips } from "./strips.js";
import { wireResponse, redrawResponse } from "./response.js";
import { downloadBands, downloadMix, downloadStems, showSizes } from "./downloads.js";
import { instantiate } from "./wasm.js";

// A setting changed: checked at once (a refused value says why beside its field and changes nothing),
// then, with a file open, split again.
function settingChanged() {
  describe();
  const st = settings();
  const problem = frameProblem(st);
  markFrame(problem);
  if (problem) {
    status(`${problem}. Nothing was split${shown ? `; still shown: ${shown.sound.name} with ${settingsText(shown.settings)}` : ""}.`, true);
    return;
  }
  // Nothing to do when the split shown is the latest asked for and of these settings already (a field
  // left after its value came back).
  if (shown && shown.id === splitId && shown.sound === sound && ["tree", "stages", "filter", "frame"].every((k) => st[k] === shown.settings[k])) return;
  if (sound) split();
  else status("Open a recording to split it.");
}

async function main() {
  const compiled = await WebAssembly.compile(wasmBytes);
  setModule(await instantiate(compiled));
  fillSettings();
  await startWorker();
  $("file").addEventListener("change", () => {
    const f = $("file").files[0];
    $("file").value = "";  // so that the same file can be opened again
    if (f) open(f);
  });
  for (const id of ["tree", "stages", "filter", "frame"]) $(id).addEventListener("change", settingChanged);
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
  $("format").addEventListener("change", showSizes);
  $("download-bands").addEventListener("click", downloadBands);
  $("download-mix").addEventListener("click", downloadMix);
  $("download-stems").addEventListener("click", downloadStems);
  wireStrips();
  wireResponse();
  let resized = 0;
  const redraw = () => { if (shown) { drawStrips(); redrawResponse(); } };
  window.addEventListener("resize", () => { clearTimeout(resized); resized = setTimeout(redraw, 100); });
  if (window.matchMedia) window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", redraw);
  for (const id of ["view-waveform", "view-spectrogram"]) $(id).addEventListener("change", () => shown && drawStrips());
  status("Open a recording to split it.");
  // The prototypes' figures for the filter's help, measured by the worker while nothing is read or split.
  const filters = Array.from($("filter").options, (o) => Number(o.value));
  const figures = () => {
    if ($("status").dataset.busy !== "0") return setTimeout(figures, 500);
    ask({ type: "prototypes", tree: Number($("tree").options[1].value), filters }).then((r) => setPrototypes(r.figures), () => {});
  };
  setTimeout(figures, 1000);
}

main().catch((e) => status(`The page could not start: ${e.message}`, true));
