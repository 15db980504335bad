// The WebAssembly module from its bytes, on any thread: the page, its worker and its worklet each make
// their own instance. Asynchronously: Chromium refuses a synchronous one of this size on the page's thread.
import SubbandizerWasm from "sbz-module";

export function instantiate(compiled) {
  return SubbandizerWasm({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
  });
}

// Arrays inside the module's memory; views are taken anew after every call that may grow it.
export class Heap {
  constructor(m) {
    this.m = m;
    this.blocks = [];
  }
  alloc(bytes) {
    const p = this.m._malloc(Math.max(8, bytes)) >>> 0;  // addresses above 2 GiB come back negative
    if (!p) throw new Error("the page ran out of memory");
    this.blocks.push(p);
    return p;
  }
  f32(p, n) { return new Float32Array(this.m.HEAPU8.buffer, p, n); }
  f64(p, n) { return new Float64Array(this.m.HEAPU8.buffer, p, n); }
  string(text) {
    const n = this.m.lengthBytesUTF8(text) + 1;
    const p = this.alloc(n);
    this.m.stringToUTF8(text, p, n);
    return p;
  }
  pointers(list) {
    const p = this.alloc(4 * list.length);
    new Uint32Array(this.m.HEAPU8.buffer, p, list.length).set(list);
    return p;
  }
  free() {
    for (const p of this.blocks) this.m._free(p);
    this.blocks = [];
  }
}
