// Which way of scaling costs the machine less, measured on the machine: where
// both the X server and the demo can scale the picture, the first seconds are
// presented both ways in turn while the CPU time of the demo and of the X
// server is counted, and the cheaper way stays. On a software X server (Xvfb)
// the demo's own scaling is the cheaper; on one whose XRender runs on a GPU
// the server's. Only where the server runs on this machine and its CPU time
// can be read; elsewhere the server scales.
#pragma once

#include <X11/Xlib.h>

// Whether the trial can be made: the X server's process is known and readable.
bool begin_scaling_trial(Display *display);
// After each present of the trial: whether the next frame is scaled by the
// demo. Once the trial is over, `over` is set and the answer is the choice.
bool next_frame_scaled_by_the_demo(bool *over);
