#pragma once
// A child program run with an argument vector (never through a shell), its standard input fed
// from a string and its standard output and error collected, watched without blocking: the
// service's event loop calls Poll() on each pass and never waits for the child.
//
// The program is looked up in PATH when its name holds no "/". Every descriptor of this process
// but the three pipes is closed in the child; signal mask and dispositions are reset. With
// `own_process_group` the child leads a process group of its own, so that Terminate() reaches
// everything it started and a terminal's Ctrl-C reaches only the parent, which then decides.
//
// Not thread-safe; one owner. Destroying a running Subprocess terminates it (SIGTERM to its
// group, SIGKILL after a short grace) and reaps it: no child outlives its owner.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace ab {

class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0]: the program
    std::string input;              // written to the child's standard input, then closed
    bool own_process_group = true;
    // The child's file-creation mask (the files it makes hold what this process guards).
    mode_t umask = 077;
    // Output beyond these sizes is dropped (standard output: the tail is dropped; standard
    // error: the head is dropped, so the last messages stay).
    size_t max_output = 64u << 20;
    size_t max_error = 1u << 20;
  };

  // Starts the program. Throws IoError when it cannot be started (ENOENT when it is not
  // installed: the message then says "not found").
  static std::unique_ptr<Subprocess> Start(Options options);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Moves whatever the pipes hold and reaps the child when it ended; never blocks. True once
  // the child ended and both output pipes reached their end.
  bool Poll();
  // Like Poll, but waits up to `timeout_ms` for something to happen first (foreground use).
  bool Wait(int timeout_ms);
  // SIGTERM to the child (its group), then SIGKILL after `grace_ms`; reaps it.
  void Terminate(int grace_ms = 2000);

  bool finished() const { return finished_; }
  pid_t pid() const { return pid_; }
  // After finished(): the exit status, or 128 + signal number when a signal ended it.
  int exit_code() const { return exit_code_; }
  bool signaled() const { return signaled_; }
  const std::string& output() const { return out_; }
  const std::string& error_output() const { return err_; }

 private:
  Subprocess() = default;
  void Pump(int timeout_ms);
  void Reap(bool block);

  Options options_;
  pid_t pid_ = -1;
  UniqueFd in_fd_, out_fd_, err_fd_;
  size_t input_done_ = 0;
  bool exited_ = false;
  bool finished_ = false;
  bool signaled_ = false;
  int exit_code_ = -1;
  std::string out_, err_;
};

}  // namespace ab
