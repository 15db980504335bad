// The worker that reads, splits and writes: requests by id, answered by its messages.
import workerSource from "sbz-text:worker";
import { wasmBytes } from "./state.js";

let worker = null;
const pending = new Map();    // request id -> { resolve, reject, progress }

export function startWorker() {
  worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: "text/javascript" })));
  const ready = new Promise((resolve) => {
    worker.onmessage = (e) => {
      const msg = e.data;
      if (msg.type === "ready") return resolve();
      const p = pending.get(msg.id);
      if (!p) return;
      if (msg.type === "progress") p.progress && p.progress(msg.fraction);
      else if (msg.type === "response") p.response && p.response(msg);
      else if (msg.type === "error") {
        pending.delete(msg.id);
        // status: 2 for a setting the user can change; kept: the split whose bands the worker holds.
        p.reject(Object.assign(new Error(msg.message), { status: msg.status, kept: msg.kept }));
      }
      else { if (msg.type !== "done") pending.delete(msg.id); p.resolve(msg); }
    };
  });
  worker.postMessage({ type: "init", wasm: wasmBytes.slice().buffer });
  return ready;
}
let requests = 0;
export function ask(msg, handlers = {}) {
  const id = ++requests;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, ...handlers });
    worker.postMessage({ ...msg, id }, msg.channels ? msg.channels.map((c) => c.buffer) : []);
  });
}
