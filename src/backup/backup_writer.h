#pragma once
// One backup of the membership database, and the retention of old ones.
//
// A backup is the dump script of the database of the thread's connection (GetThreadConnection),
// compressed into one zlib stream at level 9, in the file "yyyy-mm-dd_hh-nn.bak" of the backup
// folder. The file is first written under a temporary name in the same folder,
// ".yyyy-mm-dd_hh-nn.bak.partial" (a name the purge never matches), flushed to disk, and renamed
// to its final name only when complete, so a crash or a power cut never leaves a truncated file
// that looks like a backup; a later run removes such left-overs. A second backup in the same
// minute replaces the first. Backup files get mode 0600: they hold every member's personal data.
//
// User-interface thread only; callers keep two backups of one home from running at once (the
// home lock).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backup/zlib_sink.h"
#include "platform/datetime.h"
#include "platform/db/dump_writer.h"

namespace ab {

class Clock;
class TConfigFile;

// The progress bar of a backup: its maximum and its position.
using BackupProgressFn = std::function<void(int maximum, int position)>;

// Called with the name of each backup the purge deleted.
using PurgedFn = std::function<void(const std::string& name)>;

struct BackupOptions {
  CompressorOptions compressor;
  db::DumpOptions dump;
  PurgedFn on_purged;
};

struct BackupResult {
  bool written = false;  // the file is complete under its final name
  std::string path;      // the folder joined with name + ".bak", a path on disk (UTF-8)
  std::string error;     // why the dump failed, when not written
  uint64_t script_bytes = 0;
  uint64_t file_bytes = 0;
  explicit operator bool() const { return written; }
};

// The backup folder as a path on disk (UTF-8): key BackupPath of section Database of Config.xml
// (selected; GBK text there, converted), the program directory when the key is missing.
std::string BackupFolder(TConfigFile& config);
// The same folder, read without selecting a section (for readers outside the backup run).
std::string PeekBackupFolder(TConfigFile& config);

// "yyyy-mm-dd_hh-nn", e.g. 2024-03-15_09-05.
std::string BackupName(DateTime now);

// Makes one backup:
//  1. folder := BackupFolder(config); creates it with any missing parents;
//  2. PurgeOldBackups(folder, saveDays, clock), then RemoveStaleBackupFiles(folder);
//  3. name := BackupName(clock.Now()); creates the temporary file;
//  4. progress(0, 0); dumps the database into the compressor over the file, reporting
//     progress(object count - 1, object number) before each table, routine, view and event,
//     and the same again after every MiB of script inside a long table;
//  5. finishes the stream, flushes and closes the file, renames it to folder/name.bak.
// Errors of steps 1 to 3 (the folder or the file cannot be created) are raised (IoError) and
// leave no file; a folder that can be written but not listed purges nothing and is backed up to. A
// failure from step 4 on (no connection, a server error, a lost link, a full disk) deletes the file
// and returns written false with the reason; the purge is not undone.
[[nodiscard]] BackupResult DoBackup(int32_t saveDays, const BackupProgressFn& progress,
                                    TConfigFile& config, const Clock& clock,
                                    const BackupOptions& options = {});

// Writes a backup of the current database of `connection` into `folder` (created when missing)
// as name.bak, or, when a file of that name exists, as name-2.bak, name-3.bak, …: it never
// replaces a file. No purge. Same temporary file, flush and rename as DoBackup; the folder or
// the temporary file that cannot be created raise IoError, a failed dump returns written false
// with the reason and leaves no file. (The safety backup before a restore.)
[[nodiscard]] BackupResult WriteNewBackup(db::Connection& connection, const std::string& folder,
                                          const std::string& name,
                                          const BackupProgressFn& progress,
                                          const BackupOptions& options = {});

// The retention's name rule, shared by the local purge and the off-site copies' purge.
// The date of a name of the backup form: at least 20 characters, characters 1-4, 6-7 and 9-10
// reading as a whole number (returned, YYYYMMDD), and ".bak" at the end in any letter case.
// Nothing else of the name is looked at. nullopt for any other name.
std::optional<int64_t> BackupNameDate(const std::string& name);
// The date of now minus saveDays days as the number YYYYMMDD.
int64_t RetentionCutoff(int32_t saveDays, const Clock& clock);
// True when `name` is of the backup form and its date is not above the cutoff.
bool OutlivedRetention(const std::string& name, int64_t cutoff);

// Deletes the backups of `folder` older than the retention: every entry (hidden ones and
// folders too) whose name OutlivedRetention(name, RetentionCutoff(saveDays, clock)). An entry
// that cannot be deleted is skipped; `purged` hears of each one deleted. A folder that exists
// but cannot be listed is taken as empty, with a warning in the log; a folder that does not
// exist raises IoError.
void PurgeOldBackups(const std::string& folder, int32_t saveDays, const Clock& clock,
                     const PurgedFn& purged = {});

// Deletes the temporary files of backups that never completed ("." + a name of the backup form
// + ".partial"); one that a running backup is writing (it holds the file's lock) stays. Errors
// for single files are ignored.
void RemoveStaleBackupFiles(const std::string& folder);

// The temporary name of the backup `name` (".name.bak.partial").
std::string TemporaryBackupName(const std::string& name);

}  // namespace ab
