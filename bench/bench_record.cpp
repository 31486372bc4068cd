// Recordings against real time: the launcher recording each format (its own
// private X server, the demo on the recording's clock, the encoders), timed
// from its start to its end, against the length recorded, which is the time
// the demo would take to show it. Reported: times real time, the cores kept
// busy and the recording's megabytes a second, on all cores and on two.
//
// Then, in this process, the WebP writer's cost a frame on the same burning
// frames against libwebp's animation encoder, which holds every frame until
// the end (what the writer used before it streamed its frames): the ratio of
// their times, and of their bytes.
#include "flame_kernels.h"
#include "record/frame_writer.h"
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"

#include <benchmark/benchmark.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct run_cost {
   double wall = 0, cpu = 0, megabytes = 0;
};

// The launcher recording `seconds` of the stock fire into `out` at `size`,
// as a user starts it, on the first `cores` processors (all when 0): the
// time from its start to its end, and the CPU of it and all it started.
bool record_with_launcher(const std::string &out, const std::string &size, int seconds, int cores,
                          run_cost *cost, std::string *error) {
   scratch_dir dir;
   const std::string length = std::to_string(seconds);
   std::vector<std::string> args{FLAME_PICTURES_DIR "/flame-demo-launcher",
                                 "--record",
                                 out,
                                 "--seconds",
                                 length,
                                 "--size",
                                 size};
   std::vector<char *> argv;
   for (std::string &a : args)
      argv.push_back(a.data());
   argv.push_back(nullptr);
   const auto start = std::chrono::steady_clock::now();
   const pid_t child = fork();
   if (child == 0) {
      if (cores > 0) {
         cpu_set_t set;
         CPU_ZERO(&set);
         for (int c = 0; c < cores; c++)
            CPU_SET(c, &set);
         sched_setaffinity(0, sizeof set, &set);
      }
      const int quiet = open("/dev/null", O_RDWR);
      dup2(quiet, 0);
      dup2(quiet, 1);
      if (chdir(dir.path.c_str()) != 0)
         _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
   }
   int status = 0;
   rusage used{};
   wait4(child, &status, 0, &used);
   cost->wall = seconds_since(start);
   cost->cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
               static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *error = "the recording failed";
      return false;
   }
   std::ifstream written(dir.file(out), std::ios::binary | std::ios::ate);
   cost->megabytes = static_cast<double>(written.tellg()) / 1e6;
   return true;
}

// A recording against its own length, the real time the demo would have
// taken to show it: how many times faster than real time it is made, the
// cores it kept busy, and its megabytes a second of recording.
void recording_against_real_time(benchmark::State &state, const std::string &out,
                                 const std::string &size) {
   const int seconds = static_cast<int>(state.range(0)), cores = static_cast<int>(state.range(1));
   run_cost total;
   std::string error;
   for (auto _ : state) {
      run_cost run;
      if (!record_with_launcher(out, size, seconds, cores, &run, &error)) {
         state.SkipWithError(error.c_str());
         break;
      }
      state.SetIterationTime(run.wall);
      total = {total.wall + run.wall, total.cpu + run.cpu, run.megabytes};
   }
   if (total.wall <= 0)
      return;
   const double n = static_cast<double>(state.iterations());
   state.counters["x_real_time"] = seconds * n / total.wall;
   state.counters["cores_busy"] = total.cpu / total.wall;
   state.counters["MB_per_s"] = total.megabytes / seconds;
}

// ---- The WebP writer a frame, in this process ------------------------------------

// Two seconds of the fire as a recording gets them: the stock picture burnt
// twice a frame, fed from the stock feed picture every eighth.
std::vector<recorded_frame> burning_frames() {
   start_library_without_display();
   PALETTE ignored;
   bitmap_ptr picture(load_bitmap(FLAME_PICTURES_DIR "/test.pcx", ignored));
   bitmap_ptr feed(load_bitmap(FLAME_PICTURES_DIR "/rand1.pcx", ignored));
   bitmap_ptr other = make_bitmap(flame_width, flame_height, 0);
   std::vector<recorded_frame> frames(70);
   for (size_t i = 0; i < frames.size(); i++) {
      for (int step = 0; step < 2; step++) {
         if ((2 * i + step) % 8 == 7)
            add_heat(feed->line, picture->line, 1);
         burn_frame(picture->line, other->line);
         std::swap(picture, other);
      }
      for (int y = 0; y < flame_height; y++)
         memcpy(frames[i].pixels + y * flame_width, picture->line[y], flame_width);
      for (int c = 0; c < 256; c++) {
         const fire_colour colour = fire_ramp(c);
         frames[i].palette[c][0] = static_cast<uint8_t>(widen_six_bits(colour.r));
         frames[i].palette[c][1] = static_cast<uint8_t>(widen_six_bits(colour.g));
         frames[i].palette[c][2] = static_cast<uint8_t>(widen_six_bits(colour.b));
      }
      frames[i].time = static_cast<double>(i) / recorded_frame_rate;
   }
   return frames;
}

const std::vector<recorded_frame> &frames_to_write() {
   static const std::vector<recorded_frame> frames = burning_frames();
   return frames;
}

