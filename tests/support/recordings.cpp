// Running the launcher and looking at what it leaves.
#include "support/recordings.h"

#include <cstdint>
#include <dirent.h>

started_command launch(const std::vector<std::string> &args, const std::string &cwd,
                       const std::string &tmpdir, const std::string &output_path,
                       const std::vector<std::string> &environment) {
   std::vector<std::string> argv{launcher};
   argv.insert(argv.end(), args.begin(), args.end());
   std::vector<std::string> all{"TMPDIR=" + tmpdir};
   all.insert(all.end(), environment.begin(), environment.end());
   return start_command(argv, cwd, output_path, all);
}

exit_result wait_for_end(const started_command &l, double seconds) {
   return wait_for_command(l.pid, seconds);
}

std::vector<std::string> processes_naming(const std::string &path) {
   std::vector<std::string> found;
   DIR *proc = opendir("/proc");
   while (dirent *e = readdir(proc)) {
      // Process directories are named by number; the other entries in /proc are not processes.
      if (e->d_name[0] < '0' || e->d_name[0] > '9')
         continue;
      const std::string base = std::string("/proc/") + e->d_name;
      const std::string cmdline = read_whole(base + "/cmdline");
      // This is a plain substring search, so `path` should be unique to the run: /tmp/a would also
      // match /tmp/ab.
      if (cmdline.find(path) != std::string::npos ||
          read_whole(base + "/environ").find(path) != std::string::npos)
         found.push_back(std::string(e->d_name) + " " + cmdline.substr(0, cmdline.find('\0')));
   }
   closedir(proc);
   return found;
}

std::string listed(const std::vector<std::string> &items) {
   std::string all;
   for (const std::string &item : items)
      all += item + "\n";
   return all;
}

// ---- The GIF's structure, from its bytes -----------------------------------------

gif_structure walk_gif(const std::string &path) {
   const std::string bytes = read_whole(path);
   const auto *d = reinterpret_cast<const uint8_t *>(bytes.data());
   const size_t n = bytes.size();
   gif_structure g;
   // The signature and screen descriptor take 13 bytes. Every early return leaves `complete`
   // false, with whatever was read so far.
   if (n < 13 || bytes.compare(0, 6, "GIF89a") != 0)
      return g;
   g.width = d[6] | d[7] << 8;
   g.height = d[8] | d[9] << 8;
   size_t i = 13;
   if (d[10] & 0x80) {
      // The low three bits give the table's size: 7 means 3 << 8 = 768 bytes, 256 colours.
      const size_t table = 3u << ((d[10] & 7) + 1);
      if (i + table > n)
         return g;
      g.global_table.assign(d + i, d + i + table);
      i += table;
   }
   // Data sub-blocks, from `i` to the terminator; false if cut short.
   auto skip_blocks = [&](size_t &at) {
      // Each sub-block is a length byte and that many bytes; a zero length ends the run.
      while (at < n && d[at])
         at += d[at] + 1u;
      // Steps over the terminator, or reports false when the data ended before one.
      return at++ < n;
   };
   // An image with no graphic control extension before it records -1.
   int pending_delay = -1;
   while (i < n) {
      if (d[i] == 0x3B) {
         // Bytes after the trailer also leave the file incomplete.
         g.complete = i + 1 == n;
         return g;
      }
      if (d[i] == 0x21 && i + 2 < n) {
         const uint8_t label = d[i + 1];
         size_t at = i + 2;
         // `at` is on the block's size byte; the flags come next, then the delay, low byte first.
         if (label == 0xF9 && at + 5 < n)
            pending_delay = d[at + 2] | d[at + 3] << 8;
         // The 11-byte name is followed by a sub-block of size 3 whose first byte is 1, then the
         // loop count.
         if (label == 0xFF && at + 16 < n && bytes.compare(at + 1, 11, "NETSCAPE2.0") == 0 &&
             d[at + 12] == 3 && d[at + 13] == 1)
            g.loops = d[at + 14] | d[at + 15] << 8;
         if (!skip_blocks(at))
            return g;
         i = at;
      } else if (d[i] == 0x2C && i + 10 < n) {
         size_t at = i + 10;
         // A local colour table running past the end needs no check here, because skip_blocks then
         // returns false.
         if (d[i + 9] & 0x80)
            at += 3u << ((d[i + 9] & 7) + 1);
         at++; // the LZW minimum code size
         if (!skip_blocks(at))
            return g;
         g.delays.push_back(pending_delay);
         // A delay applies to one image only.
         pending_delay = -1;
         i = at;
      } else {
         return g;
      }
   }
   return g;
}
