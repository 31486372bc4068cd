// The front door's story: the pictures made, the private X server of a
// recording, the demo run in its folder with its request, the recording
// delivered, and nothing left behind however it ends.
#pragma once

#include "request.h"

#include <string>

// Where the programs and pictures it starts are.
struct installed_places {
   std::string demo, pictures, picture_tool, grab, grab_helper;
};

// The folder of the running program, for places relative to it.
std::string program_folder();

// Runs the request; returns the exit status (or ends by the signal that ended
// the demo or the front door).
int run_front_door(const launch_request &request, const installed_places &places);

// A line on standard error that starts "flame-demo: ".
void say(const std::string &line);
