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

// As ui/score/Format.h's LayoutSettings, with the engine's two newer fields 0.
const settings = {
  systemsDistance: 75, systemsDistribution: 1, systemsDistribLimit: 0.25, force: 750, spring: 1.1,
  neighborhoodSpacing: 0, optimalPageFill: 1, resizePage2Music: 1,
  proportionalRenderingForceMultiplicator: 0, checkLyricsCollisions: 0,
};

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
    // guidoengine.js's ar2grSettings passes two arguments to the one-argument ar2gr: call the
    // adapter's own binding.
    const gr = engine.fEngine.ar2grSettings(ar, settings);
    engine.resizePageToMusic(gr);
    fs.writeFileSync(path.join(out, name + ".trace"), engine.abstractExport(gr, 1), "latin1");
    fs.writeFileSync(path.join(out, name + ".svg"), engine.gr2SVG(gr, 1, false, 0), "latin1");
    engine.freeGR(gr);
    engine.freeAR(ar);
  }
});
