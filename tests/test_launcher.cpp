// The command's usage errors: an unknown option, an image together with words,
// words not quoted, two images, --text without words. Each says in its first
// line what was wrong, ends with its status and starts no demo; --version and
// the missing display; the usage as the README and the manual page show it.
#include "support/demo_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What --help prints: every usage error ends with it.
std::string usage() { return shell("'" FLAME_LAUNCHER "' --help"); }

struct usage_case {
   const char *name;
   std::vector<std::string> args;
   std::string output; // standard error, all of it
   int status;
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

// The first line says what was wrong; the usage follows (an empty `output`
// line is the usage alone).
const usage_case usage_cases[] = {
    {"UnknownOption", {"--bogus"}, "flame-demo: unknown option \"--bogus\"\n", 2},
    {"UnknownShortOption", {"-x", "logo.png"}, "flame-demo: unknown option \"-x\"\n", 2},
    {"ImageAndWords", {"logo.png", "--text", "HI"}, "flame-demo: an image or words, not both\n", 2},
    {"WordsNotQuoted",
     {"--text", "HELLO", "WORLD"},
     "flame-demo: --text takes one argument; put the words in quotes: --text \"HELLO WORLD\"\n",
     2},
    {"WordsTwice",
     {"--text", "HI", "--text", "HO"},
     "flame-demo: --text is given twice; give the words once, in quotes\n",
     2},
    {"TwoImages", {"a.png", "b.png"}, "flame-demo: one image at a time, got 2\n", 2},
    {"ThreeImagesAfterDashes",
     {"--", "a.png", "b.png", "logo.png"},
     "flame-demo: one image at a time, got 3\n",
     2},
    {"SecondsWithoutRecord",
     {"--seconds", "4"},
     "flame-demo: --seconds and --size go with --record\n",
     2},
    {"TextWithoutWords", {"--text"}, "flame-demo: --text needs the words to burn\n", 2},
    {"RecordWithoutOut", {"--record"}, "flame-demo: --record needs a value\n", 2},
    {"SecondsWithoutValue",
     {"--record", "fire.gif", "--seconds"},
     "flame-demo: --seconds needs a value\n",
     2},
};

class Usage : public testing::TestWithParam<usage_case> {};

TEST_P(Usage, SaysExactlyWhatIsWrongAndStartsNothing) {
   const usage_case &c = GetParam();
   scratch_dir user, temporary;
   // Files of those names exist, so only the usage can be what is refused.
   shell("cd '" + user.path + "' && touch logo.png a.png b.png");
   std::string command =
       "cd '" + user.path + "' && TMPDIR='" + temporary.path + "' DISPLAY= '" FLAME_LAUNCHER "'";
   for (const std::string &arg : c.args)
      command += " '" + arg + "'";
   int status = -1;
   const std::string out = shell(command + " 2>&1 >/dev/null; echo $?", &status);
   const std::string expected = c.status == 2 ? c.output + usage() : c.output;
   EXPECT_EQ(out, expected + std::to_string(c.status) + "\n");
   EXPECT_EQ(shell("ls -A '" + temporary.path + "'"), "");
   EXPECT_EQ(shell("ls -A '" + user.path + "'"), "a.png\nb.png\nlogo.png\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, Usage, testing::ValuesIn(usage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Launcher, VersionIsTheBuildsOwn) {
   int status = -1;
   const std::string out = shell("'" FLAME_LAUNCHER "' --version", &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(out, "flame-demo " FLAME_VERSION "\n");
}

// Without a display the command says so and names the way that needs none,
// and starts nothing.
TEST(Launcher, WithoutADisplaySaysSoAndPointsToRecording) {
   for (const char *picture : {"", " --text HI"}) {
      SCOPED_TRACE(picture);
      scratch_dir temporary;
      int status = -1;
      const std::string out =
          shell("TMPDIR='" + temporary.path + "' DISPLAY= '" FLAME_LAUNCHER "'" + picture + " 2>&1",
                &status);
      EXPECT_NE(status, 0);
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      EXPECT_NE(out.find("DISPLAY is not set"), std::string::npos) << out;
      EXPECT_NE(out.find("flame-demo --record"), std::string::npos) << out;
      EXPECT_EQ(shell("ls -A '" + temporary.path + "'"), "");
   }
}

// The README and the manual page show the usage exactly as --help prints it.
TEST(Launcher, ReadmeAndManualShowTheUsageAsPrinted) {
   const std::string printed = usage();
   ASSERT_NE(printed.find("Keys:"), std::string::npos);
   EXPECT_NE(printed.substr(printed.find("Keys:")).find("Ctrl+C"), std::string::npos) << printed;
   EXPECT_NE(shell("cat '" FLAME_SOURCE_DIR "/README.md'").find(printed), std::string::npos);
   // The manual as man renders it, without its margins.
   const std::string manual = shell("LC_ALL=C MANWIDTH=200 man -l '" FLAME_BINARY_DIR
                                    "/doc/flame-demo.6.gz' 2>/dev/null | sed 's/^ *//'");
   // The synopsis starts with the command itself, not the word "usage:".
   ASSERT_EQ(printed.rfind("usage: ", 0), 0u);
   const std::string synopsis = printed.substr(7);
   EXPECT_EQ(manual.find("usage:"), std::string::npos) << manual;
   std::string unindented;
   for (size_t at = 0; at < synopsis.size();) {
      const size_t end = synopsis.find('\n', at);
      const std::string line = synopsis.substr(at, end - at);
      unindented += line.substr(std::min(line.find_first_not_of(' '), line.size())) + "\n";
      at = end + 1;
   }
   EXPECT_NE(manual.find(unindented), std::string::npos) << manual;
}

} // namespace
