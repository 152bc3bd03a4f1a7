/*
 * Wraps POSIX file calls for whole-file reads, atomic replacement, folder creation and path
 * splitting, and turns errno failures into IoError through ThrowIoError. WriteFileAtomic takes the
 * most steps. It checks write access, writes a pid-named temporary file beside the target through
 * WriteAll, and copies the old owner and mode onto it. It then flushes it, renames it over the
 * target and flushes the folder with SyncFolder. DirName and BaseName split a path at its last
 * slash to build that temporary name.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace ab {

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  // done counts the bytes already written; write may take fewer than asked, so the rest is offered
  // again from that offset.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal that arrives before any byte is written only retries the same write.
      if (errno == EINTR) continue;
      ThrowIoError("Cannot write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a file counts; a folder or any stat failure gives
  // false.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::vector<std::string>> FolderEntries(const std::string& folder) {
  // The closedir deleter closes the stream on every way out of the function.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) ThrowIoError("Cannot open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot read", path, errno);
    }
    // A read of 0 bytes marks the end of the file; partial reads just append what came.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

void CreateDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return;
  std::string prefix;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the slash the last prefix ended at (and a leading "/"), so each
    // prefix is one component longer: "/srv/a/b" gives "/srv", "/srv/a", then the whole path once
    // find returns npos.
    size_t next = path.find('/', pos + 1);
    prefix = path.substr(0, next);
    pos = next;
    if (prefix.empty() || prefix == "/" || DirectoryExists(prefix)) continue;
    // EEXIST is accepted so that a folder made meanwhile by another process is no failure; a plain
    // file in its place is caught by the check after the loop.
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowIoError("Cannot create folder", prefix, errno);
    }
  }
  // Reached when some component exists but is not a folder, mkdir having only reported EEXIST for
  // it.
  if (!DirectoryExists(path)) ThrowIoError("Cannot create folder", path, ENOTDIR);
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the slash, so "a/b/c" gives "a/b/" and "/x" gives "/", and the result joins straight
  // onto a name.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a component of the path is a file, which a person reads the same as a missing
    // file.
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  // Opening the file tests readability the way a later read would, with the process's effective
  // ids.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::strerror(errno);
  return "";
}

void SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder leaves the name bare, relative to the current folder.
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::optional<mode_t> FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // 07777 keeps the set-id and sticky bits as well as the permission bits.
  return st.st_mode & 07777;
}

void WriteFileAtomic(const std::string& path, const std::string& data, mode_t new_file_mode,
                     mode_t clear_bits) {
  struct stat existing;
  bool exists = ::stat(path.c_str(), &existing) == 0;
  // Refuses up front a file the process could not overwrite in place, because the rename would
  // otherwise replace it on write access to the folder alone.
  if (exists && ::access(path.c_str(), W_OK) != 0) ThrowIoError("Cannot write", path, errno);

  std::string dir = DirName(path);
  // The temporary file sits in the target's folder so that the rename stays within one file
  // system; the pid keeps two processes apart, e.g. "/d/.Config.xml.tmp.4211".
  std::string temp = dir + "." + BaseName(path) + ".tmp." + std::to_string(::getpid());
  // 0600 keeps the contents private until fchmod gives the final mode.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) ThrowIoError("Cannot write", path, errno);
  try {
    WriteAll(fd.get(), data, path);
    // An existing file keeps its own bits less clear_bits; only a new file takes new_file_mode.
    mode_t mode = exists ? (existing.st_mode & 07777 & ~clear_bits) : new_file_mode;
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
      // Only root may hand the file back to its owner; others keep their own ownership.
      if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0 && errno != EPERM) {
        ThrowIoError("Cannot set the owner of", path, errno);
      }
    }
    // fchmod comes after fchown because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchmod(fd.get(), mode) != 0) ThrowIoError("Cannot set the mode of", path, errno);
    if (::fsync(fd.get()) != 0) ThrowIoError("Cannot flush", path, errno);
  } catch (...) {
    // The descriptor is closed before the temporary file is removed, and the exception is then
    // rethrown unchanged.
    fd.reset();
    ::unlink(temp.c_str());
    throw;
  }
  // close is checked on its own since it can report a write that failed late; errno is saved
  // before unlink can change it.
  if (!fd.Close()) {
    int err = errno;
    ::unlink(temp.c_str());
    ThrowIoError("Cannot write", path, err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    ThrowIoError("Cannot replace", path, err);
  }
  // Flushing the folder makes the rename itself survive a crash.
  SyncFolder(dir);
}

}  // namespace ab
