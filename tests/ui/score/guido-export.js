// The reference exports of the notation engine under Node.js, through the package's own JS API:
//   node guido-export.js PACKAGEDIR OUTDIR FILE.gmn...
// For each text, OUTDIR/NAME.trace (abstract export of page 1) and OUTDIR/NAME.svg, laid out with
// the settings the score formats use; a text that does not parse gives NAME.error "line col msg".
"use strict";
const fs = require("fs");
const path = require("path");
const dir = path.resolve(process.argv[2]);
const out = process.argv[3];
const GuidoEngine = require(path.join(dir, "guidoengine"));
const GuidoModule = require(path.join(dir, "libGUIDOEngine"));
const { layout } = require("./guido-layout.js");

GuidoModule().then((module) => {
  const engine = new GuidoEngine(module);
  fs.mkdirSync(out, { recursive: true });
  for (const file of process.argv.slice(4)) {
    const name = path.basename(file, ".gmn");
    const parser = engine.openParser();
    const ar = engine.string2AR(parser, fs.readFileSync(file, "latin1"));
    const error = engine.parserGetErrorCode(parser);
    engine.closeParser(parser);
    if (!ar || (error && error.msg)) {
      fs.writeFileSync(path.join(out, name + ".error"), `${error.line} ${error.col} ${error.msg}`);
      continue;
    }
    const gr = layout(engine, ar);
    engine.resizePageToMusic(gr);
    fs.writeFileSync(path.join(out, name + ".trace"), engine.abstractExport(gr, 1), "latin1");
    fs.writeFileSync(path.join(out, name + ".svg"), engine.gr2SVG(gr, 1, false, 0), "latin1");
    engine.freeGR(gr);
    engine.freeAR(ar);
  }
});
