#pragma once
// Launching and watching other programs (the local database server).

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace ab {

struct LaunchOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Standard output and error are appended to this file (created when missing); standard input
  // reads /dev/null. Every other descriptor is closed in the child.
  std::string output_log;
  // A session of its own: stopping the launching service never signals the child.
  bool new_session = true;
};

// Starts the program with this process's environment, less the service manager's variables
// (NOTIFY_SOCKET, WATCHDOG_*, LISTEN_*), and returns its process id; throws IoError when it
// cannot be started.
pid_t LaunchProcess(const LaunchOptions& options);

// The spawn attributes every child of this process starts with: no signal blocked and every
// signal at its default disposition (the service's own handlers and its ignored SIGPIPE stay
// here), plus `flags` (POSIX_SPAWN_SETSID; POSIX_SPAWN_SETPGROUP makes a group of the child's
// own). Shared by LaunchProcess and Subprocess.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short flags);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The argument vector as posix_spawn takes it; points into `argv`, which must outlive it.
std::vector<char*> SpawnArguments(const std::vector<std::string>& argv);

// The environment every child of this process starts with: this process's own, less the
// variables by which a service manager talks to the service (NOTIFY_SOCKET, WATCHDOG_*,
// LISTEN_*), so that no child announces readiness or feeds the watchdog in the service's name.
// Points into the environment; valid until it changes.
std::vector<char*> SpawnEnvironment();

// True while the process exists and has not ended. A child of this process that ended is reaped
// here (a zombie still answers kill(pid, 0)); any other process is looked up in /proc.
bool ProcessAlive(pid_t pid);

}  // namespace ab
