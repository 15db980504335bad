// How bands and numbers look wherever they are shown.
const colours = ["#2f5fd0", "#d0602f", "#2f9d57", "#9b3fc4", "#c4a13f", "#3fb3c4", "#c43f7a", "#6b7a2f", "#7a4b2f"];
export const colour = (b) => colours[b % colours.length];

export const db = (v) => (v > 0 ? (20 * Math.log10(v)).toFixed(1) : "-inf");

export function fmt(hz) { return Number(hz.toPrecision(6)).toString(); }

export function niceStep(x) {
  const e = Math.pow(10, Math.floor(Math.log10(x || 1)));
  return [1, 2, 5, 10].map((k) => k * e).find((v) => v >= x) || e;
}
