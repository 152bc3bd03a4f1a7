#pragma once
// File-system helpers shared by the configuration file and the backup writer. Paths are byte
// strings as the file system takes them. Failures throw IoError naming the path and the reason.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ab {

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Reads the whole file; throws IoError when it cannot be opened or read.
std::string ReadFile(const std::string& path);
// The names of the entries of `folder` but "." and "..", in the order the file system gives
// them; nullopt when the folder cannot be opened (errno then tells why).
std::optional<std::vector<std::string>> FolderEntries(const std::string& folder);
// Creates the folder and any missing parents; an existing folder is fine.
void CreateDirectories(const std::string& path);

// Replaces `path` with `data` so that no reader and no crash ever sees a partly written file: the
// bytes go to a temporary file in the same folder, are flushed to disk, and the temporary file is
// renamed over `path`. A new file gets `new_file_mode`; an existing file keeps its mode less the
// bits of `clear_bits` and, where the process may set it, its owner. An existing file the process
// may not write makes the call fail, as writing it in place would.
void WriteFileAtomic(const std::string& path, const std::string& data, mode_t new_file_mode,
                     mode_t clear_bits = 0);
// Writes all of `bytes` to the open descriptor `fd`, resuming after a short or interrupted write.
// Throws IoError "Cannot write \"<path>\": …" (for example when the disk is full).
void WriteAll(int fd, std::string_view bytes, const std::string& path);
// Flushes the folder's entries (a file created or renamed in it) to disk; "" is the current
// folder. Failures are ignored: the files themselves are already flushed.
void SyncFolder(const std::string& folder);

// The permission bits of an existing file or folder; nullopt when it cannot be looked at.
std::optional<mode_t> FileMode(const std::string& path);

// Why `path` cannot be read as a file, in words a person can act on: "no such file", "a folder,
// not a file", or the system's reason ("Permission denied"); "" when it can be opened for
// reading.
std::string FileProblem(const std::string& path);

// The folder part of a path, with its trailing "/" ("" for a bare name).
std::string DirName(const std::string& path);
// The last component of a path.
std::string BaseName(const std::string& path);
// `folder` and `name` joined by exactly one "/": a folder given with its trailing "/" (the
// program directory always is) gets no second one.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace ab
