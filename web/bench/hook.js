// The bench's and the browser tests' hooks into the page, bundled only into the bench build of the page
// (web/bench/page.js; build.mjs BENCH_DIR), never into the page that ships: the player's cost and its
// control steps, measured on the page's thread, and the worklet's load.
import { m } from "../app/state.js";
import { audio } from "../app/audio.js";

window.subbandizerBench = {
  playerLoad({ tree, stages, filter, rate, quanta }) {
    const p = m._sbz_player_new(rate);
    try {
      if (!m._sbz_player_select(p, tree, stages, filter)) throw new Error("no such configuration");
      const bands = m._sbz_band_count(tree, stages);
      let seed = 1;
      const run = (n) => {
        for (let q = 0; q < n; ++q) {
          const x = new Float32Array(m.HEAPU8.buffer, m._sbz_player_in(p), 128);
          for (let i = 0; i < 128; ++i) x[i] = ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32 - 0.5) * 0.5;
          m._sbz_player_process(p, 128);
        }
      };
      run(1000);  // warm
      const t0 = performance.now();
      run(quanta);
      const ms = (performance.now() - t0) / quanta;
      return { bands, msPerQuantum: ms, quantumMs: (1000 * 128) / rate };
    } finally {
      m._sbz_player_free(p);
    }
  },
  // A sine through the player, band `band` muted at `at` seconds: the largest change from one output sample
  // to the next before the mute (the sine's own) and after it.
  controlStep({ tree, stages, filter, rate, band, freq, at }) {
    const p = m._sbz_player_new(rate);
    try {
      if (!m._sbz_player_select(p, tree, stages, filter)) throw new Error("no such configuration");
      const quanta = Math.ceil((2 * at * rate) / 128), switchAt = Math.round((at * rate) / 128);
      let steady = 0, after = 0, last = 0;
      for (let q = 0; q < quanta; ++q) {
        if (q === switchAt) m._sbz_player_band(p, band, 0, 1, 0);
        const x = new Float32Array(m.HEAPU8.buffer, m._sbz_player_in(p), 128);
        for (let i = 0; i < 128; ++i) x[i] = 0.5 * Math.sin((2 * Math.PI * freq * (q * 128 + i)) / rate);
        m._sbz_player_process(p, 128);
        const y = new Float32Array(m.HEAPU8.buffer, m._sbz_player_out(p), 128);
        for (let i = 0; i < 128; ++i) {
          const d = Math.abs(y[i] - last);
          last = y[i];
          if (q < switchAt && q > switchAt / 2) steady = Math.max(steady, d);
          else if (q >= switchAt) after = Math.max(after, d);
        }
      }
      return { steady, after, end: Math.abs(last) };
    } finally {
      m._sbz_player_free(p);
    }
  },
  workletStats() {
    return new Promise((resolve) => {
      if (!audio.node) return resolve(null);
      audio.onStats = (s) => resolve({ ...s, state: audio.context.state });
      audio.node.port.postMessage({ type: "load-stats" });
    });
  },
};
