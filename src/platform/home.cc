/*
 * Keeps the program directory in a function-local string that stays empty until SetProgramDir
 * fills it. On first use, ProgramDir resolves the directory from --home, $AUTOBACKUP_HOME or the
 * executable's folder. ProgramDirSource repeats ResolveProgramDir's order of checks to name the
 * rule that won. RunAsOwnerOf drops root for the home's owner.
 */
#include "platform/home.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace ab {
namespace {

std::string& Storage() {
  // Empty means not set yet; once set, it always ends in "/".
  static std::string dir;
  return dir;
}

const char* Env() {
  const char* env = std::getenv("AUTOBACKUP_HOME");
  // An empty variable counts as unset, like a missing one.
  return env != nullptr && *env != '\0' ? env : nullptr;
}

bool InstalledProgramFolder(const std::string& folder) {
  for (const char* system : {"/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/", "/usr/local/bin/",
                             "/usr/local/sbin/"}) {
    // The entries end in "/" because DirName keeps the trailing slash.
    if (folder == system) return true;
  }
  return false;
}

}  // namespace

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the returned length bounds the string; a failure gives
  // an empty path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

const std::string& ProgramDir() {
  std::string& dir = Storage();
  if (dir.empty()) SetProgramDir(ResolveProgramDir(""));
  return dir;
}

void SetProgramDir(const std::string& dir) {
  // An empty dir stands for the current folder. It is made absolute with the folder current at
  // this call, and stays relative if getcwd fails.
  std::string d = dir.empty() ? "." : dir;
  if (d[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) d = JoinPath(cwd, d);
  }
  if (d.back() != '/') d += '/';
  Storage() = d;
}

std::string DefaultProgramDir(const std::string& executable) {
  std::string folder = DirName(executable);
  return InstalledProgramFolder(folder) ? std::string(kInstalledHome) : folder;
}

std::string ResolveProgramDir(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = Env()) return env;
  return DefaultProgramDir(ExecutablePath());
}

std::string ProgramDirSource(const std::string& option) {
  if (!option.empty()) return "--home";
  if (Env() != nullptr) return "$AUTOBACKUP_HOME";
  if (InstalledProgramFolder(DirName(ExecutablePath()))) return "the installed program's home";
  return "the program's folder";
}

std::optional<std::string> RunAsOwnerOf(const std::string& dir) {
  struct stat st;
  if (::geteuid() != 0 || ::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  const struct passwd* pw = ::getpwuid(st.st_uid);
  std::string name = pw != nullptr ? pw->pw_name : std::to_string(st.st_uid);
  gid_t gid = pw != nullptr ? pw->pw_gid : st.st_gid;
  // Without a passwd entry there are no groups to load, so the supplementary groups are cleared
  // and the folder's group is used.
  int rc = pw != nullptr ? ::initgroups(pw->pw_name, gid) : ::setgroups(0, nullptr);
  // setuid comes last: once root is given up, the process can no longer change its groups or group
  // id.
  if (rc != 0 || ::setgid(gid) != 0 || ::setuid(st.st_uid) != 0) {
    throw Exception("Cannot work as " + name + ", the owner of \"" + gbk(dir) +
                    "\": " + std::strerror(errno));
  }
  return name;
}

}  // namespace ab
