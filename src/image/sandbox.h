// The decoding child's lock-down (and its sniffer's, below). First, right after the fork, it lets
// go of everything of its caller's: standard input, output and error become /dev/null, every other
// descriptor but the report's is closed. Then, before it looks at the data: one processor, memory
// written, CPU time, open files and core dumps capped, what is loaded lazily loaded (preload.h),
// files beyond the fonts' folders made unreadable where the kernel has Landlock, then a system call
// filter that leaves it only what decoding needs. A call outside the filter stops the child, whose
// handler reports the call's number on the report pipe (report.h) before it ends.
#pragma once

// False when a step fails: the child must then end without decoding.
// `report_fd` is moved when it is one of the standard three.
bool sandbox_drop_callers_files(int *report_fd);

// False when any step fails: the child must then end without decoding.
// `kind` is what the sniffer told from the file's first bytes: `warm_up`
// loads what its readers load lazily (preload_lazy_parts, passed in so that
// the sniffer's side of the program need not link the decoders' libraries),
// and the fonts' folders stay readable only for a kind that may draw text.
bool sandbox_enter(int report_fd, int kind, void (*warm_up)(int kind));

// The sniffer's lock-down, a child of its own before the decoder's, which
// tells the kind from bytes already in its memory and writes it on
// `report_fd`: nothing can be opened, nothing written but the report, no
// memory made executable. False when a step fails.
bool sandbox_enter_sniffer(int report_fd);
