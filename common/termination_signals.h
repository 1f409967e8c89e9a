#pragma once

namespace common {

// SIGTERM, SIGINT and SIGHUP each write their number, as one byte, into a pipe, so that a
// program can end in order from its own loop or thread instead of inside a signal handler.
// A signal that the caller had ignored (nohup, a background command) stays ignored.
// Returns the pipe's read end (blocking, close-on-exec), or -1 when no pipe could be made.
int catchTerminationSignals();

// Ends the process by the given signal, as its default action would, so that a shell or a
// batch system sees how it ended (130 after Ctrl+C, 143 after SIGTERM). As the first process
// of a PID namespace, where a signal of its own does not end it, it exits with 128 + the
// number instead. Runs no destructors: call it once everything is cleaned up.
[[noreturn]] void endBySignal(int signalNumber);

} // namespace common
