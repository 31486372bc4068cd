/*
 * Maps a small counter file shared with the demo and reads back the frames and draws recorded
 * during a run. The constructor creates and maps the counter, and environment() names the files to
 * the demo, so both come before its start. The present count and the stop request then go through
 * the mapping, while the recordings are reopened from disk at each call.
 */
#include "demo_probe.h"
#include "demo_run.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// The layout demo_probe.cpp maps.
struct shared_counter {
   // Field order and size are shared with another binary, so a change here must be made there too.
   // This side only reads presents and only writes stop_after.
   std::atomic<uint64_t> presents;
   std::atomic<uint64_t> stop_after;
};

shared_counter *counter_of(void *shared) { return static_cast<shared_counter *>(shared); }

} // namespace

demo_probe::demo_probe(const std::string &dir, int record_frames)
    : counter_path_(dir + "/.probe-counter"), frames_path_(dir + "/.probe-frames"),
      draws_path_(dir + "/.probe-draws"), record_frames_(record_frames) {
   // O_TRUNC drops the counts of an earlier run in the same folder. If opening or mapping fails,
   // shared_ stays null: presents() then gives 0 and stop_after() does nothing.
   const int fd = open(counter_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
   if (fd < 0)
      return;
   // The file must have its length before it is mapped: touching a page past its end raises
   // SIGBUS. The added bytes are zero, so both counters start at 0.
   if (ftruncate(fd, 4096) == 0) {
      void *p = mmap(nullptr, sizeof(shared_counter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      shared_ = p == MAP_FAILED ? nullptr : p;
   }
   // A mapping outlives the descriptor it was made from.
   close(fd);
}

demo_probe::~demo_probe() {
   if (shared_)
      munmap(shared_, sizeof(shared_counter));
}

std::vector<std::string> demo_probe::environment(const std::string &stop_at) const {
   // The preload comes before the sanitizer runtime in a sanitizer build,
   // which that runtime refuses unless told the order is fine.
   const char *asan = getenv("ASAN_OPTIONS");
   std::vector<std::string> entries{std::string("LD_PRELOAD=") + FLAME_DEMO_PROBE,
                                    std::string("ASAN_OPTIONS=") +
                                        (asan ? std::string(asan) + ":" : "") +
                                        "verify_asan_link_order=0",
                                    "FLAME_PROBE_COUNTER=" + counter_path_};
   if (!stop_at.empty())
      entries.push_back("FLAME_PROBE_STOP_AT=" + stop_at);
   if (record_frames_ > 0) {
      entries.push_back("FLAME_PROBE_FRAMES=" + frames_path_);
      entries.push_back("FLAME_PROBE_FRAME_LIMIT=" + std::to_string(record_frames_));
      entries.push_back("FLAME_PROBE_DRAWS=" + draws_path_);
   }
   return entries;
}

uint64_t demo_probe::presents() const { return shared_ ? counter_of(shared_)->presents.load() : 0; }

bool demo_probe::wait_for_presents(uint64_t count, pid_t demo, double seconds) const {
   const double deadline = now() + seconds;
   // The count is looked at before the process, so a demo that presented enough and then ended
   // still gives true.
   while (presents() < count) {
      const char state = process_state(demo);
      if (state == '?' || state == 'Z' || now() > deadline)
         return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   return true;
}

void demo_probe::stop_after(uint64_t present) {
   if (shared_)
      counter_of(shared_)->stop_after.store(present);
}

std::vector<std::vector<uint8_t>> demo_probe::frames() const {
   std::ifstream in(frames_path_, std::ios::binary);
   const std::string all((std::istreambuf_iterator<char>(in)), {});
   std::vector<std::vector<uint8_t>> out;
   const size_t size = 320 * 200;
   // An incomplete last screen is left out: 150000 bytes give two screens of 64000, and the other
   // 22000 are dropped.
   for (size_t at = 0; at + size <= all.size(); at += size)
      out.emplace_back(all.begin() + static_cast<long>(at),
                       all.begin() + static_cast<long>(at + size));
   return out;
}

std::vector<uint8_t> demo_probe::frame(size_t index) const {
   const size_t size = 320 * 200;
   std::vector<uint8_t> out(size);
   const int fd = open(frames_path_.c_str(), O_RDONLY);
   if (fd < 0)
      return {};
   // Screen 2 starts at byte 128000. A short read means the screen is not wholly written yet.
   const ssize_t got = pread(fd, out.data(), size, static_cast<off_t>(index * size));
   close(fd);
   if (got != static_cast<ssize_t>(size))
      return {};
   return out;
}

std::vector<demo_probe::draw> demo_probe::draws() const {
   std::ifstream in(draws_path_, std::ios::binary);
   std::vector<draw> out;
   uint64_t pair[2];
   // A record is two 64-bit words; a partial one at the end fails the read and is not returned.
   while (in.read(reinterpret_cast<char *>(pair), sizeof pair))
      out.push_back({pair[0], static_cast<long>(pair[1])});
   return out;
}
