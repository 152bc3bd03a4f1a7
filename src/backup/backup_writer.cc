#include "backup/backup_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "backup/file_sink.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "platform/clock.h"
#include "platform/db/connection.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace ab {
namespace {

constexpr mode_t kBackupMode = 0600;
// Inside one long table the last progress is reported again after this much script, so that a
// caller's watchdog sees a dump that moves on.
constexpr uint64_t kProgressEveryBytes = 1 << 20;
constexpr std::string_view kPartialSuffix = ".bak.partial";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Calls `visit` with the name of every entry of `folder` but "." and "..".
template <typename F>
void ListFolder(const std::string& folder, F visit) {
  std::optional<std::vector<std::string>> names = FolderEntries(folder);
  if (!names) ThrowIoError("Cannot list the folder", folder, errno);
  for (const std::string& name : *names) visit(name);
}

// Counts the bytes that go through, for the result, and calls `every_mib` after each MiB.
class CountingSink : public Sink {
 public:
  CountingSink(Sink& out, std::function<void()> every_mib)
      : out_(out), every_mib_(std::move(every_mib)) {}
  void Append(std::string_view bytes) override {
    out_.Append(bytes);
    bytes_ += bytes.size();
    if (bytes_ >= next_call_) {
      next_call_ = bytes_ + kProgressEveryBytes;
      if (every_mib_) every_mib_();
    }
  }
  void Finish() override { out_.Finish(); }
  uint64_t bytes() const { return bytes_; }

 private:
  Sink& out_;
  std::function<void()> every_mib_;
  uint64_t bytes_ = 0;
  uint64_t next_call_ = kProgressEveryBytes;
};

// The progress bar of a backup that counts rows (BackupOptions::progress_by_rows).
class RowProgress {
 public:
  RowProgress(const BackupProgressFn& progress, int interval_ms)
      : progress_(progress), interval_(std::chrono::milliseconds(std::max(interval_ms, 0))) {}

  void Estimates(const std::map<std::string, int64_t>& estimated) { estimated_ = estimated; }

  // Before object `number` of `count`; the tables come first, one per estimate.
  void Object(const std::string& name, int number, int count) {
    if (number == 0) {
      total_ = static_cast<double>(count);
      for (const auto& [table, rows] : estimated_) total_ += static_cast<double>(std::max<int64_t>(rows, 0));
    }
    done_ += current_;
    const bool table = number < static_cast<int>(estimated_.size());
    auto it = estimated_.find(name);
    current_estimate_ = table && it != estimated_.end() ? std::max<int64_t>(it->second, 0) : 0;
    current_ = 1.0 + static_cast<double>(current_estimate_);
    rows_ = 0;
    Report(true);
  }

  void Row(int64_t written) {
    rows_ = written;
    Report(false);
  }

  void Done() {
    if (progress_) progress_(kRowProgressMaximum, kRowProgressMaximum);
  }

  // Reports the position now, or (not `force`) when the interval has passed since the last one.
  void Report(bool force) {
    if (!progress_ || total_ <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < interval_) return;
    last_ = now;
    // A table may hold more rows than the server estimated: it stays at its share.
    double within = static_cast<double>(std::min(rows_, current_estimate_));
    double share = (done_ + within) / total_;
    int position = static_cast<int>(std::clamp(share, 0.0, 1.0) * kRowProgressMaximum);
    progress_(kRowProgressMaximum, position);
  }

 private:
  const BackupProgressFn& progress_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
  std::map<std::string, int64_t> estimated_;
  double total_ = 0;    // the weight of every object
  double done_ = 0;     // the weight of the objects written
  double current_ = 0;  // the weight of the object being written
  int64_t current_estimate_ = 0;
  int64_t rows_ = 0;
};

}  // namespace

std::string BackupFolder(TConfigFile& config) {
  config.SelectSection("Database");
  return PeekBackupFolder(config);
}

std::string PeekBackupFolder(TConfigFile& config) {
  return PeekPath(config, "Database", "BackupPath", ProgramDir());
}

std::string BackupName(DateTime now) { return FormatDateTime("yyyy-mm-dd_hh-nn", now); }

std::string TemporaryBackupName(const std::string& name) {
  return "." + name + std::string(kPartialSuffix);
}

std::optional<int64_t> BackupNameDate(const std::string& name) {
  if (name.size() < 20) return std::nullopt;
  auto date = TryStrToInt(name.substr(0, 4) + name.substr(5, 2) + name.substr(8, 2));
  if (!date) return std::nullopt;
  if (LowerCase(name.substr(name.size() - 4)) != ".bak") return std::nullopt;
  return static_cast<int64_t>(*date);
}

int64_t RetentionCutoff(int32_t saveDays, const Clock& clock) {
  return StrToIntDef(FormatDateTime("yyyymmdd", clock.Now() - static_cast<double>(saveDays)), 0);
}

bool OutlivedRetention(const std::string& name, int64_t cutoff) {
  auto date = BackupNameDate(name);
  return date && *date <= cutoff;
}

