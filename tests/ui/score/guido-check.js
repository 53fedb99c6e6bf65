// Parses and lays out every .gmn file of the folders given in the notation engine of GUIDODIR:
//   node guido-check.js GUIDODIR FOLDER...
// Each text must parse (no parser error) and lay out (a graphic score and a drawing of page 1); an
// engine abort counts as a failure. Prints one line per failure and a summary; exit 1 on failures.
"use strict";
const fs = require("fs");
const path = require("path");
const dir = path.resolve(process.argv[2]);
const GuidoEngine = require(path.join(dir, "guidoengine"));
const GuidoModule = require(path.join(dir, "libGUIDOEngine"));

GuidoModule().then((module) => {
  const engine = new GuidoEngine(module);
  let checked = 0;
  const failures = [];
  for (const folder of process.argv.slice(3)) {
    for (const name of fs.readdirSync(folder).filter((n) => n.endsWith(".gmn")).sort()) {
      const file = path.join(folder, name);
      const gmn = fs.readFileSync(file, "latin1");
      ++checked;
      try {
        const parser = engine.openParser();
        const ar = engine.string2AR(parser, gmn);
        const error = engine.parserGetErrorCode(parser);
        engine.closeParser(parser);
        if (!ar || (error && error.msg)) {
          failures.push(`${file}: parse error line ${error.line} col ${error.col}: ${error.msg}`);
          continue;
        }
        const gr = engine.ar2gr(ar);
        if (!gr) {
          failures.push(`${file}: no layout`);
          engine.freeAR(ar);
          continue;
        }
        const svg = engine.gr2SVG(gr, 1, false, 0);
        if (!svg || svg.indexOf("<svg") < 0) failures.push(`${file}: no drawing`);
        engine.freeGR(gr);
        engine.freeAR(ar);
      } catch (e) {
        failures.push(`${file}: engine failure: ${e}`);
      }
    }
  }
  for (const f of failures) console.log("FAIL " + f);
  console.log(`checked ${checked} texts, ${failures.length} failed`);
  process.exit(failures.length ? 1 : 0);
});
