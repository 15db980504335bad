// The settings' controls, their labels and choices from the module.
import { $, m, sound } from "./state.js";

export function settings() {
  return { tree: Number($("tree").value), stages: Number($("stages").value), filter: Number($("filter").value),
           frame: Number($("frame").value) };
}

export function fillSettings() {
  const text = (p) => m.UTF8ToString(p);
  [["tree-label", 0], ["stages-label", 1], ["filter-label", 2]].forEach(([id, k]) => { $(id).textContent = text(m._sbz_setting_name(k)); });
  const choices = (k, select) => {
    for (let c = 0, p; (p = m._sbz_choice_label(k, c)); ++c) select.add(new Option(text(p), String(m._sbz_choice_value(k, c))));
  };
  choices(0, $("tree"));
  choices(2, $("filter"));
  for (let s = m._sbz_setting_minimum(1); s <= m._sbz_setting_maximum(1); ++s) $("stages").add(new Option(String(s), String(s)));
  $("stages").value = String(m._sbz_setting_default(1));
  Object.assign($("frame"), { min: m._sbz_setting_minimum(3), max: m._sbz_setting_maximum(3), value: m._sbz_setting_default(3) });
}

// The module's own texts for the settings (at the open file's rate), and its block-length rule.
export function showTexts() {
  const st = settings();
  const rate = sound ? sound.rate : 48000;
  $("frame-rule").textContent = `The module takes blocks whose length is a multiple of 2^${st.stages} = ${1 << st.stages} samples (the tool's default is 1024).`;
  const lo = m._sbz_setting_minimum(3), hi = m._sbz_setting_maximum(3);
  const ok = Number.isInteger(st.frame) && st.frame >= lo && st.frame <= hi;
  const s = ok ? m._sbz_split_new(st.tree, st.stages, st.filter, st.frame, rate) : 0;
  if (!s) {
    $("info").textContent = "";
    $("rates").textContent = "";
    $("ranges").textContent = "";
    return `"Input block length" must be a whole number from ${lo} to ${hi}`;
  }
  const [info, rates, ranges] = [0, 1, 2].map((k) => m.UTF8ToString(m._sbz_split_text(s, k)));
  m._sbz_split_free(s);
  $("info").textContent = info;
  $("rates").textContent = rates;
  $("ranges").textContent = ranges;
  return info.startsWith("Bad Length") ? `"Info ORVS": ${info}` : null;
}
