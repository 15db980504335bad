// The band table: each band's range, rate, levels and its playback controls.
import { $, m, shown } from "./state.js";
import { colour, db, fmt } from "./format.js";
import { audio } from "./audio.js";
import { drawStrips } from "./strips.js";

export function showBands() {
  const { meta } = shown;
  const body = $("band-table").tBodies[0];
  body.replaceChildren();
  for (const info of meta.bandInfo) {
    const b = info.index, st = meta.stats[b];
    const tr = body.insertRow();
    const cell = (text) => { const td = tr.insertCell(); td.textContent = text; return td; };
    const first = cell(String(b));
    const sw = document.createElement("span");
    sw.className = "swatch";
    sw.style.background = colour(b);
    first.prepend(sw);
    cell(`${fmt(info.low)}–${fmt(info.high)}`);
    cell(fmt(info.rate));
    cell(String(info.samples));
    cell(db(st.peak));
    cell(db(st.rms));
    cell(`${(100 * st.share).toFixed(2)} %`);
    const gain = document.createElement("input");
    Object.assign(gain, { type: "range", min: m._sbz_gain_min_db(), max: m._sbz_gain_max_db(), step: 0.5, value: 0 });
    gain.setAttribute("aria-label", `Gain band ${b}`);
    gain.dataset.band = b;
    const gainText = document.createElement("output");
    gainText.textContent = "0.0";
    gain.addEventListener("input", () => { gainText.textContent = Number(gain.value).toFixed(1); audio.band(b); });
    tr.insertCell().append(gain, " ", gainText);
    for (const kind of ["Mute", "Solo"]) {
      const box = document.createElement("input");
      box.type = "checkbox";
      box.setAttribute("aria-label", `${kind} band ${b}`);
      box.addEventListener("change", () => audio.band(b));
      tr.insertCell().append(box);
    }
  }
  drawStrips();
}

// Each band's controls as set: gain in dB, mute and solo. What they make of the mix is the module's rule.
export function controls() {
  const B = shown.meta.bandInfo.length;
  const get = (kind, b) => document.querySelector(`[aria-label="${kind} band ${b}"]`);
  return Array.from({ length: B }, (_, b) => ({ gainDb: Number(get("Gain", b).value), mute: get("Mute", b).checked, solo: get("Solo", b).checked }));
}
