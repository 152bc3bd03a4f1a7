/*
 * Gives each test a private folder and runs shell commands around it. RunCommand stages standard
 * input in a TempDir of its own and reads the output files back before that folder is removed.
 * SpawnCommand and WaitForExit start a command in its own process group and later reap or kill it.
 * RunUnprivileged forks the test itself, so a body can run under a lower user without changing the
 * test runner's identity.
 */
#include "support/temp_dir.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ab::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ab-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so pattern holds the created name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give write access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& data) const {
  std::ofstream out(File(name), std::ios::binary);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + File(name));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  // Each quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

CommandResult RunCommand(const std::string& command_line, const std::string& input) {
  TempDir io;
  io.Write("in", input);
  // The parentheses make the redirections apply to the whole line, even one with pipes or
  // semicolons.
  std::string full = "( " + command_line + " ) <" + ShellQuote(io.File("in")) + " >" +
                     ShellQuote(io.File("out")) + " 2>" + ShellQuote(io.File("err"));
  int raw = std::system(full.c_str());
  CommandResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = io.Read("out");
  r.err = io.Read("err");
  return r;
}

pid_t SpawnCommand(const std::string& command_line, const std::string& out_file,
                   const std::string& err_file) {
  std::string full = "exec " + command_line + " >" + ShellQuote(out_file) + " 2>" +
                     ShellQuote(err_file);
  // Flushing before fork keeps buffered output from being written twice, once by the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid, int seconds) {
  // Polls every 100 ms: 5 seconds give 50 tries.
  for (int i = 0; i < seconds * 10; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::usleep(100 * 1000);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -2;
}

}  // namespace ab::testing

namespace ab::testing {

int RunUnprivileged(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      // Groups go first, then group, then user: after setuid the process could no longer change
      // its groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(126);
      }
    }
    int result = 127;
    try {
      result = body();
    } catch (...) {
      result = 127;
    }
    ::_exit(result);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  // 126 and up are the child's own failure codes, so a body returning them also reads as -1.
  return code >= 126 ? -1 : code;
}

}  // namespace ab::testing
