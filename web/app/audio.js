// Playback: the worklet's players in an AudioContext at the sound's rate.
import workletSource from "sbz-text:worklet";
import { $, m, wasmBytes, shown } from "./state.js";
import { ask } from "./messages.js";
import { controls } from "./bands.js";
import { drawPlayhead } from "./strips.js";

// The worklet's module: a Blob URL, except on a file:// page, where Chromium refuses a worklet from a
// blob:null URL and takes the same script as a data: URL.
function workletUrl() {
  if (location.protocol !== "file:") return URL.createObjectURL(new Blob([workletSource], { type: "text/javascript" }));
  const bytes = new TextEncoder().encode(workletSource);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:text/javascript;base64,${btoa(binary)}`;
}

export const audio = {
  context: null, node: null, rate: 0, position: 0, playing: false, latency: 0,
  sound: null,     // the sound the worklet holds
  selected: null,  // the split whose settings it plays
  async ensure(rate) {
    if (this.context && this.rate === rate) return;
    if (this.context) await this.context.close();
    this.context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
    this.rate = rate;
    await this.context.audioWorklet.addModule(workletUrl());
    this.node = new AudioWorkletNode(this.context, "subbandizer-player", { numberOfInputs: 0, outputChannelCount: [2] });
    this.node.connect(this.context.destination);
    await new Promise((resolve) => {
      this.node.port.onmessage = (e) => { if (e.data.type === "ready") resolve(); };
      this.node.port.postMessage({ type: "init", wasm: wasmBytes.slice().buffer });
    });
    this.node.port.onmessage = (e) => this.message(e.data);
  },
  message(msg) {
    if (msg.type === "position") { if (this.playing) this.show(msg.frame); }
    else if (msg.type === "ended") this.stop(true);
    else if (msg.type === "latency") this.latency = msg.latency;
    else if (msg.type === "load-stats" && this.onStats) this.onStats(msg);
  },
  // The most stages playback takes for a tree, and the latency of a configuration it plays (null when it
  // plays none).
  mostStages(tree) { return m._sbz_player_max_stages(tree); },
  latencyOf(st) { return st.stages > this.mostStages(st.tree) ? null : m._sbz_playback_latency(st.tree, st.stages, st.filter); },
  // After every split (or none left): the worklet plays the split shown. The same sound goes on playing
  // from where it is, with the new settings; another sound, or settings playback does not take, stop it.
  configure() {
    const playable = shown && this.latencyOf(shown.settings) !== null;
    $("play").disabled = !playable;
    $("position").disabled = !shown;
    $("play-note").textContent = shown && !playable
      ? `Playback takes this tree up to ${this.mostStages(shown.settings.tree)} stages; the downloads take every setting.` : "";
    if (this.node && shown && this.sound === shown.sound && playable) {
      this.select(this.position);
      return;
    }
    if (this.playing) this.stop(false);
    this.selected = null;
    $("play").dataset.split = "";
    this.show(0);
  },
  select(from) {
    const st = shown.settings;
    this.selected = shown;
    $("play").dataset.split = String(shown.meta.split);  // for scripts: the split the worklet plays
    this.node.port.postMessage({ type: "select", tree: st.tree, stages: st.stages, filter: st.filter });
    this.node.port.postMessage({ type: "bypass", on: $("bypass").checked });
    this.band();
    this.seek(from);
  },
  // The sound of the split shown, into the worklet; false when another split was shown meanwhile.
  async load() {
    const s = shown;
    await this.ensure(s.sound.rate);
    const r = await ask({ type: "source", split: s.meta.split });
    if (shown !== s) return false;
    this.node.port.postMessage({ type: "load", channels: r.channels, rate: s.sound.rate }, r.channels.map((c) => c.buffer));
    this.sound = s.sound;
    this.select(this.position);
    return true;
  },
  // Every band's controls to the players (a solo changes every band's gain).
  band() {
    if (!this.node || !shown || this.selected !== shown) return;
    controls().forEach((c, b) => this.node.port.postMessage({ type: "band", band: b, gainDb: c.gainDb, mute: c.mute, solo: c.solo }));
  },
  async toggle() {
    if (!shown || $("play").disabled) return;
    if (!this.node || this.sound !== shown.sound || this.selected !== shown) {
      const button = $("play");
      button.disabled = true;
      try {
        if (!(await this.load())) return;
      } finally {
        button.disabled = !shown || this.latencyOf(shown.settings) === null;
      }
    }
    await this.context.resume();
    this.playing = !this.playing;
    this.node.port.postMessage({ type: "play", on: this.playing });
    $("play").textContent = this.playing ? "Pause" : "Play";
  },
  stop(ended) {
    this.playing = false;
    if (this.node) this.node.port.postMessage({ type: "play", on: false });
    $("play").textContent = "Play";
    if (ended) this.seek(0);
  },
  seek(frame) {
    if (this.node && this.selected === shown) this.node.port.postMessage({ type: "seek", frame });
    this.show(frame);
  },
  show(frame) {
    this.position = frame;
    if (!shown) {
      $("position").value = "0";
      $("time").textContent = "0.000 s";
      $("position").setAttribute("aria-valuetext", "0.000 s");
      return;
    }
    const { frames, rate } = shown.sound;
    const t = (Math.max(0, Math.min(frame, frames)) / rate).toFixed(3);
    $("position").value = String(Math.max(0, Math.min(1, frame / frames)));
    $("time").textContent = `${t} s`;
    $("position").setAttribute("aria-valuetext", `${t} s of ${(frames / rate).toFixed(3)} s`);
    drawPlayhead(frame);
  },
};
