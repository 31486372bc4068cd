// A finished recording, from the private folder to OUT, at once and whole:
// renamed (or linked, when nothing may be replaced) when both are on one file
// system; otherwise copied into a hidden partial file beside OUT,
// ".NAME.XXXXXX.part", then renamed over it, the partial file removed on every
// way out. Never twice the recording's space in one place.
#pragma once

#include <string>

// Delivers `recording` to `target` (replacing what is there only when
// `force`): "" once it is there, or the one line (without "flame-demo: ")
// that says why not and where the recording is kept instead (beside the
// private folder in $TMPDIR, so that it is not removed with it).
std::string deliver_recording(const std::string &recording, const std::string &target,
                              const std::string &as_given, bool force);

// Empty when OUT's name `name` in `folder` leaves room for the names delivery
// gives: its partial file beside OUT, and the copy kept in `kept_in` should
// delivery fail; otherwise why not, ending "cannot record into OUT: ...".
std::string names_too_long(const std::string &folder, const std::string &name,
                           const std::string &kept_in);
