/*
 * Writes a file through a raw descriptor held under an exclusive advisory lock. Create opens the
 * file, locks it, empties it and sets its mode. Append writes every byte, retrying interrupted
 * writes, and adds to the size count. Finish syncs the file to disk and closes it, after which
 * Append and Finish both throw. Every failure becomes an IoError naming the path converted to GBK.
 */
#include "backup/sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/text.h"

namespace ab {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  // Messages are GBK like every text inside; the path is the file system's UTF-8.
  throw IoError(what + " \"" + gbk(path) + "\": " + std::strerror(err));
}

}  // namespace

std::unique_ptr<FileSink> FileSink::Create(const std::string& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) Fail("Cannot create", path, errno);
  // The lock is taken before the file is truncated, so a file that another process holds locked is
  // never emptied under it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      throw IoError("Cannot create \"" + gbk(path) + "\": another process is writing it");
    }
    Fail("Cannot lock", path, err);
  }
  // The mode passed to open only applies when the file is created, so fchmod also sets it on a
  // file that already existed.
  if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    Fail("Cannot create", path, err);
  }
  return std::unique_ptr<FileSink>(new FileSink(path, fd));
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::Append(std::string_view bytes) {
  if (fd_ < 0) throw IoError("Cannot write \"" + gbk(path_) + "\": the file is closed");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write", path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  size_ += bytes.size();
}

void FileSink::Finish() {
  if (fd_ < 0) throw IoError("Cannot write \"" + gbk(path_) + "\": the file is closed");
  int fd = fd_;
  // The descriptor is cleared before fsync, so a failing flush or close still leaves the sink
  // closed and later calls throw.
  fd_ = -1;
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    Fail("Cannot flush", path_, err);
  }
  if (::close(fd) != 0) Fail("Cannot write", path_, errno);
}

}  // namespace ab
