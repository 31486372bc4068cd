// Drawing words into heat, as `flame-pictures --text` does, timed in the
// same run as reading a file of the picture's size: in this process with the
// font libraries started (a short and a long text), and as the whole command,
// fontconfig's start included, beside the command that converts a PCX
// picture of that size. After the usual output it prints each median as a
// ratio to its reference's.
#include "medians.h"
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "words/words_picture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

const char *const short_words = "ΣΩΠ ÜBER МИР";

std::string long_words() {
   std::string words;
   for (int i = 0; i < 25; i++)
      words += "Fire burns Φωτιά Огонь ";
   return words;
}

// A picture of the words, written once, as the file of the picture's size.
struct fixtures {
   fixtures() {
      start_library_without_display();
      set_color_depth(8);
      BITMAP *heat = create_bitmap(320, 200);
      draw_words(short_words, heat);
      save_picture(picture(), heat);
      destroy_bitmap(heat);
   }
   std::string picture() const { return dir.file("words.pcx"); }
   std::string output() const { return dir.file("out.pcx"); }
   scratch_dir dir;
};

fixtures &files() {
   static fixtures f;
   return f;
}

void read_picture(benchmark::State &state) {
   for (auto _ : state) {
      std::ifstream in(files().picture(), std::ios::binary);
      std::vector<char> data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(data.data());
   }
}

void draw(benchmark::State &state, std::string words) {
   files();
   BITMAP *heat = create_bitmap(320, 200);
   for (auto _ : state)
      if (!draw_words(words, heat).empty())
         state.SkipWithError("refused");
   destroy_bitmap(heat);
}

// The picture tool run with `args`, start to exit.
void command(benchmark::State &state, std::vector<std::string> args) {
   args.insert(args.begin(), FLAME_PICTURES_TOOL);
   args.push_back(files().output());
   std::vector<char *> argv;
   for (std::string &a : args)
      argv.push_back(a.data());
   argv.push_back(nullptr);
   for (auto _ : state) {
      pid_t pid;
      int status = -1;
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
          waitpid(pid, &status, 0) != pid || status != 0)
         state.SkipWithError("the tool failed");
   }
}

} // namespace

int main(int argc, char **argv) {
   initialize_repeated(argc, argv, 9);
   benchmark::RegisterBenchmark("read/picture", read_picture)->Unit(benchmark::kMillisecond);
   benchmark::RegisterBenchmark("draw/short", draw, short_words)->Unit(benchmark::kMillisecond);
   benchmark::RegisterBenchmark("draw/long", draw, long_words())->Unit(benchmark::kMillisecond);
   benchmark::RegisterBenchmark("command/convert", command,
                                std::vector<std::string>{"--convert", files().picture()})
       ->Unit(benchmark::kMillisecond);
   benchmark::RegisterBenchmark("command/text", command,
                                std::vector<std::string>{"--text", short_words})
       ->Unit(benchmark::kMillisecond);
   median_keeper reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   double read = 0, convert = 0;
   for (const auto &[name, ms] : reporter.medians) {
      if (name == "read/picture")
         read = ms;
      if (name == "command/convert")
         convert = ms;
   }
   printf("\n%-22s %12s %22s\n", "median of 9", "ms", "x its reference");
   for (const auto &[name, ms] : reporter.medians)
      if (name.rfind("draw/", 0) == 0 && read > 0)
         printf("%-22s %12.2f %16.1f reading\n", name.c_str(), ms, ms / read);
      else if (name == "command/text" && convert > 0)
         printf("%-22s %12.2f %16.1f --convert\n", name.c_str(), ms, ms / convert);
   benchmark::Shutdown();
   return 0;
}
