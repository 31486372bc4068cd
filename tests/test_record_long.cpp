// Long recordings: what they cost and show while they run. The memory of a
// long WebP stays flat, a recording that cannot fit is refused at once and
// names the longest that would, and on a terminal one line says how far it
// is, updated in place and erased at the end (nothing on a pipe).
#include "record/record_estimate.h"
#include "support/demo_run.h"
#include "support/xvfb.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <dirent.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

USE_PRIVATE_XVFB();

namespace {

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

struct long_recording : testing::Test {
   // The launcher with `args`, in the user's folder, with a TMPDIR of its own.
   started_command launch(const std::vector<std::string> &args) {
      std::vector<std::string> argv{FLAME_LAUNCHER};
      argv.insert(argv.end(), args.begin(), args.end());
      return start_command(argv, user.path, logs.file("output"), {"TMPDIR=" + temporary.path});
   }

   // The demo's process id once it runs (its environment names our TMPDIR), or -1.
   pid_t demo_process() const {
      pid_t found = -1;
      DIR *proc = opendir("/proc");
      while (dirent *e = readdir(proc)) {
         const std::string base = std::string("/proc/") + e->d_name;
         const std::string cmdline = read_whole(base + "/cmdline");
         const std::string program = cmdline.substr(0, cmdline.find('\0'));
         if (program.size() >= 11 && program.compare(program.size() - 11, 11, "/flame-demo") == 0 &&
             read_whole(base + "/environ").find(temporary.path) != std::string::npos)
            found = atoi(e->d_name);
      }
      closedir(proc);
      return found;
   }

   // Its peak memory so far (VmHWM), in kB; 0 once it is gone.
   static long peak_kb(pid_t pid) {
      const std::string status = read_whole("/proc/" + std::to_string(pid) + "/status");
      const size_t at = status.find("VmHWM:");
      return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
   }

   scratch_dir user, temporary, logs;
};

// 50 minutes at 320x240 (longer than the machine takes for 25 seconds, however
// fast), stopped after 25 seconds: the demo's peak memory then is what it was
// five seconds in. (Holding every frame until the end,
// as libwebp's animation encoder does, it grows by most of a megabyte a
// second, by half or more within these twenty seconds.)
TEST_F(long_recording, WebPMemoryStaysFlat) {
   const started_command l = launch({"--record", "fire.webp", "--seconds", "3000"});
   pid_t demo = -1;
   double started = 0;
   long early = 0, later = 0;
   const exit_result r = wait_for_command(l.pid, 120, [&] {
      if (demo < 0) {
         demo = demo_process();
         started = now();
         return;
      }
      if (early == 0 && now() > started + 5)
         early = peak_kb(demo);
      if (later == 0 && now() > started + 25) {
         later = peak_kb(demo);
         kill(l.pid, SIGTERM);
      }
   });
   // Stopped, the recording is kept and delivered: a success.
   EXPECT_TRUE(r.exited && r.status == 0) << l.output();
   ASSERT_GT(early, 0) << "the recording never ran five seconds: " << l.output();
   ASSERT_GT(later, 0) << l.output();
   EXPECT_LT(static_cast<double>(later) / static_cast<double>(early), 1.25)
       << "peak " << early << " kB at 5 s, " << later << " kB at 25 s";
   EXPECT_EQ(shell("cd " + in_quotes(user.path) + " && ls -A"), "fire.webp\n");
   EXPECT_EQ(shell("webpinfo -quiet " + in_quotes(user.file("fire.webp")) + " 2>&1"), "");
}

// What cannot fit is refused before anything starts, in one line that names
// the longest recording that would; that one is accepted.
TEST_F(long_recording, WhatCannotFitIsRefusedAtOnce) {
   const double started = now();
   const started_command l =
       launch({"--record", "fire.webp", "--seconds", "3600", "--size", "1280x960"});
   const exit_result r = wait_for_command(l.pid, 60);
   EXPECT_LT(now() - started, 15) << "refused only after recording";
   EXPECT_TRUE(r.exited && r.status == 1) << l.output();
   const std::string said = l.output();
   std::smatch m;
   ASSERT_TRUE(std::regex_match(said, m,
                                std::regex("flame-demo: cannot record into \"fire\\.webp\": "
                                           "3600 s at 1280x960 would need up to [0-9.]+ GB, more "
                                           "than a WebP file can hold \\(4.3 GB\\); ([0-9]+) s "
                                           "would fit\n")))
       << said;
   const int longest = std::stoi(m[1]);
   EXPECT_GT(longest, 600);
   EXPECT_EQ(recording_does_not_fit(record_format::webp, 1280, 960, longest, user.path), "");
   EXPECT_NE(recording_does_not_fit(record_format::webp, 1280, 960, longest + 1, user.path), "");
   EXPECT_EQ(shell("ls -A " + in_quotes(user.path)), "");
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), "") << "left in TMPDIR";
}