// A frame enlarged by `factor` into ARGB, as the animation encoder takes it.
void enlarged(const recorded_frame &f, int width, int height, WebPPicture *picture) {
   for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
         const uint8_t *c = f.palette[f.pixels[(y * flame_height / height) * flame_width +
                                               x * flame_width / width]];
         picture->argb[y * picture->argb_stride + x] =
             0xff000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
      }
}

struct encoded {
   double seconds = 0;
   size_t bytes = 0;
};

// The animation encoder with the settings the writer had: lossless, the
// first frame the only key frame, the fastest effort above 640x480.
encoded with_animation_encoder(const std::vector<recorded_frame> &frames, int width, int height) {
   const auto start = std::chrono::steady_clock::now();
   WebPAnimEncoderOptions options;
   WebPConfig config;
   WebPPicture picture;
   WebPAnimEncoderOptionsInit(&options);
   WebPConfigInit(&config);
   WebPPictureInit(&picture);
   options.kmax = 0;
   config.lossless = 1;
   config.method = width * height <= 2 * 320 * 240 ? 2 : 0;
   config.quality = width * height <= 2 * 320 * 240 ? 50 : 0;
   picture.use_argb = 1;
   picture.width = width;
   picture.height = height;
   WebPPictureAlloc(&picture);
   WebPAnimEncoder *encoder = WebPAnimEncoderNew(width, height, &options);
   for (const recorded_frame &f : frames) {
      enlarged(f, width, height, &picture);
      WebPAnimEncoderAdd(encoder, &picture, static_cast<int>(std::lround(f.time * 1000)), &config);
   }
   WebPAnimEncoderAdd(encoder, nullptr,
                      static_cast<int>(std::lround(frames.size() * 1000.0 / recorded_frame_rate)),
                      nullptr);
   WebPData data;
   WebPDataInit(&data);
   WebPAnimEncoderAssemble(encoder, &data);
   encoded result{seconds_since(start), data.size};
   WebPDataClear(&data);
   WebPAnimEncoderDelete(encoder);
   WebPPictureFree(&picture);
   return result;
}

// The recorder's WebP writer on the same frames, into a file.
encoded with_webp_writer(const std::vector<recorded_frame> &frames, const record_request &request,
                         std::string *failure) {
   const auto start = std::chrono::steady_clock::now();
   std::unique_ptr<frame_writer> writer = open_webp_writer(request);
   for (size_t i = 0; i < frames.size(); i++)
      writer->write(frames[i], static_cast<double>(i + 1) / recorded_frame_rate);
   writer->finish();
   *failure = writer->failure();
   const double seconds = seconds_since(start);
   return {seconds, read_whole(request.part).size()};
}

// Both, one after the other in each iteration, so that a busy machine slows
// both alike: the writer's time and bytes as ratios to the encoder's.
void webp_writer_against_animation_encoder(benchmark::State &state) {
   const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
   const std::vector<recorded_frame> &frames = frames_to_write();
   scratch_dir dir;
   record_request request;
   request.path = dir.file("fire.webp");
   request.part = request.path + ".part";
   request.format = record_format::webp;
   request.width = request.picture_width = width;
   request.height = height;
   encoded writer, encoder;
   for (auto _ : state) {
      const encoded e = with_animation_encoder(frames, width, height);
      std::string failure;
      const encoded w = with_webp_writer(frames, request, &failure);
      if (!failure.empty()) {
         state.SkipWithError(failure.c_str());
         break;
      }
      state.SetIterationTime(w.seconds);
      writer = {writer.seconds + w.seconds, w.bytes};
      encoder = {encoder.seconds + e.seconds, e.bytes};
   }
   const double per_frame = 1e3 / static_cast<double>(frames.size() * state.iterations());
   state.counters["ms_a_frame_writer"] = writer.seconds * per_frame;
   state.counters["ms_a_frame_encoder"] = encoder.seconds * per_frame;
   state.counters["time_vs_encoder"] = writer.seconds / encoder.seconds;
   state.counters["bytes_vs_encoder"] =
       static_cast<double>(writer.bytes) / static_cast<double>(encoder.bytes);
}

} // namespace

BENCHMARK(webp_writer_against_animation_encoder)
    ->Arg(320)
    ->Arg(1280)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each format as the launcher makes it, as long as its recordings commonly
// are: {seconds, cores (0 for all)}. The GIF at the demo's own default, the
// WebP at its largest size, the videos at 1920x1080 and 3840x2160; then the
// same on two cores, which must still be faster than real time.
#define RECORDING(name, out, size, seconds)                                                        \
   BENCHMARK_CAPTURE(recording_against_real_time, name, out, size)                                 \
       ->Args({seconds, 0})                                                                        \
       ->Args({seconds, 2})                                                                        \
       ->Iterations(1)                                                                             \
       ->Repetitions(3)                                                                            \
       ->UseManualTime()                                                                           \
       ->Unit(benchmark::kSecond)

RECORDING(gif_320x240, "fire.gif", "320x240", 6);
RECORDING(webp_1280x960, "fire.webp", "1280x960", 20);
RECORDING(mp4_1920x1080, "fire.mp4", "1920x1080", 60);
RECORDING(webm_3840x2160, "fire.webm", "3840x2160", 20);

BENCHMARK_MAIN();
