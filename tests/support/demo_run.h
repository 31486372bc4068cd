// Runs the real flame-demo binary under the test's X server and talks to its
// window with real X events (xdotool) and screenshots (ImageMagick's import).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Seconds on a steady clock, and a sleep of `s` seconds.
double now();
void sleep_s(double s);
// Polls `condition` until it holds or `seconds` have passed; whether it held.
// Lets this process (and what it starts from then on) run on every
// processor the machine has, as a user's desktop allows a program.
void allow_every_processor();

bool eventually(const std::function<bool()> &condition, double seconds = 20);

// A fresh folder for one run, removed by its destructor.
struct scratch_dir {
   scratch_dir();
   ~scratch_dir();
   scratch_dir(const scratch_dir &) = delete;
   scratch_dir &operator=(const scratch_dir &) = delete;
   std::string path;
   std::string file(const std::string &name) const { return path + "/" + name; }
   // Copies the three pictures the build drew.
   void add_built_pictures() const;
   // The request a demo_run in this folder hands the demo on the descriptor
   // the launcher uses (--request-fd 3), the way the launcher asks the demo
   // for a window or a recording: "key value" lines.
   void ask_demo(const std::string &lines) const;
};

struct exit_result {
   bool exited = false; // false: still running at the deadline (then killed) or signalled
   int status = -1;     // exit status when exited
   int signal = 0;      // terminating signal, if any
   double seconds = 0;  // from wait_exit's call to the process's end
};

// A file's whole content ("" when it cannot be read).
std::string read_whole(const std::string &path);

// A command a test starts in `cwd`, in a process group of its own (as a
// terminal starts one, so that a Ctrl+C can go to the whole group), with
// NAME=VALUE `environment` entries added and both output streams in a file.
struct started_command {
   pid_t pid = -1;
   std::string output_path;
   std::string output() const { return read_whole(output_path); }
};
started_command start_command(const std::vector<std::string> &argv, const std::string &cwd,
                              const std::string &output_path,
                              const std::vector<std::string> &environment = {});
// Waits up to `seconds` for the command to end, calling `meanwhile` (when
// given) at every look; past the deadline its group is sent SIGTERM (then
// SIGKILL) and the result says it did not end.
exit_result wait_for_command(pid_t pid, double seconds,
                             const std::function<void()> &meanwhile = nullptr);

class demo_run {
 public:
   // Starts flame-demo in `dir`; `display` replaces DISPLAY ("" unsets it),
   // `environment` adds NAME=VALUE entries and `launcher` (a command and its
   // arguments, valgrind say) runs the demo.
   explicit demo_run(const std::string &dir, const char *display = nullptr,
                     const std::vector<std::string> &environment = {},
                     const std::vector<std::string> &launcher = {});
   ~demo_run();
   demo_run(const demo_run &) = delete;
   demo_run &operator=(const demo_run &) = delete;

   // The demo's window, waiting up to `seconds` for it to be mapped; "" if none.
   std::string wait_for_window(double seconds = 10);
   void key_down(const std::string &window, const char *keysym);
   void key_up(const char *keysym);
   // Presses and lets go at once, as a script does (xdotool key).
   void tap(const std::string &window, const char *keysym);
   exit_result wait_exit(double seconds = 10);
   std::string error_output() const; // what it wrote to stderr and stdout
   // Whether it has not ended yet (it is not reaped, so wait_exit still sees it).
   bool still_running() const;
   pid_t pid() const { return pid_; }

 private:
   pid_t pid_ = -1;
   std::string output_path_;
};

// Runs a shell command, returning its standard output; status in *status.
std::string shell(const std::string &command, int *status = nullptr);
// The window's pixels as RGB triples, row by row.
std::vector<unsigned char> screenshot(const std::string &window, int *w, int *h);
// Where a window shows the picture: the smallest rectangle holding every pixel
// that is not black (every colour of the fire palette has some light in it).
struct picture_area {
   int x = 0, y = 0, w = 0, h = 0;
};
picture_area find_picture(const std::vector<unsigned char> &rgb, int w, int h);
// The 320x200 picture a window shows, however large it is drawn: the pixel at
// the centre of each picture pixel; all black when nothing is shown yet. The
// picture is found by its pixels unless `where` says where it is.
std::vector<unsigned char> picture_pixels(const std::vector<unsigned char> &rgb, int w, int h,
                                          const picture_area *where = nullptr);
// Environment entries under which the demo stops itself (SIGSTOP) right after
// its first present, for tests that look at that frame; SIGCONT lets it go on.
std::vector<std::string> holding_first_present();
// The state letter /proc shows for a process ('T' when stopped), '?' once gone.
char process_state(pid_t pid);
// Waits up to `seconds` for `pid` to be stopped; false if it ended or never stopped.
bool wait_until_stopped(pid_t pid, double seconds);
// The window's pixels (as screenshot gives them) showing the first present of
// a demo started holding it, then lets the demo go on; empty if it never
// stopped there. Until the server has drawn that present the picture is one
// flat colour (black, then heat 0), and is looked at again.
std::vector<unsigned char> first_present_seen(pid_t demo, const std::string &window, int *w,
                                              int *h);
// Asks the window to close the way a window manager's close button does.
void send_close_request(const std::string &window);
