// What the loader and its modules would load lazily, loaded before the system
// call filter goes on: once it is on, nothing new can be mapped as code, and a
// decoder that reaches for a module then is stopped. Called in the child.
#pragma once

// Every module of the loader, the shared MIME database it tells kinds by, the C library's
// character-set converters that text chunks and XML encodings need (gconv modules), and the fonts,
// their configuration and caches that an SVG's text is drawn with.
void preload_lazy_parts();
