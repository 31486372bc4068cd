// The recording's capture point in the platform layer: the recorder itself
// (record/recorder.h) knows nothing of X.
#pragma once

#include "record/recorder.h"

// At every present the demo makes (the demo's thread, under the X lock):
// copies the screen as the window shows it, and its palette, for the recorder.
void record_present();
