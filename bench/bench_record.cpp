// The demo recording its frames against the same demo showing them only, one
// after the other on the same private X server, for each format at its
// largest size: the frame loop must keep its 70 frames a second while the
// writer thread (and, for a video, the ffmpeg it feeds) encodes. Reported:
// frames a second, the CPU of the demo's process and of its encoder in
// percent of a core, and the recording's megabytes a second.
//
// Then, in this process, the WebP writer's cost a frame on the same burning
// frames against libwebp's animation encoder, which holds every frame until
// the end (what the writer used before it streamed its frames): the ratio of
// their times, and of their bytes.
#include "flame_kernels.h"
#include "record/frame_writer.h"
#include "shared_record.h"
#include "support/bitmaps.h"
#include "support/demo_run.h"
#include "support/fire_palette.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds of CPU a process has used, from /proc/PID/stat (0 once it is gone).
double process_cpu(pid_t pid) {
   std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
   std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
   const size_t close = text.rfind(')');
   if (close == std::string::npos)
      return 0;
   std::istringstream fields(text.substr(close + 2));
   std::string skip;
   for (int i = 3; i < 14; i++) // state .. cmajflt
      fields >> skip;
   double user = 0, system = 0;
   fields >> user >> system;
   return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processes `parent` started (a video's ffmpeg).
std::vector<pid_t> children_of(pid_t parent) {
   std::vector<pid_t> found;
   DIR *proc = opendir("/proc");
   while (dirent *e = readdir(proc)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9')
         continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos)
         continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      fields >> state >> ppid;
      if (ppid == parent)
         found.push_back(atoi(e->d_name));
   }
   closedir(proc);
   return found;
}

double children_cpu(pid_t parent) {
   double sum = 0;
   for (pid_t child : children_of(parent))
      sum += process_cpu(child);
   return sum;
}

struct run_cost {
   double fps = 0, demo_cpu = 0, encoder_cpu = 0, mb_per_s = 0;
};

// `seconds` of the demo a second after its start, recording into `out` at
// `size` (none when `out` is empty); the recording then ends by its length.
bool measure_demo(const std::string &out, const std::string &size, double seconds, run_cost *cost,
                  std::string *error) {
   scratch_dir dir;
   dir.add_built_pictures();
   shared_record count(dir.file("presents"));
   const int recorded_seconds = static_cast<int>(seconds) + 2;
   std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FLAME_PRESENT_PROBE,
                                           "FLAME_PRESENT_RECORD=" + dir.file("presents")};
   const std::string file = dir.file(out);
   if (!out.empty())
      dir.ask_demo("record " + out + "\nseconds " + std::to_string(recorded_seconds) + "\nsize " +
                   size + "\n");
   demo_run demo(dir.path, nullptr, environment);
   const std::string window = demo.wait_for_window();
   if (window.empty()) {
      *error = "the demo did not start: " + demo.error_output();
      return false;
   }
   sleep_s(1.0);
   const uint64_t presents_before = count.presents();
   const double t0 = now(), demo0 = process_cpu(demo.pid()), encoder0 = children_cpu(demo.pid());
   sleep_s(seconds);
   const uint64_t presents_after = count.presents();
   const double t1 = now(), demo1 = process_cpu(demo.pid()), encoder1 = children_cpu(demo.pid());
   cost->fps = static_cast<double>(presents_after - presents_before) / (t1 - t0);
   cost->demo_cpu = 100 * (demo1 - demo0) / (t1 - t0);
   cost->encoder_cpu = 100 * (encoder1 - encoder0) / (t1 - t0);
   if (out.empty()) {
      demo.key_down(window, "Escape");
      const exit_result r = demo.wait_exit(10);
      demo.key_up("Escape");
      return r.exited || (*error = "Esc did not end the demo", false);
   }
   const exit_result r = demo.wait_exit(recorded_seconds + 30);
   if (!r.exited || r.status != 0) {
      *error = "the recording failed: " + demo.error_output();
      return false;
   }
   std::ifstream written(file, std::ios::binary | std::ios::ate);
   cost->mb_per_s = static_cast<double>(written.tellg()) / 1e6 / recorded_seconds;
   return true;
}

// The demo recording the format of `out` at `size` against the demo showing
// only, over `seconds` each.
void recording_against_showing_only(benchmark::State &state, const std::string &out,
                                    const std::string &size) {
   const double seconds = static_cast<double>(state.range(0));
   std::string display;
   const pid_t xvfb = start_private_xvfb(&display);
   if (xvfb < 0) {
      state.SkipWithError("Xvfb did not start");
      return;
   }
   run_cost showing, recording;
   std::string error;
   for (auto _ : state) {
      if (!measure_demo("", "", seconds, &showing, &error) ||
          !measure_demo(out, size, seconds, &recording, &error)) {
         state.SkipWithError(error.c_str());
         break;
      }
      state.SetIterationTime(2 * seconds);
   }
   stop_private_xvfb(xvfb);
   state.counters["fps_showing"] = showing.fps;
   state.counters["fps_recording"] = recording.fps;
   state.counters["fps_recording_vs_showing"] = recording.fps / showing.fps;
   state.counters["cpu%_showing"] = showing.demo_cpu;
   state.counters["cpu%_recording"] = recording.demo_cpu;
   state.counters["cpu%_encoder"] = recording.encoder_cpu;
   state.counters["MB_per_s"] = recording.mb_per_s;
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

double seconds_since(std::chrono::steady_clock::time_point start) {
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// The GIF at 320x240 as the demo's own default, then each format at its
// largest common size: the 4:3 formats at 1280x960, the videos at 1920x1080.
#define RECORDING(name, out, size)                                                                 \
   BENCHMARK_CAPTURE(recording_against_showing_only, name, out, size)                              \
       ->Arg(6)                                                                                    \
       ->Iterations(1)                                                                             \
       ->Repetitions(3)                                                                            \
       ->UseManualTime()                                                                           \
       ->Unit(benchmark::kSecond)

RECORDING(gif_320x240, "fire.gif", "320x240");
RECORDING(gif_1280x960, "fire.gif", "1280x960");
RECORDING(webp_1280x960, "fire.webp", "1280x960");
RECORDING(mp4_1920x1080, "fire.mp4", "1920x1080");
RECORDING(webm_1920x1080, "fire.webm", "1920x1080");

BENCHMARK_MAIN();