// The estimate grows with the length and the size, and the longest that
// fits in what one recording needs is that recording.
TEST(RecordingEstimate, LongestWithinWhatOneNeedsIsThatOne) {
   for (record_format format :
        {record_format::gif, record_format::webp, record_format::mp4, record_format::webm})
      for (int seconds : {1, 6, 60, 3600}) {
         const uint64_t needs = record_needs_bytes(format, 640, 480, seconds);
         EXPECT_GT(needs, record_needs_bytes(format, 320, 240, seconds));
         EXPECT_LT(needs, record_needs_bytes(format, 640, 480, seconds + 1));
         EXPECT_EQ(longest_recording_within(format, 640, 480, needs), seconds);
      }
   EXPECT_EQ(longest_recording_within(record_format::gif, 1280, 960, 1000), 0);
}

// On a terminal (script runs it on a pseudo-terminal): the line more than
// three times in four seconds, each further on, then erased, and only the
// launcher's "Wrote" stays. On a pipe: that one line only.
struct progress_case {
   const char *name;
   bool terminal;
};

void PrintTo(const progress_case &c, std::ostream *os) { *os << c.name; }

class Progress : public long_recording, public testing::WithParamInterface<progress_case> {};

TEST_P(Progress, ShowsOnATerminalOnly) {
   const std::string command = "TMPDIR=" + in_quotes(temporary.path) + " " + FLAME_LAUNCHER +
                               " --record fire.gif --seconds 4";
   const std::vector<std::string> argv =
       GetParam().terminal
           ? std::vector<std::string>{"/usr/bin/script", "-qfec", command, "/dev/null"}
           : std::vector<std::string>{"/bin/sh", "-c", command + " 2>&1 | cat"};
   const started_command l = start_command(argv, user.path, logs.file("output"));
   const exit_result r = wait_for_command(l.pid, 60);
   const std::string said = l.output();
   ASSERT_TRUE(r.exited && r.status == 0) << said;
   if (!GetParam().terminal) {
      EXPECT_EQ(said, "Wrote fire.gif\n");
      return;
   }
   // What the terminal was sent, in the pieces each carriage return starts.
   std::vector<std::string> pieces;
   for (size_t at = 0; at <= said.size();) {
      const size_t end = std::min(said.find('\r', at), said.size());
      pieces.push_back(said.substr(at, end - at));
      at = end + 1;
   }
   // Named as the user named it, not by the private folder's file.
   // After the first, each says the time the rest will take; the size once
   // the file has bytes: never "0 kB".
   const std::regex progress("recording fire\\.gif: ([0-9]+\\.[0-9]) of 4 s(, [0-9]+ s left)?"
                             "(, [1-9][0-9.]* (bytes|[kMG]B))?; Ctrl\\+C ends it early and keeps "
                             "what is recorded *");
   int shown = 0;
   double last = -1;
   size_t i = 0;
   for (; i < pieces.size(); i++) {
      std::smatch m;
      if (pieces[i].empty())
         continue;
      if (!std::regex_match(pieces[i], m, progress))
         break;
      EXPECT_EQ(m[2].matched, shown > 0) << pieces[i];
      shown++;
      EXPECT_GT(std::stod(m[1]), last) << pieces[i];
      last = std::stod(m[1]);
   }
   EXPECT_GE(shown, 3) << said;
   ASSERT_LT(i + 1, pieces.size()) << said;
   EXPECT_EQ(pieces[i].find_first_not_of(' '), std::string::npos) << "not erased: " << said;
   EXPECT_GE(pieces[i].size(), pieces[i - 1].size()) << "not all erased: " << said;
   std::string rest;
   for (size_t j = i + 1; j < pieces.size(); j++)
      rest += pieces[j];
   EXPECT_EQ(rest, "Wrote fire.gif\n") << said;
}

INSTANTIATE_TEST_SUITE_P(Outputs, Progress,
                         testing::Values(progress_case{"Terminal", true},
                                         progress_case{"Pipe", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
