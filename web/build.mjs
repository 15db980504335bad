// Bundles the page into one folder: index.html and app.js, which carries the WebAssembly module (base64),
// the worker's and the worklet's code (started from Blob URLs: Chromium loads neither from file://), and
// the npm packages. Nothing is fetched when the page runs.
//   node web/build.mjs MODULE.js OUT_DIR VERSION [BENCH_DIR]
// With BENCH_DIR, the bench build besides: the same page with the hooks of web/bench/hook.js, for the
// bench and the browser tests only.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const [moduleJs, outDir, version, benchDir] = process.argv.slice(2);
if (!moduleJs || !outDir || !version) {
  console.error("usage: node build.mjs MODULE.js OUT_DIR VERSION");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const app = join(here, "app");
const wasm = readFileSync(moduleJs.replace(/\.js$/, ".wasm"));

// "sbz-module" is the emscripten factory; "sbz-text:NAME" a bundled script as a string.
const texts = {};
const resolver = {
  name: "sbz",
  setup(build) {
    build.onResolve({ filter: /^sbz-module$/ }, () => ({ path: moduleJs }));
    build.onResolve({ filter: /^sbz-(text|wasm):/ }, (a) => ({ path: a.path, namespace: "sbz" }));
    build.onLoad({ filter: /.*/, namespace: "sbz" }, (a) => {
      if (a.path === "sbz-wasm:base64") return { contents: `export default ${JSON.stringify(wasm.toString("base64"))};`, loader: "js" };
      return { contents: `export default ${JSON.stringify(texts[a.path.slice("sbz-text:".length)])};`, loader: "js" };
    });
  },
};

async function bundle(entry) {
  const r = await esbuild.build({
    entryPoints: [entry.startsWith("/") ? entry : join(app, entry)],
    bundle: true,
    format: "iife",
    minify: true,
    write: false,
    target: ["chrome100", "firefox100", "safari15"],
    plugins: [resolver],
    logLevel: "warning",
  });
  return r.outputFiles[0].text;
}

texts.worker = await bundle("worker.js");
texts.worklet = await bundle("worklet.js");
const main = await bundle("main.js");

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, "app.js"), main);
writeFileSync(join(outDir, "index.html"), readFileSync(join(app, "index.html"), "utf8").replaceAll("@VERSION@", version));

if (benchDir) {
  mkdirSync(benchDir, { recursive: true });
  writeFileSync(join(benchDir, "app.js"), await bundle(join(here, "bench", "page.js")));
  writeFileSync(join(benchDir, "index.html"), readFileSync(join(app, "index.html"), "utf8").replaceAll("@VERSION@", version));
}
