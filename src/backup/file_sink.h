#pragma once
// FileSink: the end of a backup's chain of sinks (platform/sink.h) on disk.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sink.h"
#include "platform/unique_fd.h"

namespace ab {

// A file written from its start. Create takes an exclusive flock on it for the sink's life, so
// that a clean-up of left-over files can tell a file still being written from an abandoned one.
// Not thread-safe; every call comes from the thread that writes.
class FileSink : public Sink {
 public:
  // Creates the file, or empties an existing one, and gives it exactly `mode`. Throws IoError
  // naming the path when it cannot be created, or when another process holds its lock.
  static std::unique_ptr<FileSink> Create(const std::string& path, mode_t mode);
  // Closes the file when Finish did not; the bytes stay, unflushed.
  ~FileSink() override = default;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Throws IoError (for example when the disk is full).
  void Append(std::string_view bytes) override;
  // Flushes the file to disk and closes it; throws IoError.
  void Finish() override;

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  FileSink(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  UniqueFd fd_;
  uint64_t size_ = 0;
};

}  // namespace ab
