// Where the programs and pictures the front door starts are, relative to the
// program's own folder: set by the build for each copy of a front-door
// program (the build tree's, the installed one).
#pragma once

#include "front_door.h"

inline installed_places places_of_this_program() {
   const std::string here = program_folder() + "/";
   return {here + FLAME_PLACE_DEMO, here + FLAME_PLACE_PICTURES, here + FLAME_PLACE_PICTURE_TOOL,
           here + FLAME_PLACE_GRAB, FLAME_PLACE_GRAB_HELPER};
}
