#pragma once
// rclone as this system calls it: an argument vector per operation (never a shell), its own
// configuration file, machine-readable output only (lsjson, and --use-json-log for messages).
//
// Every call has the form
//   rclone --config=FILE --use-json-log --ask-password=false [tuning] SUBCOMMAND [flags] -- ARGS
// so that no remote or path text, however it starts, is read as an option; option values are
// passed as single "--name=value" words.

#include <cstdint>
#include <string>
#include <vector>

#include "offsite/offsite_settings.h"

namespace ab {

struct RcloneCall {
  std::vector<std::string> argv;
  std::string input;  // standard input
};

struct RemoteEntry {
  std::string name;      // UTF-8
  int64_t size = 0;
  std::string mod_time;  // RFC 3339, as rclone gives it
  bool is_dir = false;
};

class Rclone {
 public:
  explicit Rclone(OffsiteSettings settings) : s_(std::move(settings)) {}
  const OffsiteSettings& settings() const { return s_; }

  // Copies the local file to the remote under `name`, verified (size, and hash where both sides
  // have one); a file already there with the same size and hash is left alone.
  RcloneCall CopyTo(const std::string& local_file, const std::string& name) const;
  // The files (not folders) directly in the remote folder, as a JSON array.
  RcloneCall List() const;
  RcloneCall DeleteFile(const std::string& name) const;
  // The file's content on standard output.
  RcloneCall Cat(const std::string& name) const;
  // rclone's obscured form of a secret, for its configuration file; the secret goes through
  // standard input, never the argument vector that other users may see.
  static RcloneCall Obscure(const std::string& program, const std::string& secret);

 private:
  std::vector<std::string> Base(const std::string& subcommand) const;
  OffsiteSettings s_;
};

// The entries of an lsjson answer. Throws Exception when the text is not such an answer.
std::vector<RemoteEntry> ParseListing(const std::string& json);

// What went wrong in a call that ended with `exit_code`: the messages rclone logged at level
// error or above (JSON lines of standard error), else the last other line it wrote (a fatal
// start-up error, which rclone writes without JSON), else the meaning of the exit code. UTF-8.
std::string RcloneFailure(const std::string& error_output, int exit_code);

// rclone's exit code 3: the directory was not found (a remote folder not made yet).
inline constexpr int kRcloneDirectoryNotFound = 3;

}  // namespace ab
