// The notation engine under Node.js, timed as bench/NotationBench.cpp times ours:
//   node notation-bench.js PACKAGEDIR FILE.gmn RENDERS  ->  prints milliseconds per render
// A render parses, lays out, fits the page to the music and exports page 1's drawing calls.
"use strict";
const fs = require("fs");
const path = require("path");
const dir = path.resolve(process.argv[2]);
const gmn = fs.readFileSync(process.argv[3], "latin1");
const renders = Number(process.argv[4]);
const GuidoEngine = require(path.join(dir, "guidoengine"));
const GuidoModule = require(path.join(dir, "libGUIDOEngine"));
const { layout } = require(path.join(__dirname, "../tests/ui/score/guido-layout.js"));
GuidoModule().then((module) => {
  const engine = new GuidoEngine(module);
  const render = () => {
    const parser = engine.openParser();
    const ar = engine.string2AR(parser, gmn);
    engine.closeParser(parser);
    const gr = layout(engine, ar);
    engine.resizePageToMusic(gr);
    engine.abstractExport(gr, 1);
    engine.freeGR(gr);
    engine.freeAR(ar);
  };
  for (let i = 0; i < 3; ++i) render();  // warm up the JIT as our side warms its caches
  const start = process.hrtime.bigint();
  for (let i = 0; i < renders; ++i) render();
  console.log(Number(process.hrtime.bigint() - start) / 1e6 / renders);
});
