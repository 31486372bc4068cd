// The large 4:3 window that replaces the library's 320x200 one. Both calls
// must hold the library's X lock.
#pragma once

// Whether the current mode can be shown scaled: the library's windowed driver
// on a true-colour screen with XRender, and allegro.cfg not asking for the
// library's own window by name.
bool can_scale_window();
// Takes over the library's window: its size, its presenter, F11 and Alt+Enter.
void open_scaled_window();
// Gives the library its window back as it was.
void close_scaled_window();
