// The private X server a recording runs on: Xvfb on a free display, which
// admits only clients holding a fresh random cookie.
#pragma once

#include "processes.h"

#include <string>

struct private_server {
   started xvfb;
   std::string display; // ":N"
   std::string cookie;  // the authority file
};

// Starts it, its cookie in `folder`: "" or why it could not.
std::string start_private_server(const std::string &folder, private_server *server);
void stop_private_server(private_server *server);
