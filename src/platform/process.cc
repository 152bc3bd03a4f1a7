/*
 * Starts helper programs detached from this process and tells whether a process still lives.
 * LaunchProcess builds its child from three shared pieces: SpawnAttributes for the signal state,
 * SpawnArguments for the argument vector and SpawnEnvironment for the filtered environment.
 * ProcessAlive reaps its own ended children with waitpid and reads the state of any other process
 * from /proc.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/error.h"

extern char** environ;

namespace ab {
namespace {

// The variables by which a service manager talks to the service itself: a program the service
// launches (the local server links libsystemd too) must not announce readiness, feed the
// watchdog or take sockets in its name.
bool IsServiceManagerVariable(const char* entry) {
  // Each name carries its "=", so a prefix match hits only that exact variable: "LISTEN_FDS=3" is
  // dropped, while "LISTEN_FDSX=3" is kept.
  static const char* const kNames[] = {"NOTIFY_SOCKET=", "WATCHDOG_USEC=", "WATCHDOG_PID=",
                                       "LISTEN_FDS=",    "LISTEN_PID=",    "LISTEN_FDNAMES="};
  for (const char* name : kNames) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<char*> SpawnEnvironment() {
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsServiceManagerVariable(*e)) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  return envp;
}

pid_t LaunchProcess(const LaunchOptions& options) {
  if (options.argv.empty()) throw IoError("No program to launch");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: standard input from /dev/null, standard output to
  // the log, standard error as a copy of that output, and then every descriptor from 3 up closed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The conditional yields a temporary string, and the reference keeps it alive to the end of the
  // function, so log.c_str() stays valid through posix_spawn.
  const std::string& log = options.output_log.empty() ? std::string("/dev/null") : options.output_log;
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  SpawnAttributes attr(options.new_session ? POSIX_SPAWN_SETSID : 0);
  std::vector<char*> argv = SpawnArguments(options.argv);
  std::vector<char*> envp = SpawnEnvironment();
  pid_t pid = 0;
  // Unlike posix_spawnp, posix_spawn does no PATH lookup, so argv[0] must name the program's file.
  // It returns the error number in rc rather than in errno.
  int rc = posix_spawn(&pid, argv[0], &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) ThrowIoError("Cannot start", options.argv[0], rc);
  return pid;
}

SpawnAttributes::SpawnAttributes(short flags) {
  posix_spawnattr_init(&attr_);
  posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETSIGDEF));
  // A process group id of 0 gives the child a group numbered after its own pid.
  if (flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr_, 0);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr_, &empty);
  posix_spawnattr_setsigdefault(&attr_, &all);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }

std::vector<char*> SpawnArguments(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) return false;  // our child ended; now reaped
  if (r == 0) return true;     // our child, still running
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  // The command name in parentheses may itself hold ')' or spaces, so the state letter is taken
  // two characters after the last ')': in "42 (a) b) S 1" it is 'S'.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  // 'Z' is a zombie that is not our child and 'X' a process being removed; both count as ended.
  return state != 'Z' && state != 'X';
}

}  // namespace ab
