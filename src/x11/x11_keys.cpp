#include "x11_keys.h"
#include "x11_fullscreen.h"

#include <allegro.h>

#include <atomic>
#include <initializer_list>

namespace {

// One key the loop asks about. `down` follows the handler's events; a press
// is fresh when the key was up, so a held key's repeats (the handler tells
// each as a press, with no release between) add nothing.
// `pressed` is set by the handler (the library's input thread, when it runs
// one) and taken by the loop.
struct watched_key {
   int code;
   bool down;
   std::atomic<bool> pressed;
};

watched_key esc_key{KEY_ESC, false, {false}};
watched_key space_key{KEY_SPACE, false, {false}};

void note(watched_key &k, bool down) {
   if (down && !k.down)
      k.pressed = true;
   k.down = down;
}

// The library's low-level callback: the scancode, with bit 7 set on a release.
void note_key(int scancode) {
   const bool down = !(scancode & 0x80);
   const int code = scancode & 0x7F;
   if (code == esc_key.code)
      note(esc_key, down);
   else if (code == space_key.code)
      note(space_key, down);
   note_fullscreen_keys(scancode);
}

// The press is taken whether or not the key is still held, so a press seen
// held on this frame is not counted again on the next.
bool held_or_pressed(watched_key &k) {
   const bool pressed = k.pressed.exchange(false);
   return key[k.code] || pressed;
}

} // namespace

void watch_keys() {
   for (watched_key *k : {&esc_key, &space_key}) {
      k->down = false;
      k->pressed = false;
   }
   keyboard_lowlevel_callback = note_key;
}

void stop_watching_keys() { keyboard_lowlevel_callback = nullptr; }

bool esc_pressed() { return held_or_pressed(esc_key); }

bool space_pressed() { return held_or_pressed(space_key); }
