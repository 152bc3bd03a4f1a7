#include "platform/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace ab {

HomeLock::HomeLock(const std::string& path) {
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd_) ThrowIoError("Cannot open the lock file", path, errno);
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    char buf[32] = {0};
    ssize_t n = ::pread(fd_.get(), buf, sizeof buf - 1, 0);
    pid_t holder = n > 0 ? static_cast<pid_t>(std::atol(buf)) : 0;
    fd_.reset();
    if (err != EWOULDBLOCK) ThrowIoError("Cannot lock", path, err);
    throw LockedError("Another AutoBackup process (pid " + std::to_string(holder) +
                          ") is working in this home; it holds \"" + gbk(path) +
                          "\". Try again when it has ended; the service ('autobackup run') holds "
                          "the home for as long as it runs",
                      holder);
  }
  // The holder's pid only names it to a refused process; the lock works without it, so a failed
  // write is no reason to give the lock up.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_.get(), 0) == 0) {
    [[maybe_unused]] ssize_t written = ::pwrite(fd_.get(), pid.data(), pid.size(), 0);
  }
}

}  // namespace ab
