// A recording is never lost and nothing of it is left behind: stopped by any
// signal at any moment (as it starts, while it records, while the finished
// file is delivered), killed with SIGKILL, or delivered onto a full disk, the
// user has afterwards either the complete OUT or, when OUT could not be
// written, the complete recording where the one line says; no process of the
// run, nothing in its TMPDIR, and nothing else beside OUT.
#include "record/record_estimate.h"
#include "support/demo_run.h"
#include "support/recordings.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

USE_PRIVATE_XVFB();

namespace {

// ---- Folders on file systems of their own ---------------------------------------

dev_t device_of(const std::string &path) {
   struct stat st;
   return stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// A tmpfs of `size` (as mount -o size= takes it) mounted on a fresh folder
// while it lives; `why_not` when it cannot be (mounting needs root).
struct small_disk {
   explicit small_disk(const char *size) {
      if (geteuid() != 0) {
         why_not = "mounting a small tmpfs needs root";
         return;
      }
      if (mount("tmpfs", folder.path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) !=
          0)
         why_not = std::string("mount -t tmpfs failed: ") + strerror(errno);
      mounted = why_not.empty();
   }
   ~small_disk() {
      if (mounted)
         umount2(folder.path.c_str(), MNT_DETACH);
   }
   scratch_dir folder;
   bool mounted = false;
   std::string why_not;
};

// Everything in `dir` but `out`, a line each.
std::string others_in(const std::string &dir, const std::string &out) {
   return shell("cd " + in_quotes(dir) + " && ls -A | grep -v -x -e " + in_quotes(out));
}

// A video made in chunks holds them and the file they are joined into at
// once: a length whose file alone would fit, but not twice over, is refused
// before it starts, and the longest said to fit has room for both.
TEST(SmallDisk, AVideoHasRoomForItsChunksAndTheirJoin) {
   small_disk disk("24m");
   if (!disk.why_not.empty())
      GTEST_SKIP() << disk.why_not;
   struct statvfs room;
   ASSERT_EQ(statvfs(disk.folder.path.c_str(), &room), 0);
   const uint64_t free_bytes = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
   for (const record_format format : {record_format::mp4, record_format::webm}) {
      int alone = longest_recording_within(format, 640, 480, free_bytes);
      ASSERT_GT(alone, 0);
      const uint64_t file = record_needs_bytes(format, 640, 480, alone);
      ASSERT_GT(2 * file, free_bytes) << "the disk is too large for the case";
      const std::string why = recording_does_not_fit(format, 640, 480, alone, disk.folder.path);
      EXPECT_NE(why.find("twice that while its chunks are joined"), std::string::npos) << why;
      const int longest = longest_recording_within(format, 640, 480, free_bytes / 2);
      EXPECT_NE(why.find("; " + std::to_string(longest) + " s would fit"), std::string::npos)
          << why;
      EXPECT_EQ(recording_does_not_fit(format, 640, 480, longest, disk.folder.path), "");
   }
}

// ---- Signals --------------------------------------------------------------------

enum class moment { start, recording, delivery };

struct signal_case {
   const char *name;
   int signal;
   bool whole_group; // as a terminal sends Ctrl+C and Ctrl+\ .
   moment when;
};

void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

class Signalled : public testing::TestWithParam<signal_case> {};

TEST_P(Signalled, LeavesACompleteRecordingOrNoneAndNothingElse) {
   const signal_case &c = GetParam();
   scratch_dir logs, tmp;
   // Delivery copies only from one file system to another: OUT's folder is
   // a tmpfs of its own (as root), or TMPDIR is in /dev/shm.
   small_disk disk("64m");
   scratch_dir plain;
   std::string user = plain.path, temporary = tmp.path;
   std::unique_ptr<scratch_dir> shm;
   if (c.when == moment::delivery) {
      if (disk.mounted) {
         user = disk.folder.path;
      } else {
         char name[] = "/dev/shm/flame-test-XXXXXX";
         if (!mkdtemp(name) || device_of(name) == device_of(user))
            GTEST_SKIP() << disk.why_not << ", and /dev/shm is not a file system of its own";
         temporary = name;
      }
   }
   // Long enough not to end before the signal, short when it waits for the end;
   // for the delivery, large enough that its copy lasts a moment to be caught
   // (recorded faster than real time, a small GIF is copied in a millisecond).
   std::vector<std::string> args{"--record", "fire.gif", "--seconds",
                                 c.when == moment::delivery ? "3" : "20"};
   if (c.when == moment::delivery)
      args.insert(args.end(), {"--size", "1280x960"});
   const started_command l = launch(args, user, temporary, logs.file("output"));
   // The moment: anything in TMPDIR; the recording grown; anything new beside OUT.
   const std::string grown =
       "find " + in_quotes(temporary) + " -name '*.part' -size +100k 2>/dev/null";
   const std::string anything = "ls -A " + in_quotes(c.when == moment::delivery ? user : temporary);
   const double deadline = now() + 90;
   bool ended_first = false;
   for (;; sleep_s(c.when == moment::delivery ? 0 : 0.005)) {
      const std::string seen = shell(c.when == moment::recording ? grown : anything);
      if (!seen.empty())
         break;
      if (waitpid(l.pid, nullptr, WNOHANG) != 0) {
         ended_first = true;
         break;
      }
      ASSERT_LT(now(), deadline) << "the moment never came: " << l.output();
   }
   ASSERT_FALSE(ended_first) << l.output();
   kill(c.whole_group ? -l.pid : l.pid, c.signal);
   const exit_result r = wait_for_end(l);
   // What is left is cleared within a few seconds, also after SIGKILL: the
   // private folder, the processes and any partial copy beside OUT.
   const bool cleared = eventually(
       [&] {
          return shell("ls -A " + in_quotes(temporary)).empty() &&
                 processes_naming(temporary).empty() && others_in(user, "fire.gif").empty();
       },
       5);
   EXPECT_TRUE(cleared) << "left in TMPDIR:\n"
                        << shell("ls -A " + in_quotes(temporary)) << "left running:\n"
                        << listed(processes_naming(temporary));
   EXPECT_EQ(others_in(user, "fire.gif"), "") << "beside OUT";
   const bool delivered = access((user + "/fire.gif").c_str(), F_OK) == 0;
   if (delivered) {
      EXPECT_TRUE(walk_gif(user + "/fire.gif").complete) << "OUT is cut short";
   }
   if (delivered && c.signal != SIGKILL) {
      EXPECT_TRUE(r.exited && r.status == 0) << "status " << r.status << ", signal " << r.signal;
      EXPECT_EQ(l.output(), "Wrote fire.gif\n");
   } else if (c.signal != SIGKILL) {
      EXPECT_EQ(r.signal, c.signal) << l.output();
   }
   if (c.signal == SIGKILL) {
      // On a busy machine a small copy may end, and the launcher with it,
      // between the look beside OUT and the signal: then OUT is complete.
      const bool ended_before_the_signal = r.exited && r.status == 0 && delivered;
      EXPECT_TRUE(r.signal == SIGKILL || ended_before_the_signal)
          << "status " << r.status << ", signal " << r.signal << ": " << l.output();
   } else if (c.when != moment::start) {
      EXPECT_TRUE(delivered) << l.output();
   }
   if (temporary != tmp.path)
      rmdir(temporary.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Signalled,
    testing::Values(signal_case{"CtrlCAtStart", SIGINT, true, moment::start},
                    signal_case{"SigkillAtStart", SIGKILL, false, moment::start},
                    signal_case{"CtrlC", SIGINT, true, moment::recording},
                    signal_case{"CtrlBackslash", SIGQUIT, true, moment::recording},
                    signal_case{"Sigterm", SIGTERM, false, moment::recording},
                    signal_case{"Sighup", SIGHUP, false, moment::recording},
                    signal_case{"Sigkill", SIGKILL, false, moment::recording},
                    signal_case{"CtrlCInDelivery", SIGINT, true, moment::delivery},
                    signal_case{"SigtermInDelivery", SIGTERM, false, moment::delivery},
                    signal_case{"SigkillInDelivery", SIGKILL, false, moment::delivery}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A full disk at OUT ---------------------------------------------------------

struct full_case {
   const char *name;
   const char *old_out; // OUT's bytes before, when it exists
};

void PrintTo(const full_case &c, std::ostream *os) { *os << c.name; }

class FullDisk : public testing::TestWithParam<full_case> {};

// Six seconds of GIF (about 8 MB) onto a 4 MB disk: the recording is kept
// whole in TMPDIR, named in the one line, and OUT's folder is as it was.
TEST_P(FullDisk, KeepsTheWholeRecordingAndNamesItInOneLine) {
   const full_case &c = GetParam();
   small_disk disk("4m");
   if (!disk.mounted)
      GTEST_SKIP() << disk.why_not;
   scratch_dir logs, temporary;
   const std::string out = disk.folder.file("fire.gif");
   std::vector<std::string> args = {"--record", out};
   if (c.old_out) {
      shell("printf '%s' " + in_quotes(c.old_out) + " > " + in_quotes(out));
      args.push_back("--force");
   }
   const started_command l = launch(args, logs.path, temporary.path, logs.file("output"));
   const exit_result r = wait_for_end(l, 90);
   const std::string said = l.output();
   EXPECT_TRUE(r.exited && r.status == 1) << "status " << r.status << ": " << said;
   const std::string start = "flame-demo: cannot write \"" + out +
                             "\": No space left on device; the recording is kept in \"";
   ASSERT_EQ(said.rfind(start, 0), 0u) << said;
   ASSERT_EQ(said.substr(said.size() - 2), "\"\n") << said;
   const std::string kept = said.substr(start.size(), said.size() - start.size() - 2);
   EXPECT_EQ(kept.rfind(temporary.path + "/", 0), 0u) << kept;
   const gif_structure g = walk_gif(kept);
   EXPECT_TRUE(g.complete) << kept;
   EXPECT_GE(g.delays.size(), 6u * 35 - 10);
   EXPECT_EQ(shell("ls -A " + in_quotes(temporary.path)), kept.substr(kept.rfind('/') + 1) + "\n");
   EXPECT_EQ(listed(processes_naming(temporary.path)), "") << "left running";
   EXPECT_EQ(shell("ls -A " + in_quotes(disk.folder.path)), c.old_out ? "fire.gif\n" : "");
   if (c.old_out) {
      EXPECT_EQ(read_whole(out), c.old_out) << "the old OUT was not kept";
   }
}

INSTANTIATE_TEST_SUITE_P(Outs, FullDisk,
                         testing::Values(full_case{"NewOut", nullptr},
                                         full_case{"ForcedOverAnOldOne", "GIF89a mine"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
