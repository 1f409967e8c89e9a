#pragma once

// SIGTERM, SIGINT and SIGHUP each write one byte into a pipe, so that a program can end in
// order from its own loop or thread instead of inside a signal handler. Returns the pipe's
// read end (blocking, close-on-exec), or -1 when no pipe could be made.
int catchTerminationSignals();
