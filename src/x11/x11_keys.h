// Esc and Space as the frame loop reads them: held now, or pressed since the
// last look. The library's key array only tells whether a key is down when it
// is read, once a frame, and here its handler reads the X events once a frame
// too; a press and release that both come between two reads (a script's key,
// a quick tap on a slow machine) would leave no trace in it.
#pragma once

// Once the keyboard is installed: the library's keyboard handler tells every
// press and release here as it comes (F11 and Alt+Enter go on to
// x11_fullscreen.h). Until stop_watching_keys, before the library closes.
void watch_keys();
void stop_watching_keys();
// Esc held, or pressed since the last call.
bool esc_pressed();
// Space held, or pressed since the last call: a tap feeds one frame.
bool space_pressed();
