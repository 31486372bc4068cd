// The limits of a recording, written here only: the demo checks its request
// against them, and the build writes them into the launcher, which checks the
// user's options before anything starts (cmake/record_limits.cmake reads the
// lines below, one constant a line).
#pragma once

constexpr int default_recording_seconds = 6;
constexpr int shortest_recording_seconds = 1;
constexpr int longest_recording_seconds = 3600;

// 4:3 sizes, for every format: from the picture's own width to four times it.
// At 1280x960 the GIF writer already takes most of a core.
constexpr int smallest_recording_width = 320;
constexpr int largest_recording_width = 1280;

// 16:9 sizes, for the video formats only, by their height (1280x720,
// 1920x1080, 3840x2160): the 4:3 picture fills the height, between black bars.
constexpr int wide_aspect_width = 16;
constexpr int wide_aspect_height = 9;
constexpr int wide_video_heights[] = {720, 1080, 2160};

// The largest a WebP file can be: its header counts the bytes after its first
// eight in 32 bits, and libwebp reads no chunk longer than 2^32 - 10 bytes.
constexpr unsigned long long largest_webp_bytes = 0xffffffffULL - 1;
