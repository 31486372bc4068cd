// The desktop's settings as the X session publishes them (XSETTINGS: the
// owner of the _XSETTINGS_S<screen> selection keeps them in a property of its
// window), read for the one the demo honours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when the display's XSETTINGS manager says Gtk/EnableAnimations is 0
// (GNOME, MATE, Xfce and KDE's GTK settings publish it; xsettingsd serves it
// anywhere); false without a display, a manager or the setting.
bool desktop_reduces_animations();

// The integer setting `name` in the bytes of an _XSETTINGS_SETTINGS
// property: true with it in `value`; false when the bytes do not hold it or
// are not well formed (they come from another program).
bool xsettings_integer(const std::vector<uint8_t> &bytes, const std::string &name, int32_t *value);
