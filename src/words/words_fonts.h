// The desktop's fonts, started without chatter.
#pragma once

#include <string>

// Starts fontconfig, the font system Pango draws with, with its messages
// kept off standard error: a user whose font cache cannot be written (a new
// account, a read-only home) still gets the fonts, scanned afresh, and no
// warning about it. Empty on success, else why there are no fonts to draw
// with, as one sentence.
std::string start_fonts();