void PurgeOldBackups(const std::string& folder, int32_t saveDays, const Clock& clock,
                     const PurgedFn& purged) {
  const int64_t cutoff = RetentionCutoff(saveDays, clock);
  try {
    ListFolder(folder, [&](const std::string& name) {
      if (!OutlivedRetention(name, cutoff)) return;
      // A failure leaves the entry; the listing goes on.
      if (::unlink(JoinPath(folder, name).c_str()) == 0 && purged) purged(name);
    });
  } catch (const IoError& e) {
    // A folder the service may write but not read (mode 0300, an ACL) hides its old backups;
    // that must not cost today's backup. A folder that is not there is another matter.
    if (!DirectoryExists(folder)) throw;
    Log(LogLevel::kWarning, e.message() + ": no old backup was purged");
  }
}

void RemoveStaleBackupFiles(const std::string& folder) {
  constexpr size_t kPartial = std::string_view(".partial").size();
  ListFolder(folder, [&](const std::string& name) {
    // The temporary name of a backup: "." + a name of the backup form + ".partial".
    if (name.size() < 1 + 20 + kPartial || name[0] != '.' || !EndsWith(name, kPartialSuffix) ||
        !BackupNameDate(name.substr(1, name.size() - 1 - kPartial))) {
      return;
    }
    std::string path = JoinPath(folder, name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    struct stat held, now;
    // A backup in progress holds the lock; and the name must still be the file that was locked.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 &&
        ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      ::unlink(path.c_str());
    }
  });
}

namespace {

// Dumps the database of `connection` (none: the thread's connection) into `temp` and moves the
// complete file to its final name with `place` (which sets result.path). A failure deletes the
// file and leaves result.written false with the reason.
template <typename Place>
void WriteBackup(db::Connection* connection, const std::string& temp,
                 const BackupProgressFn& progress, const BackupOptions& options,
                 BackupResult& result, Place place) {
  std::unique_ptr<FileSink> file = FileSink::Create(temp, kBackupMode);
  try {
    {
      ZlibSink zlib(*file, options.compressor);
      int last_maximum = 0, last_position = 0;
      RowProgress rows(progress, options.progress_interval_ms);
      CountingSink script(zlib, [&] {
        if (options.progress_by_rows) {
          rows.Report(false);
        } else if (progress) {
          progress(last_maximum, last_position);
        }
      });
      if (progress) progress(0, 0);
      if (connection == nullptr) connection = GetThreadConnection(false);
      if (connection == nullptr) {
        throw db::DbError("No database connection", 0, db::ErrorKind::kNoConnection);
      }
      db::DumpOptions dump = options.dump;
      if (options.progress_by_rows && progress) {
        dump.on_row_estimates = [&](const std::map<std::string, int64_t>& estimated) {
          rows.Estimates(estimated);
        };
        dump.on_row = [&](int64_t written) { rows.Row(written); };
      }
      db::DumpDatabase(
          *connection, script,
          [&](const std::string& object, int number, int count) {
            if (options.progress_by_rows) {
              rows.Object(object, number, count);
            } else if (progress) {
              last_maximum = count - 1;
              last_position = number;
              progress(last_maximum, last_position);
            }
          },
          dump);
      script.Finish();
      if (options.progress_by_rows) rows.Done();
      result.script_bytes = script.bytes();
    }
    result.file_bytes = file->size();
    place();
    result.written = true;
  } catch (const std::exception& e) {
    file.reset();
    ::unlink(temp.c_str());
    result.error = e.what();
    result.script_bytes = 0;
    result.file_bytes = 0;
  }
}

// Moves `from` to `to` unless `to` exists: false then. Throws IoError for other failures.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    ThrowIoError("Cannot rename \"" + gbk(from) + "\" to", to, errno);
  }
  // A file system without the flag: the home lock keeps other writers of this folder away.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ThrowIoError("Cannot rename \"" + gbk(from) + "\" to", to, errno);
  }
  return true;
}

}  // namespace

BackupResult WriteNewBackup(db::Connection& connection, const std::string& folder,
                            const std::string& name, const BackupProgressFn& progress,
                            const BackupOptions& options) {
  CreateDirectories(folder);
  BackupResult result;
  const std::string temp = JoinPath(folder, TemporaryBackupName(name));
  WriteBackup(&connection, temp, progress, options, result, [&] {
    for (int k = 1;; ++k) {
      std::string path = JoinPath(folder, name + (k == 1 ? "" : "-" + std::to_string(k)) + ".bak");
      if (RenameNoReplace(temp, path)) {
        result.path = path;
        break;
      }
    }
    SyncFolder(folder);
  });
  return result;
}

BackupResult DoBackup(int32_t saveDays, const BackupProgressFn& progress, TConfigFile& config,
                      const Clock& clock, const BackupOptions& options) {
  const std::string folder = BackupFolder(config);
  CreateDirectories(folder);
  PurgeOldBackups(folder, saveDays, clock, options.on_purged);
  try {
    RemoveStaleBackupFiles(folder);
  } catch (const Exception&) {
    // The purge could list the folder a moment ago; a left-over file can wait for the next run.
  }

  const std::string name = BackupName(clock.Now());
  BackupResult result;
  result.path = JoinPath(folder, name + ".bak");
  const std::string temp = JoinPath(folder, TemporaryBackupName(name));
  WriteBackup(nullptr, temp, progress, options, result, [&] {
    if (::rename(temp.c_str(), result.path.c_str()) != 0) {
      ThrowIoError("Cannot rename \"" + gbk(temp) + "\" to", result.path, errno);
    }
    SyncFolder(folder);
  });
  return result;
}

}  // namespace ab
