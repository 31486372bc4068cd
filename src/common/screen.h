// The display the demo was made for: the VGA mode of 320x200 pixels, seen on a
// 4:3 monitor and refreshed 70 times a second. Every size, shape and pace of
// the demo, its window, its recordings and its pictures follows from these.
#pragma once

// The frame the flame effect works on and the screen shows.
constexpr int flame_width = 320;
constexpr int flame_height = 200;

// The monitor's shape: 320x200 filled a 4:3 screen, so a pixel was 1.2 times
// as tall as wide.
constexpr int screen_aspect_width = 4;
constexpr int screen_aspect_height = 3;
constexpr double pixel_aspect =
    (double(flame_width) / flame_height) / (double(screen_aspect_width) / screen_aspect_height);

// The mode's refresh rate: one retrace, and at most one frame, every 1/70 s.
constexpr int retrace_rate = 70;
