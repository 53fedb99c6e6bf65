// The screen's dots per inch and the scaling of sizes given at 96 dpi. One process value: 96
// until the desktop layer reads the display's setting; no display is opened to find it.
#pragma once

namespace TQ {

/// The screen's horizontal dots per inch. Any thread.
int getScreenDpi();
/// Sets the process value (the desktop layer once it knows the display's; tests). Values below
/// 1 are ignored.
void setScreenDpi(int dpi);
/// n x dpi / 96, rounded half away from zero.
int scaleToDpi(int n);
/// (int)(dpi x x / 96 + 0.5).
int scaleToDpiRounded(float x);

}  // namespace TQ
