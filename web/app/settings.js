// The settings' controls: labels, choices, ranges and messages from the module and its settings table,
// a line of help beside each, and the check of a value before anything is split with it.
import { $, m } from "./state.js";

const text = (p) => m.UTF8ToString(p);

// The four settings as the controls hold them.
export function settings() {
  return { tree: Number($("tree").value), stages: Number($("stages").value), filter: Number($("filter").value),
           frame: Number($("frame").value) };
}

// The controls back to a split's settings (after a split with other settings failed).
export function applySettings(st) {
  $("tree").value = String(st.tree);
  $("stages").value = String(st.stages);
  $("filter").value = String(st.filter);
  $("frame").value = String(st.frame);
  markFrame(null);
  describe();
}

export function fillSettings() {
  [["tree-label", 0], ["stages-label", 1], ["filter-label", 2]].forEach(([id, k]) => { $(id).textContent = text(m._sbz_setting_name(k)); });
  const choices = (k, select) => {
    for (let c = 0, p; (p = m._sbz_choice_label(k, c)); ++c) select.add(new Option(text(p), String(m._sbz_choice_value(k, c))));
  };
  choices(0, $("tree"));
  choices(2, $("filter"));
  $("tree").value = String(m._sbz_choice_default(0));
  $("filter").value = String(m._sbz_choice_default(2));
  for (let s = m._sbz_setting_minimum(1); s <= m._sbz_setting_maximum(1); ++s) $("stages").add(new Option(String(s), String(s)));
  $("stages").value = String(m._sbz_setting_default(1));
  Object.assign($("frame"), { min: m._sbz_setting_minimum(3), max: m._sbz_setting_maximum(3), value: m._sbz_setting_default(3) });
  for (let k = 0, p; (p = m._sbz_sample_format_name(k)); ++k)
    $("format").add(new Option(`${text(p)} (${text(m._sbz_sample_format_label(k))})`, text(p)));
  describe();
}

export const treeIsOctave = (tree) => m._sbz_tree_octave(tree) === 1;
export const filterLabel = (value) => $("filter").querySelector(`option[value="${value}"]`).text;
export const sampleFormat = () => $("format").value;

// Why the block length cannot be taken with these stages, in the settings table's words; null when it can.
export function frameProblem(st = settings()) {
  const label = `"${$("frame-label").textContent}"`;
  const raw = $("frame").value.trim();
  if (!/^[0-9]+$/.test(raw)) return `${label} '${raw}' is not a number; ${text(m._sbz_frame_hint())}`;
  const p = m._sbz_frame_problem(st.frame, st.stages);
  return p ? `${label} ${st.frame}${text(p)}` : null;
}

// The block length's field marked with its problem (beside it), or cleared.
export function markFrame(problem) {
  $("frame-problem").textContent = problem || "";
  if (problem) $("frame").setAttribute("aria-invalid", "true");
  else $("frame").removeAttribute("aria-invalid");
}

// Samples and milliseconds at a rate.
export const samplesAndMs = (n, rate) => `${n} samples (${((1000 * n) / rate).toFixed(2)} ms at ${rate} Hz)`;

// What each prototype reaches, measured by the worker: [{ filter, ripple, stop, delay }].
let prototypes = null;
export function setPrototypes(list) {
  prototypes = list.filter(Boolean);
  describe();
}
const shortName = (value) => { const p = m._sbz_filter_name(value); return p ? text(p) : filterLabel(value); };

// One line of help per setting, for the values chosen now.
export function describe() {
  const st = settings();
  const octave = treeIsOctave(st.tree);
  const bands = m._sbz_band_count(st.tree, st.stages);
  $("tree-help").textContent = octave
    ? "Octave: each stage splits the lowest band again, so bands are an octave wide (narrow at the bottom, wide at the top)."
    : "Uniform: each stage splits every band, so all bands are equally wide.";
  $("stages-help").textContent = `Stages of two-band splits: ${st.stages} give ${bands} bands; each stage halves the band rate and adds delay.`;
  const delay = m._sbz_playback_latency(st.tree, st.stages, st.filter) - m._sbz_playback_latency(st.tree, 0, st.filter);
  const measured = prototypes
    ? "pass-band ripple / stop-band depth / delay, measured on one stage: " +
      prototypes.map((p) => `${shortName(p.filter)} ±${p.ripple.toPrecision(2)} dB / ${p.stop.toFixed(0)} dB / ${p.delay}`).join("; ") + " samples"
    : "pass-band ripple, stop-band depth and delay (being measured…)";
  $("filter-help").textContent = `The prototype lowpass of every two-band split; each design trades ${measured}. ` +
    `This one delays a bank of ${st.stages} stages by ${delay} samples.`;
  $("frame-rule").textContent = `Input samples per block: a multiple of 2^${st.stages} = ${m._sbz_frame_step(st.stages)} (the tool's default is ${m._sbz_setting_default(3)}). ` +
    "Larger blocks mean fewer, longer runs of the module; the bands are the same.";
}
