// The status line and the marks it carries for scripts.
import { $ } from "./state.js";

// The status region also carries, for scripts that drive the page, how many splits have ended
// (data-splits) and whether a file is being read or split (data-busy).
let inflight = 0;
export const phases = {};  // milliseconds of the last open: read, split, show (data-phases)
export function working(delta) {
  inflight += delta;
  $("status").dataset.busy = String(inflight);
}
export function status(text, error = false) {
  const s = $("status");
  s.textContent = text;
  s.classList.toggle("error", error);
}
