// What the page's modules share: the module instance on this thread, the sound open, the split on show,
// and the count that tells a split's answer whether it is still the latest.
import wasmBase64 from "sbz-wasm:base64";

export const $ = (id) => document.getElementById(id);

export const wasmBytes = Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0));
export let m = null;                 // the module on the page's thread: labels and texts
export let sound = null;             // { name, stem, rate, frames, count, channels (until moved to the worker), format, note }
export let shown = null;             // the split on show: { settings, meta, sound }
export let splitId = 0;

export function setModule(x) { m = x; }
export function setSound(x) { sound = x; }
export function setShown(x) { shown = x; }
export function nextSplitId() { return ++splitId; }
