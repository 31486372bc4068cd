// Recording the demo: every second frame exactly as it is presented (the 8-bit
// screen and its palette), on a clock of the recording's own (70 retraces a
// second of the recording, as fast as the writer takes them), into a GIF, a WebP or a
// video by the output's extension (record_request.h has the request). The
// file is written as PATH.part by a thread of its own and renamed to PATH once
// it is complete. The platform layer hands over the frames.
#pragma once

struct demo_request;
struct recorded_frame;

// Before allegro_init, with the stop signals held: when the request asks for
// a recording, opens the file and starts the writer. A request that cannot
// be recorded prints one line and exits with status 1. (The launcher has
// checked that it fits on the disk before it started anything.)
void prepare_recording(const demo_request &request);
// At a present (the demo's thread): the frame to copy the screen and its
// palette into, or null when this present is not recorded.
recorded_frame *frame_to_record();
// While recording, the platform layer's retrace waits for no display: the
// recorder's clock sets the pace instead (record_retrace).
bool recording_keeps_its_own_clock();
// At every retrace: the frame presented since the last one is complete, and
// the clock moves one retrace on. Waits while the writer has no room for the
// next recorded frame, unless `stopped` (the demo asked to end) says true.
void record_retrace(bool (*stopped)());
// True once the recording has its length, or has failed: the demo then ends
// as on Esc.
bool recording_done();
// On leaving the mode: writes what is still queued and the end, and renames
// the file into place (or removes it when nothing was recorded). A recording
// that failed says why in one line and ends the process with status 1.
void finish_recording();
