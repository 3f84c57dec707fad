#pragma once

namespace base {

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of ending the whole program: a helper that quits early, a web
// process that crashed or a server that hung up must never take an install
// run down with it. Call once at start-up, before any thread exists. Children
// still start with default signal handling (ChildCommand resets it).
void ignore_broken_pipe_signal();

} // namespace base
