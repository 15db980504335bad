// Opening a file and splitting it in the worker; the latest request wins.
import { $, m, sound, shown, splitId, setSound, setShown, nextSplitId } from "./state.js";
import { status, working, phases } from "./status.js";
import { ask } from "./messages.js";
import { settings, showTexts } from "./settings.js";
import { decode } from "./decode.js";
import { audio } from "./audio.js";
import { showBands } from "./bands.js";
import { drawResponse } from "./response.js";
import { stripColumns } from "./strips.js";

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
    if (id === splitId) status(e.message, true);
    return;
  }
  if (id !== splitId) return;
  const previous = sound;
  setSound(next);
  if (!(await split(id))) setSound(previous);  // a file that cannot be split leaves the page as it was
}

export async function split(id = nextSplitId()) {
  working(1);
  try {
    return await splitNow(id);
  } finally {
    working(-1);
  }
}

async function splitNow(id) {
  if (!sound) return false;
  const problem = showTexts();
  if (problem) {
    status(problem, true);
    return false;
  }
  const st = settings();
  const progress = $("progress");
  progress.value = 0;
  const long = sound.frames > 10 * sound.rate;
  progress.hidden = !long;
  status(`Splitting ${sound.name}…`);
  let response = null;
  const t0 = performance.now();
  try {
    const msg = { type: "split", rate: sound.rate, settings: st, columns: stripColumns() };
    if (sound.channels) msg.channels = sound.channels;  // decoded here: moved to the worker
    else if (sound.readId) msg.readId = sound.readId;    // read by the worker: those channels
    sound.channels = null;
    sound.readId = 0;
    const done = await ask(msg, {
      progress: (f) => { progress.value = f; },
      response: (r) => { response = r; if (shown && shown.id === id) drawResponse(r); },
    });
    if (id !== splitId) return true;
    phases.split = performance.now() - t0;
    phases.worker = done.meta.timing;
    setShown({ id, settings: st, meta: done.meta, sound });
    audio.configure();
    showBands();
    if (response) drawResponse(response);
    progress.hidden = true;
    for (const b of ["download-bands", "download-mix", "download-stems"]) $(b).disabled = false;
    const most = m._sbz_player_max_stages(st.tree);
    $("play").disabled = st.stages > most;
    if (st.stages > most) $("latency").textContent = `Playback takes this tree up to ${most} stages; the downloads take every setting.`;
    $("position").disabled = false;
    const C = sound.count, B = done.meta.bandInfo.length;
    phases.show = performance.now() - t0 - phases.split;
    $("status").dataset.phases = JSON.stringify(phases);
    $("status").dataset.splits = String(Number($("status").dataset.splits || 0) + 1);
    status(`${sound.name}: ${sound.frames} frames, ${C} channel${C > 1 ? "s" : ""} at ${sound.rate} Hz${sound.note}, split into ${B} bands — ready`);
    return true;
  } catch (e) {
    progress.hidden = true;
    if (id === splitId) status(`${sound.name} could not be split: ${e.message}`, true);
    return false;
  }
}
