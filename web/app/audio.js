// Playback: the worklet's players in an AudioContext at the sound's rate.
import workletSource from "sbz-text:worklet";
import { $, wasmBytes, shown } from "./state.js";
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
    if (msg.type === "position") this.show(msg.frame);
    else if (msg.type === "ended") this.stop(true);
    else if (msg.type === "latency") {
      this.latency = msg.latency;
      $("latency").textContent = `Playback latency ${msg.latency} samples (${(1000 * msg.latency / this.rate).toFixed(1)} ms), compensated: the playhead shows what is heard.`;
    } else if (msg.type === "load-stats" && this.onStats) this.onStats(msg);
  },
  // After every split: the worklet plays the new settings, from the start. The sound itself goes to the
  // worklet with the first Play.
  configure() {
    if (this.playing) this.stop(false);
    if (this.node && this.sound === shown.sound) this.select();
    this.show(0);
  },
  select() {
    const st = shown.settings;
    this.node.port.postMessage({ type: "select", tree: st.tree, stages: st.stages, filter: st.filter });
    this.node.port.postMessage({ type: "bypass", on: $("bypass").checked });
    controls().forEach((c, b) => this.node.port.postMessage({ type: "band", band: b, gainDb: c.gainDb, mute: c.mute, solo: c.solo }));
    this.seek(0);
  },
  async load() {
    const s = shown.sound;
    await this.ensure(s.rate);
    const r = await ask({ type: "source" });
    this.node.port.postMessage({ type: "load", channels: r.channels, rate: s.rate }, r.channels.map((c) => c.buffer));
    this.sound = s;
    this.select();
  },
  band(b) {
    if (!this.node || !shown) return;
    const c = controls()[b];
    this.node.port.postMessage({ type: "band", band: b, gainDb: c.gainDb, mute: c.mute, solo: c.solo });
    const all = controls();  // a solo changes every band's gain
    all.forEach((c, k) => k !== b && this.node.port.postMessage({ type: "band", band: k, gainDb: c.gainDb, mute: c.mute, solo: c.solo }));
  },
  async toggle() {
    if (!shown) return;
    if (!this.node || this.sound !== shown.sound || this.rate !== shown.sound.rate) await this.load();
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
    if (this.node) this.node.port.postMessage({ type: "seek", frame });
    this.show(frame);
  },
  show(frame) {
    this.position = frame;
    if (!shown) return;
    const frames = shown.sound.frames;
    $("position").value = String(Math.max(0, Math.min(1, frame / frames)));
    $("time").textContent = `${(Math.max(0, frame) / shown.sound.rate).toFixed(3)} s`;
    drawPlayhead(frame);
  },
};
