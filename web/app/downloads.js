// The band folder, the mix and the stems, written by the worker from the split on show.
import { $, m, shown } from "./state.js";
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

// The band folder's manifest, as the tool writes it; the worker adds the band files and zips them.
function manifest() {
  const { meta, settings: st, sound: s } = shown;
  const version = m.UTF8ToString(m._sbz_version());
  return {
    format: "subbandize band folder", format_version: 1,
    tool: { name: "subbandize", version },
    module: { name: m.UTF8ToString(m._sbz_effect_name()), version },
    settings: { tree: st.tree === 1 ? "octave" : "uniform", stages: st.stages, filter: meta.filterKey,
                filter_label: $("filter").selectedOptions[0].text, filter_value: st.filter, layout: "parallel", frame: st.frame },
    input: { name: s.name, frames: s.frames, channels: s.count, rate: s.rate, sample_format: s.format },
    bank_delay: meta.delay, padding: meta.padding, flush: meta.flush, blocks: meta.blocks, sign_rule: "per-block",
    sample_format: "f32", files: meta.bandInfo.map((b) => b.file),
    bands: meta.bandInfo.map((b) => ({ index: b.index, file: b.file, low_hz: b.low, high_hz: b.high, rate: b.rate, samples: b.samples,
                                       samples_per_block: b.samplesPerBlock, offset: 0 })),
  };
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
    const r = await ask({ type: "folder", manifest: manifest(), stem: shown.sound.stem });
    save(r.bytes, `${shown.sound.stem}-bands.zip`, "application/zip");
  });
}

export function downloadMix() {
  return busy("download-mix", "Writing the mix", async () => {
    const r = await ask({ type: "mix", gains: controls().map((c) => c.linear) });
    save(writeWav(r.channels, shown.sound.rate), `${shown.sound.stem}-mix.wav`, "audio/wav");
  });
}

export function downloadStems() {
  return busy("download-stems", "Writing the stems", async () => {
    const r = await ask({ type: "stems", stem: `${shown.sound.stem}-stems` });
    save(r.bytes, `${shown.sound.stem}-stems.zip`, "application/zip");
  });
}
