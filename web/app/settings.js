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
  $("tree").value = String(m._sbz_choice_default(0));
  $("filter").value = String(m._sbz_choice_default(2));
  for (let s = m._sbz_setting_minimum(1); s <= m._sbz_setting_maximum(1); ++s) $("stages").add(new Option(String(s), String(s)));
  $("stages").value = String(m._sbz_setting_default(1));
  Object.assign($("frame"), { min: m._sbz_setting_minimum(3), max: m._sbz_setting_maximum(3), value: m._sbz_setting_default(3) });
}

// The module's own texts for the settings (at the open file's rate) and the block-length rule, from one
// view of the settings the module keeps; the problem with a setting, in the page's words, or null.
let view = null;
export function showTexts() {
  const st = settings();
  if (!view) view = m._sbz_view_new();
  const status = m._sbz_view_set(view, st.tree, st.stages, st.filter, st.frame, sound ? sound.rate : 48000);
  const text = (p) => m.UTF8ToString(p);
  $("frame-rule").textContent = `The module takes blocks whose length is ${text(m._sbz_view_frame_rule(view))} (the tool's default is ${m._sbz_setting_default(3)}).`;
  const bank = m._sbz_view_bank(view);
  $("info").textContent = text(m._sbz_bank_text(bank, 0));
  $("rates").textContent = text(m._sbz_bank_text(bank, 1));
  $("ranges").textContent = text(m._sbz_bank_text(bank, 2));
  return status ? text(m._sbz_bank_message(bank)) : null;
}
