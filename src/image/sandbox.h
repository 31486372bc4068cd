// The decoding child's lock-down: standard error silenced, memory, CPU time,
// open files and core dumps capped, what is loaded lazily loaded (preload.h),
// then a system call filter that leaves it only what decoding needs. A call
// outside the filter stops the child, whose handler reports the call's number
// on the report pipe (report.h) before it ends.
#pragma once

// False when any step fails: the child must then end without decoding.
bool sandbox_enter(int report_fd);
