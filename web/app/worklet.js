// The transport's sound: the file's samples through one player per channel (the module's bank, every
// band rebuilt alone, gain/mute/solo, bypass), a render quantum at a time. Every configuration is made
// in a message, between quanta; process() only plays.
import { instantiate } from "./wasm.js";

class SubbandizerPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.m = null;
    this.players = [];
    this.source = null;  // [channel] Float32Array
    this.at = 0;         // next frame of the source to play
    this.playing = false;
    this.latency = 0;
    this.busy = 0;       // seconds spent in process, for the bench
    this.quanta = 0;
    this.port.onmessage = (e) => this.message(e.data);
  }

  message(msg) {
    if (msg.type === "init") {
      instantiate(new WebAssembly.Module(msg.wasm)).then((m) => {
        this.m = m;
        this.port.postMessage({ type: "ready" });
      });
      return;
    }
    const m = this.m;
    if (!m) return;
    if (msg.type === "load") {
      for (const p of this.players) m._sbz_player_free(p);
      this.source = msg.channels;
      this.players = msg.channels.map(() => m._sbz_player_new(msg.rate));
      this.at = 0;
      this.playing = false;
    } else if (msg.type === "select") {
      for (const p of this.players) m._sbz_player_select(p, msg.tree, msg.stages, msg.filter);
      this.latency = this.players.length ? m._sbz_player_latency(this.players[0]) : 0;
      this.port.postMessage({ type: "latency", latency: this.latency });
    } else if (msg.type === "band") {
      for (const p of this.players) m._sbz_player_band(p, msg.band, msg.gainDb, msg.mute ? 1 : 0, msg.solo ? 1 : 0);
    } else if (msg.type === "bypass") {
      for (const p of this.players) m._sbz_player_bypass(p, msg.on ? 1 : 0);
    } else if (msg.type === "play") {
      this.playing = msg.on;
    } else if (msg.type === "seek") {
      for (const p of this.players) m._sbz_player_reset(p);
      this.at = Math.max(0, Math.round(msg.frame));
    } else if (msg.type === "load-stats") {
      this.port.postMessage({ type: "load-stats", busy: this.busy, quanta: this.quanta });
    }
  }

  process(_inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    if (!this.playing || !this.source || !this.m) {
      for (const ch of out) ch.fill(0);
      return true;
    }
    const t0 = globalThis.performance ? performance.now() : Date.now();
    const m = this.m;
    const frames = this.source[0].length;
    for (let c = 0; c < this.players.length; ++c) {
      const p = this.players[c];
      const src = this.source[c];
      const inp = new Float32Array(m.HEAPU8.buffer, m._sbz_player_in(p), n);
      // Past the end the players keep running on silence, so the last input comes out of the latency.
      for (let i = 0; i < n; ++i) inp[i] = this.at + i < frames ? src[this.at + i] : 0;
      m._sbz_player_process(p, n);
      const res = new Float32Array(m.HEAPU8.buffer, m._sbz_player_out(p), n);
      if (c < out.length) out[c].set(res);
    }
    for (let c = this.players.length; c < out.length; ++c) out[c].set(out[0]);
    this.at += n;
    if (this.at >= frames + this.latency) {
      this.playing = false;
      this.port.postMessage({ type: "ended" });
    }
    if (this.quanta % 8 === 0) this.port.postMessage({ type: "position", frame: this.at - this.latency });
    this.busy += ((globalThis.performance ? performance.now() : Date.now()) - t0) / 1000;
    this.quanta += 1;
    return true;
  }
}

registerProcessor("subbandizer-player", SubbandizerPlayer);
