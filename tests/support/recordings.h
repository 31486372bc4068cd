// Recordings made by the build's launcher (flame-demo --record) and what the
// tests look for afterwards: its processes, and a GIF's structure walked from
// its bytes.
#pragma once

#include "support/demo_run.h"

#include <cstdint>
#include <string>
#include <vector>

// The build's launcher, as ./record starts it.
constexpr const char *launcher = FLAME_PICTURES_DIR "/flame-demo-launcher";

inline std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

// The build's launcher with `args`, in `cwd`, in a process group of its own
// (as a terminal starts a command), with the TMPDIR given and `environment`
// added; its two output streams go to `output_path`.
started_command launch(const std::vector<std::string> &args, const std::string &cwd,
                       const std::string &tmpdir, const std::string &output_path,
                       const std::vector<std::string> &environment = {});
exit_result wait_for_end(const started_command &l, double seconds = 60);

// Processes whose command line or environment names `path` (the private
// TMPDIR a run was given): its X server, its demo, the launcher itself.
std::vector<std::string> processes_naming(const std::string &path);
// The items, a line each.
std::string listed(const std::vector<std::string> &items);

struct gif_structure {
   bool complete = false; // every block well formed, ending in the trailer
   int width = 0, height = 0;
   std::vector<uint8_t> global_table; // RGB triples
   int loops = -1;                    // the NETSCAPE2.0 loop count; 0 is for ever
   std::vector<int> delays;           // hundredths of a second, one per image
};

gif_structure walk_gif(const std::string &path);
