// The command's usage errors: an unknown option, an image together with words,
// two images, --text without words. Each prints exactly what the launcher
// says, ends with its status and starts no demo.
#include "support/demo_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string usage =
    "usage: flame-demo                 burn the stock title\n"
    "       flame-demo IMAGE           burn an image (PNG, JPEG, GIF, WebP, SVG, TIFF, BMP...)\n"
    "       flame-demo --text WORDS    burn words\n"
    "       flame-demo --record OUT [--seconds N] [--size WxH] [--force] [IMAGE | --text WORDS]\n"
    "                                  record N seconds (6) with no display into OUT:\n"
    "                                  .gif, .webp (lossless), .mp4 (H.264) or .webm (VP9);\n"
    "                                  WxH 4:3 from 320 to 1280 wide, for video also\n"
    "                                  1280x720 1920x1080 3840x2160; --force replaces an OUT\n"
    "Keys: Space feeds the fire; Esc or the window's close button ends it.\n";

struct usage_case {
   const char *name;
   std::vector<std::string> args;
   std::string output; // standard error, all of it
   int status;
};

void PrintTo(const usage_case &c, std::ostream *os) { *os << c.name; }

const usage_case usage_cases[] = {
    {"UnknownOption", {"--bogus"}, "flame-demo: unknown option \"--bogus\"\n" + usage, 2},
    {"UnknownShortOption", {"-x", "logo.png"}, "flame-demo: unknown option \"-x\"\n" + usage, 2},
    {"ImageAndWords", {"logo.png", "--text", "HI"}, usage, 2},
    {"WordsAndImage", {"--text", "HI", "logo.png"}, usage, 2},
    {"TwoImages", {"a.png", "b.png"}, usage, 2},
    {"TextWithoutWords", {"--text"}, "flame-demo: --text needs the words to burn\n", 1},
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
   EXPECT_EQ(out, c.output + std::to_string(c.status) + "\n");
   EXPECT_EQ(shell("ls -A '" + temporary.path + "'"), "");
   EXPECT_EQ(shell("ls -A '" + user.path + "'"), "a.png\nb.png\nlogo.png\n");
}

INSTANTIATE_TEST_SUITE_P(Errors, Usage, testing::ValuesIn(usage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
