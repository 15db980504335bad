// The band table: each band's range, rate, levels and its playback controls. The controls' values live
// here, not in the table's elements, so that a re-split with the same bands keeps them and nothing reads
// a row that is not drawn yet.
import { $, m, shown } from "./state.js";
import { colour, db, fmt } from "./format.js";
import { audio } from "./audio.js";
import { drawStrips } from "./strips.js";

// { tree, stages, bands: [{ gainDb, mute, solo }] }: the controls of the bands on show.
let held = null;

// The controls for a split's bands: those held when its tree and stages are the same (the same bands),
// else every band at 0 dB, none muted or soloed.
function controlsFor(st, count) {
  if (held && held.tree === st.tree && held.stages === st.stages && held.bands.length === count) return held;
  return { tree: st.tree, stages: st.stages, bands: Array.from({ length: count }, () => ({ gainDb: 0, mute: false, solo: false })) };
}

export function clearBands() {
  $("band-table").tBodies[0].replaceChildren();
}

export function showBands() {
  const { meta, settings: st } = shown;
  held = controlsFor(st, meta.bandInfo.length);
  const body = $("band-table").tBodies[0];
  body.replaceChildren();
  for (const info of meta.bandInfo) {
    const b = info.index, stat = meta.stats[b], c = held.bands[b];
    const tr = body.insertRow();
    const cell = (text) => { const td = tr.insertCell(); td.textContent = text; return td; };
    const first = cell(String(b));
    const sw = document.createElement("span");
    sw.className = "swatch";
    sw.style.background = colour(b);
    sw.setAttribute("aria-hidden", "true");
    first.prepend(sw);
    cell(`${fmt(info.low)}–${fmt(info.high)}`);
    cell(fmt(info.rate));
    cell(String(info.samples));
    cell(db(stat.peak));
    cell(db(stat.rms));
    cell(`${(100 * stat.share).toFixed(2)} %`);
    const gain = document.createElement("input");
    Object.assign(gain, { type: "range", min: m._sbz_gain_min_db(), max: m._sbz_gain_max_db(), step: 0.5, value: c.gainDb });
    gain.setAttribute("aria-label", `Gain band ${b}`);
    gain.dataset.band = b;
    const gainText = document.createElement("output");
    gainText.id = `gain-text-${b}`;
    gainText.setAttribute("aria-label", `Gain of band ${b} in dB`);
    const showGain = () => {
      gainText.textContent = c.gainDb.toFixed(1);
      gain.setAttribute("aria-valuetext", `${c.gainDb.toFixed(1)} dB`);
    };
    showGain();
    gain.addEventListener("input", () => { c.gainDb = Number(gain.value); showGain(); audio.band(); });
    tr.insertCell().append(gain, " ", gainText);
    for (const [kind, key] of [["Mute", "mute"], ["Solo", "solo"]]) {
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = c[key];
      box.setAttribute("aria-label", `${kind} band ${b}`);
      box.addEventListener("change", () => { c[key] = box.checked; audio.band(); });
      tr.insertCell().append(box);
    }
  }
  drawStrips();
}

// Each band's controls as set: gain in dB, mute and solo. What they make of the mix is the module's rule.
export function controls() {
  return held ? held.bands.map((c) => ({ ...c })) : [];
}
