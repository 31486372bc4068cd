// The demo's icon, drawn by the picture tool.
#pragma once

// Writes the icon, SIZE pixels square (16 to 512), as a PNG with transparency
// to OUT. Returns the tool's exit status.
int make_icon(const char *size, const char *out);
