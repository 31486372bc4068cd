// Ctrl+C, Ctrl+\ (SIGQUIT), SIGTERM and SIGHUP end the demo at the next
// frame boundary, through its normal shutdown, and then by that signal; and
// never later than a second after the signal while the X server does not
// answer.
#pragma once

// Before allegro_init: notes which stop signals the demo was started ignoring
// and holds the others back, so that the library's own handlers never run.
void hold_stop_signals();
// Once the library has installed its handlers: the demo's replace them, and
// a signal that arrived meanwhile is delivered.
void catch_stop_signals();
// The stop signal that arrived, or 0.
int stop_signal_received();
// Around a wait for the X server on the demo's thread (a round trip, or a
// flush the server must read): a stop signal that arrives during it, or
// before it, gives the server one second to answer; then the process ends by
// that signal at once, without the rest of its shutdown.
void begin_server_wait();
void end_server_wait();
// From here to the end of the process (the demo's shutdown, after a stop
// signal) every wait for the server has that second, all together.
void limit_the_way_out();
// After shutdown: ends the process by the stop signal that ended the demo.
void reraise_stop_signal();
