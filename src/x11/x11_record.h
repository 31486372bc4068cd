// Recording the demo into an animated GIF: every second frame exactly as it
// is presented (the 8-bit screen and its palette), at the demo's own pace.
// The demo takes no arguments; the launcher asks for a recording through the
// environment:
//   FLAME_DEMO_RECORD          the GIF to write (complete, or not at all)
//   FLAME_DEMO_RECORD_SECONDS  its length, a whole number of seconds (6)
//   FLAME_DEMO_RECORD_SIZE     its 4:3 size, WIDTHxHEIGHT (320x240)
// The GIF is written as PATH.part by a thread of its own and renamed to PATH
// once it is complete.
#pragma once

// The widest recording: at 1280x960 the writer already takes about 70 % of a
// core to keep up with 35 frames a second (and writes 10 MB a second).
constexpr int largest_recording_width = 1280;

// Before allegro_init, with the stop signals held: reads the request, opens
// the file and starts the writer. A bad request prints one line and exits
// with status 1.
void prepare_recording();
// At every present the demo makes (the demo's thread, under the X lock).
void record_present();
// At every retrace: the frame presented since the last one is complete.
void record_retrace();
// True once the recording has its length: the demo then ends as on Esc.
bool recording_done();
// On leaving the mode: writes what is still queued and the end, and renames
// the file into place (or removes it when nothing was recorded).
void finish_recording();
