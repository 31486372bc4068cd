// The flame effect: the fire palette and the two per-frame operations on the
// flame buffers, plus the process-wide state they share with the demo shell.
#pragma once

#include "common/screen.h"

#include <allegro.h>

#include <cstdint>

// Every bitmap below has at least the frame size flame_width x flame_height.

// Slot 0 is "test.pcx", slot 1 the blank buffer made at start-up.
extern BITMAP *flame_buffers[2];
// Which buffer the next burn step reads and which it writes: always 0 and 1.
extern int32_t source_index;
extern int32_t target_index;
// Read-only pictures fed into the fire: "rand1.pcx", "dapt.pcx", "test.pcx".
extern BITMAP *ignition_images[3];
// Palette argument of the picture loads, then the fire palette.
extern PALETTE flame_palette;

// Writes the fire ramp into r, g and b of all 256 entries of flame_palette.
void build_flame_palette();
// Advances the fire one frame, waits for the retrace and shows it.
void burn_step();
// Adds half of a random ignition picture, once or twice, into the source buffer.
void ignite();

// The gentle fire, for viewers prone to photosensitive seizures: instead of
// a random picture stamped at once about nine times a second (which turns a
// third of the screen white and dark again several times a second), every
// frame holds all three pictures at a share of their heat that changes
// slowly. The burn is the same; no part of the screen swings between dark
// and bright more than about once a second.
// Holds the source buffer at this frame's shares, raised while Space is held.
void feed_gently(bool space_held);
// Burns and feeds `frames` frames (an even number) without showing them, so
// that the first present is already the gentle fire, not the full picture
// burning down into it.
void warm_gently(int frames);
