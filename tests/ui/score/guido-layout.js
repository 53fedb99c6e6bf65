// What the score formats hand the notation engine, for the scripts that run the package under
// Node.js (the comparison tests and the benchmark).
"use strict";

// As ui/score/Format.h's LayoutSettings, with the engine's two newer fields 0.
const settings = {
  systemsDistance: 75, systemsDistribution: 1, systemsDistribLimit: 0.25, force: 750, spring: 1.1,
  neighborhoodSpacing: 0, optimalPageFill: 1, resizePage2Music: 1,
  proportionalRenderingForceMultiplicator: 0, checkLyricsCollisions: 0,
};

// guidoengine.js's ar2grSettings passes two arguments to the one-argument ar2gr: call the
// adapter's own binding.
function layout(engine, ar) {
  return engine.fEngine.ar2grSettings(ar, settings);
}

module.exports = { settings, layout };
