// The whole conversion command, `flame-pictures --convert IMAGE OUT.pcx`, from
// its start to its end (the program's loading, the sniffer and the decoding
// child, the picture written), beside the desktop's own thumbnailer,
// `gdk-pixbuf-thumbnailer -s 320 IMAGE OUT.png`, timed in the same run: on a
// 1x1 PNG, and over a mixed set of the desktop's files (icons of the icon
// themes in PNG and SVG, the pixmaps' XPMs, wallpapers in JPEG, and a GIF and
// an ICO made from an icon, the desktop having none). After the usual output
// it prints each median of ours as a ratio to the thumbnailer's.
#include "medians.h"
#include "support/demo_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

struct fixtures {
   fixtures() {
      // A 1x1 PNG, as Pillow writes it.
      shell("/usr/bin/python3 -c \"from PIL import Image\n"
            "Image.new('RGB', (1, 1), (200, 40, 10)).save('" +
            dir.file("one.png") + "')\"");
      // The desktop's files: the first of each kind, by name, where they are.
      const struct {
         const char *find;
         int count;
      } kinds[] = {
          {"/usr/share/icons -name '*.png' -size +1k", 12},
          {"/usr/share/icons -name '*.svg'", 8},
          {"/usr/share/pixmaps /usr/share/icons -name '*.xpm'", 4},
          {"/usr/share/backgrounds /usr/share/desktop-base /usr/share/wallpapers -name '*.jpg'", 2},
      };
      for (const auto &kind : kinds) {
         const std::string found =
             shell("find " + std::string(kind.find) +
                   " -type f 2>/dev/null | LC_ALL=C sort | head -n " + std::to_string(kind.count));
         size_t at = 0;
         for (size_t end; (end = found.find('\n', at)) != std::string::npos; at = end + 1)
            mixed.push_back(found.substr(at, end - at));
      }
      if (!mixed.empty()) {
         shell("convert '" + mixed[0] + "' '" + dir.file("icon.gif") + "'");
         shell("convert '" + mixed[0] + "' -resize 48x48 '" + dir.file("icon.ico") + "'");
         mixed.push_back(dir.file("icon.gif"));
         mixed.push_back(dir.file("icon.ico"));
      }
   }
   scratch_dir dir;
   std::vector<std::string> mixed;
};

fixtures &files() {
   static fixtures f;
   return f;
}

// Runs the command to its end, its output going nowhere; its exit status.
int run(const std::vector<std::string> &command) {
   std::vector<char *> argv;
   for (const std::string &a : command)
      argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);
   posix_spawn_file_actions_t quiet;
   posix_spawn_file_actions_init(&quiet);
   posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
   pid_t pid;
   int status = -1;
   if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0)
      waitpid(pid, &status, 0);
   posix_spawn_file_actions_destroy(&quiet);
   return status;
}

std::vector<std::string> ours(const std::string &image) {
   return {FLAME_PICTURES_PATH, "--convert", image, files().dir.file("out.pcx")};
}
std::vector<std::string> thumbnailer(const std::string &image) {
   return {"gdk-pixbuf-thumbnailer", "-s", "320", image, files().dir.file("out.png")};
}

void one_pixel(benchmark::State &state, bool reference) {
   const std::string image = files().dir.file("one.png");
   for (auto _ : state)
      if (run(reference ? thumbnailer(image) : ours(image)) != 0)
         state.SkipWithError("failed");
}

void mixed_set(benchmark::State &state, bool reference) {
   if (files().mixed.empty())
      state.SkipWithError("no desktop files");
   for (auto _ : state)
      for (const std::string &image : files().mixed)
         run(reference ? thumbnailer(image) : ours(image));
   state.counters["files"] = double(files().mixed.size());
}

} // namespace

int main(int argc, char **argv) {
   allow_every_processor();
   initialize_repeated(argc, argv, 15);
   for (const bool reference : {true, false}) {
      const std::string who = reference ? "thumbnailer" : "flame-pictures";
      benchmark::RegisterBenchmark(("1x1 PNG/" + who).c_str(), one_pixel, reference)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("mixed set/" + who).c_str(), mixed_set, reference)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
   }
   median_keeper reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   std::map<std::string, double> reference;
   for (const auto &[name, ms] : reporter.medians)
      if (name.size() > 12 && name.compare(name.size() - 12, 12, "/thumbnailer") == 0)
         reference[name.substr(0, name.size() - 12)] = ms;
   printf("\n%-26s %12s %18s\n", "median of 15", "ms", "x the thumbnailer");
   for (const auto &[name, ms] : reporter.medians) {
      const std::string set = name.substr(0, name.find('/'));
      if (name.find("/flame-pictures") != std::string::npos && reference[set] > 0)
         printf("%-26s %12.2f %18.2f\n", name.c_str(), ms, ms / reference[set]);
   }
   printf("(mixed set: %zu files)\n", files().mixed.size());
   benchmark::Shutdown();
   return 0;
}
