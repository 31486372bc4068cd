// Converting users' images into heat, as `flame-pictures --convert` does
// (the decoding child included), beside reading the same file into memory,
// timed in the same run: a 12-megapixel JPEG photo and a 108-megapixel one
// (both decoded at a reduced size), a 2-megapixel PNG with text chunks in
// Latin-1 and UTF-8, an SVG logo with text, a 24-megapixel 10-bit AVIF photo,
// an SVG icon with filters and text and a phone's 48-megapixel HEIC (8000x6000,
// read through libheif), made by ImageMagick, Pillow, avifenc and heif-enc at
// the start. Every processor of the machine is allowed, as on a user's
// desktop. After the usual output it prints each median as a ratio to the
// reading's.
#include "image/image_reader.h"
#include "medians.h"
#include "support/bitmaps.h"
#include "support/demo_run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <sys/sysinfo.h>
#include <vector>

namespace {

struct fixtures {
   fixtures() {
      // A photo-like picture: fractal noise with a blurred bright disc.
      shell("convert -size 1000x750 plasma:fractal -seed 7 -fill white -draw 'circle 500,375 "
            "500,150' -blur 0x4 -resize 4000x3000! -quality 90 '" +
            dir.file("photo.jpg") + "'");
      shell("convert -size 1600x1200 plasma:fractal -seed 9 '" + dir.file("art.png") + "'");
      // The camera's text chunks, as Pillow writes them: tEXt and zTXt in
      // Latin-1, iTXt in UTF-8.
      shell("/usr/bin/python3 -c \"from PIL import Image, PngImagePlugin\n"
            "info = PngImagePlugin.PngInfo()\n"
            "info.add_text('Author', 'Jos\\xe9 Mu\\xf1oz')\n"
            "info.add_text('Copyright', '\\xa9 2026', zip=True)\n"
            "info.add_itxt('Title', '\\u03a6\\u03bb\\u03cc\\u03b3\\u03b1')\n"
            "Image.open('" +
            dir.file("art.png") + "').save('" + dir.file("art.png") + "', pnginfo=info)\"");
      // A 108-megapixel phone photo: 12000x9000.
      shell("/usr/bin/python3 -c \"from PIL import Image\n"
            "Image.open('" +
            dir.file("photo.jpg") + "').resize((12000, 9000)).save('" + dir.file("big.jpg") +
            "', quality=85)\"");
      // A 48-megapixel phone photo as HEIC, from the photo enlarged: 8000x6000.
      shell("convert '" + dir.file("photo.jpg") + "' -resize 8000x6000! -quality 90 '" +
            dir.file("big48.jpg") + "' && heif-enc -q 50 -o '" + dir.file("photo48.heic") + "' '" +
            dir.file("big48.jpg") + "' >/dev/null");
      std::ofstream(dir.file("logo.svg"))
          << "<svg xmlns='http://www.w3.org/2000/svg' width='512' height='512'><defs>"
             "<radialGradient id='g'><stop offset='0' stop-color='#ff0'/><stop offset='1' "
             "stop-color='#f00'/></radialGradient></defs><circle cx='256' cy='256' r='240' "
             "fill='url(#g)'/><path d='M256 60 C330 200 380 260 256 450 C130 260 180 200 256 "
             "60 Z' fill='#fff'/><text x='256' y='490' font-size='48' text-anchor='middle' "
             "fill='#fff'>FLAME</text></svg>";
      // A 24-megapixel photo (6000x4000) in AVIF, 10 bits a channel, 4:4:4.
      shell("/usr/bin/python3 -c \"from PIL import Image\n"
            "Image.open('" +
            dir.file("photo.jpg") + "').resize((6000, 4000)).save('" + dir.file("photo24.png") +
            "')\" && avifenc --depth 10 --yuv 444 --speed 10 '" + dir.file("photo24.png") + "' '" +
            dir.file("photo24.avif") + "' >/dev/null");
      // An icon as icon themes draw them: shapes under blur and noise
      // filters, and text in fonts it names.
      std::ofstream(dir.file("filters.svg"))
          << "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96'>"
             "<filter id='soft' x='-0.2' y='-0.2' width='1.4' height='1.4'>"
             "<feGaussianBlur stdDeviation='1.7'/></filter>"
             "<filter id='grain'><feTurbulence baseFrequency='0.2' numOctaves='3'/>"
             "<feComposite in2='SourceGraphic' operator='in'/></filter>"
             "<circle cx='48' cy='52' r='36' fill='#000' filter='url(#soft)'/>"
             "<rect x='20' y='20' width='56' height='56' rx='8' fill='#c84' filter='url(#grain)'/>"
             "<text x='48' y='50' font-size='9' text-anchor='middle' font-family='Liberation "
             "Sans'>ENTER CODE</text></svg>";
   }
   scratch_dir dir;
};

fixtures &files() {
   static fixtures f;
   return f;
}

void read_only(benchmark::State &state, const char *name) {
   const std::string path = files().dir.file(name);
   for (auto _ : state) {
      std::vector<unsigned char> data;
      if (!read_file(path.c_str(), &data).empty())
         state.SkipWithError("unreadable");
      benchmark::DoNotOptimize(data.data());
   }
}

void convert(benchmark::State &state, const char *name) {
   start_library_without_display();
   const std::string path = files().dir.file(name);
   set_color_depth(8);
   BITMAP *heat = create_bitmap(320, 200);
   for (auto _ : state)
      if (!image_file_to_heat(path.c_str(), heat).empty())
         state.SkipWithError("refused");
   destroy_bitmap(heat);
}

} // namespace

int main(int argc, char **argv) {
   allow_every_processor();
   initialize_repeated(argc, argv, 9);
   const char *const images[] = {"photo.jpg",    "big.jpg",     "art.png",     "logo.svg",
                                 "photo24.avif", "filters.svg", "photo48.heic"};
   for (const char *image : images) {
      benchmark::RegisterBenchmark(("read/" + std::string(image)).c_str(), read_only, image)
          ->Unit(benchmark::kMillisecond);
      // (Timed by the clock: the work is the child's, not this process's CPU.)
      benchmark::RegisterBenchmark(("convert/" + std::string(image)).c_str(), convert, image)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
   }
   median_keeper reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   std::map<std::string, double> read;
   for (const auto &[name, ms] : reporter.medians)
      if (name.rfind("read/", 0) == 0)
         read[name.substr(5)] = ms;
   printf("\n%-22s %12s %16s\n", "median of 9", "ms", "x reading it");
   for (const auto &[name, ms] : reporter.medians)
      if (name.rfind("convert/", 0) == 0 && read[name.substr(8)] > 0)
         printf("%-22s %12.2f %16.1f\n", name.c_str(), ms, ms / read[name.substr(8)]);
   benchmark::Shutdown();
   return 0;
}
