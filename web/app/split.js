// Opening a file and splitting it in the worker. The page shows, plays and downloads one split at a time
// (`shown`): a split's results replace it only when the split has ended well and is still the latest one
// asked for; a split that fails puts the settings back to those of the split still shown, or, when that
// split's bands are gone too, clears it.
import { $, sound, shown, splitId, setSound, setShown, nextSplitId } from "./state.js";
import { status, working, phases } from "./status.js";
import { ask } from "./messages.js";
import { settings, applySettings, describe, frameProblem, markFrame, samplesAndMs, filterLabel } from "./settings.js";
import { decode } from "./decode.js";
import { audio } from "./audio.js";
import { showBands, clearBands } from "./bands.js";
import { drawResponse, responsePending, clearResponse } from "./response.js";
import { stripColumns, clearStrips } from "./strips.js";
import { enableDownloads, showSizes } from "./downloads.js";

export async function open(file) {
  working(1);
  try {
    await openFile(file);
  } finally {
    working(-1);
  }
}

async function openFile(file) {
  const id = nextSplitId();
  status(`Reading ${file.name}…`);
  let next;
  const t0 = performance.now();
  try {
    next = await decode(file);
    phases.read = performance.now() - t0;
  } catch (e) {
    if (id === splitId) status(`${e.message}. Open another file.${shown ? ` Still shown: ${shown.sound.name}.` : ""}`, true);
    return;
  }
  if (id !== splitId) return;
  const previous = sound;
  setSound(next);
  if (!(await split(id))) setSound(previous);  // a file that cannot be split leaves the page as it was
}

export async function split(id = nextSplitId()) {
  working(1);
  enableDownloads(false);
  try {
    return await splitNow(id);
  } finally {
    working(-1);
    if (id === splitId) enableDownloads(Boolean(shown));
  }
}

// The settings as words, for messages: "octave tree, 4 stages, 32 Taps - Johnston 'C', 1024 samples per block".
export function settingsText(st) {
  return `${$("tree").querySelector(`option[value="${st.tree}"]`).text}, ${st.stages} stages, ${filterLabel(st.filter)}, ` +
         `${st.frame} samples per block`;
}

async function splitNow(id) {
  if (!sound) return false;
  const st = settings();
  const problem = frameProblem(st);
  markFrame(problem);
  if (problem) {
    // A refused value changes nothing: what is shown stays, and the field says why.
    status(`${problem}. Nothing was split${shown ? `; still shown: ${shown.sound.name} with ${settingsText(shown.settings)}` : ""}.`, true);
    return false;
  }
  const progress = $("progress");
  progress.value = 0;
  progress.hidden = !(sound.frames > 10 * sound.rate);
  status(`Splitting ${sound.name}…`);
  let response = null;
  const t0 = performance.now();
  const s = sound;
  try {
    const msg = { type: "split", rate: s.rate, settings: st, columns: stripColumns() };
    if (s.channels) msg.channels = s.channels;  // decoded here: moved to the worker
    else if (s.readId) msg.readId = s.readId;    // read by the worker: those channels
    s.channels = null;
    s.readId = 0;
    const done = await ask(msg, {
      progress: (f) => { if (id === splitId) progress.value = f; },
      response: (r) => { response = r; if (shown && shown.id === id) drawResponse(r); },
    });
    if (id !== splitId) return true;
    phases.split = performance.now() - t0;
    phases.worker = done.meta.timing;
    setShown({ id, settings: st, meta: done.meta, sound: s });
    showSplit();
    if (response) drawResponse(response);
    else responsePending();
    progress.hidden = true;
    const C = s.count, B = done.meta.bandInfo.length;
    phases.show = performance.now() - t0 - phases.split;
    $("status").dataset.phases = JSON.stringify(phases);
    $("status").dataset.splits = String(Number($("status").dataset.splits || 0) + 1);
    status(`${s.name}: ${s.frames} frames, ${C} channel${C > 1 ? "s" : ""} at ${s.rate} Hz${s.note}, split into ${B} bands — ready`);
    return true;
  } catch (e) {
    if (id !== splitId) return false;
    progress.hidden = true;
    // The worker says which split's bands it still holds: the one shown, or none.
    if (shown && e.kept !== shown.meta.split) clearShown();
    if (shown) {
      applySettings(shown.settings);
      status(`${s.name} could not be split with ${settingsText(st)}: ${e.message}. The settings are back to those of the split ` +
             `still shown (${shown.sound.name}); change them to try again.`, true);
    } else {
      status(`${s.name} could not be split with ${settingsText(st)}: ${e.message}. Nothing is shown; change a setting or open ` +
             "another file to try again.", true);
    }
    return false;
  }
}

// Everything that describes the split on show, from its own settings and results.
function showSplit() {
  const { meta, settings: st, sound: s } = shown;
  const [info, rates, ranges] = meta.texts;
  $("status").dataset.shown = String(meta.split);  // for scripts: the split on show
  $("info").textContent = info;
  $("rates").textContent = rates;
  $("ranges").textContent = ranges;
  $("delay").textContent = `${samplesAndMs(meta.delay, s.rate)}: analysis and synthesis, as the band folder records it`;
  const latency = audio.latencyOf(st);
  $("latency").textContent = latency === null
    ? `none: playback takes this tree up to ${audio.mostStages(st.tree)} stages; the downloads take every setting`
    : `${samplesAndMs(latency, s.rate)}, compensated: the playhead shows what is heard`;
  $("file-name").textContent = `${s.name}: ${s.frames} frames (${(s.frames / s.rate).toFixed(3)} s), ${s.count} channel${s.count > 1 ? "s" : ""} at ${s.rate} Hz, ${s.format}${s.note}`;
  $("file-warning").textContent = s.warning || "";
  $("results-note").textContent = "";
  $("results").classList.remove("stale");
  showBands();
  audio.configure();
  showSizes();
  describe();
}

// No split is shown: nothing is left that could pass for the current one.
export function clearShown() {
  setShown(null);
  $("status").dataset.shown = "";
  audio.configure();
  clearBands();
  clearStrips();
  clearResponse();
  for (const id of ["info", "rates", "ranges", "delay", "latency", "file-warning", "sizes"]) $(id).textContent = "";
  $("file-name").textContent = "";
  enableDownloads(false);
}
