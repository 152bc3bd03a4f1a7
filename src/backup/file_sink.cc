/*
 * Creates a backup's output file under an exclusive flock that does not wait, appends bytes while
 * counting them in size_, and finishes with fsync and close. Append and Finish both refuse a
 * descriptor that is not open.
 */
#include "backup/file_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace ab {

std::unique_ptr<FileSink> FileSink::Create(const std::string& path, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  if (!fd) ThrowIoError("Cannot create", path, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw IoError("Cannot create \"" + gbk(path) + "\": another process is writing it");
    }
    ThrowIoError("Cannot lock", path, errno);
  }
  // Truncation comes only after the lock is held, so a file another writer holds is never emptied.
  // fchmod sets the exact mode even for a file that already existed, since open applies its mode
  // only on creation.
  if (::ftruncate(fd.get(), 0) != 0 || ::fchmod(fd.get(), mode) != 0) {
    ThrowIoError("Cannot create", path, errno);
  }
  return std::unique_ptr<FileSink>(new FileSink(path, std::move(fd)));
}

void FileSink::Append(std::string_view bytes) {
  if (!fd_) throw IoError("Cannot write \"" + gbk(path_) + "\": the file is closed");
  WriteAll(fd_.get(), bytes, path_);
  size_ += bytes.size();
}

void FileSink::Finish() {
  if (!fd_) throw IoError("Cannot write \"" + gbk(path_) + "\": the file is closed");
  // The descriptor is closed before throwing, so later calls see the file as closed.
  if (::fsync(fd_.get()) != 0) {
    int err = errno;
    fd_.reset();
    ThrowIoError("Cannot flush", path_, err);
  }
  if (!fd_.Close()) ThrowIoError("Cannot write", path_, errno);
}

}  // namespace ab
