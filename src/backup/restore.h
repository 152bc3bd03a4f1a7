#pragma once
// Restoring a backup: into its own database or another one, with a safety backup of what it
// replaces, and the proof of a backup by restoring it into a scratch database and comparing
// every table with the checksums recorded in it.
//
// Everything here runs with connections of its own to the server (never the thread's registry
// connection, which may be inside the service's work); a restore on several connections loads
// the tables on threads of its own, and calls `progress` and `stop` on the calling thread only.
// Progress is the share of the backup file whose statements have run, 0 to 100. `stop` is asked
// before each statement the calling thread runs, about every 100 ms while the tables load, and
// between tables of a comparison; when it answers true the work ends with RestoreStopped (a
// scratch database is dropped all the same).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_check.h"
#include "backup/backup_writer.h"
#include "platform/datetime.h"
#include "platform/db/connection.h"
#include "platform/error.h"

namespace ab {

using RestoreProgressFn = std::function<void(int percent)>;
using StopFn = std::function<bool()>;

// The work was stopped on request (a signal) between two statements.
class RestoreStopped : public Exception {
 public:
  using Exception::Exception;
};

// Why `name` (UTF-8, as typed) cannot be the database a backup is restored into, "" when it can:
// 1 to 64 characters of ASCII letters, digits, "_" and "$", not the server's own databases
// (mysql, information_schema, performance_schema, sys) and not the name of the backup's database
// `original` (GBK) in any letter case.
std::string CheckRestoreTarget(const std::string& name, const std::string& original);

// Whether `database` exists on the server of `server` (a connection without a default database),
// and how many tables and views it holds.
std::optional<int64_t> CountTables(db::Connection& server, const std::string& database);

// The name of a safety backup taken at `now`: "yyyy-mm-dd_hh-nn-before-restore", which the purge
// treats like any backup's.
std::string SafetyBackupName(DateTime now);

// Writes a backup of `database` into `folder` under SafetyBackupName(now) (never replacing a
// file; WriteNewBackup). `progress` as the backup's (maximum, position).
[[nodiscard]] BackupResult WriteSafetyBackup(const db::ConnectionSettings& server,
                                             const std::string& database, const std::string& folder,
                                             DateTime now, const BackupProgressFn& progress);

// The connections a restore loads the tables on by default: one per core.
int DefaultRestoreThreads();

struct RestoreTarget {
  std::string original;     // the backup's database (BackupCheck::database), GBK
  std::string into;         // another database to restore into, "" for the original
  bool disable_events = false;  // a copy's events are created DISABLE
  // Connections that load the tables at once (db::ScriptOptions::threads); 1: the script runs
  // as one stream on `server`.
  int threads = 1;
};

// Runs the script of `file` (checked beforehand with CheckBackupFile) on `server`, a connection
// without a default database, rewriting it into target.into when that is set (DatabaseRename;
// the script's own database is then never named in what runs, on any of the connections).
// Returns the statements run. Throws db::ScriptError for the statement the server refused (with
// several connections it names the table), DbError when a connection cannot be opened, IoError
// for an unreadable file, RestoreStopped (every connection stops after its current statement).
// The one place where a backup is restored: restore, verify --restore and the drills all come
// here.
uint64_t RestoreScript(db::Connection& server, const std::string& file, const RestoreTarget& target,
                       const RestoreProgressFn& progress, const StopFn& stop);

// The outcome of a verify by restore.
struct TableVerdict {
  std::string table;               // GBK
  std::optional<db::TableChecksum> expected;  // from the trailer; none for an older file
  std::optional<db::TableChecksum> found;     // none when the table was not restored
  bool matches() const { return expected && found && *expected == *found; }
};

struct VerifyReport {
  bool restored = false;  // the script ran to its end
  std::string error;      // why not, when it did not
  bool checksummed = false;  // the file has a trailer this program reads
  std::vector<TableVerdict> tables;
  size_t objects = 0;                     // objects of the trailer found after the restore
  std::vector<db::DumpedObject> missing;  // objects of the trailer not found after the restore
  std::string scratch;                    // the scratch database used (dropped again)
  bool scratch_dropped = false;
  // True when the restore ran and every table and object is there as recorded (or, without a
  // trailer, the restore ran).
  bool ok() const;
  // One line: "16 tables match, 9 other objects created" or what failed.
  std::string Summary() const;
};

// Restores `file` into a new scratch database on `server` settings (its database is ignored) on
// `threads` connections (RestoreTarget::threads), recomputes every table's checksum and compares
// with `check.checksums`; the scratch database is dropped afterwards, whatever happened. `check`
// must be ok. Events are created disabled. Raises RestoreStopped (after the drop) when `stop`
// asked for it; every other failure is in the report.
VerifyReport VerifyByRestore(const db::ConnectionSettings& server, const std::string& file,
                             const BackupCheck& check, const RestoreProgressFn& progress,
                             const StopFn& stop, int threads = DefaultRestoreThreads());

// The prefix of every scratch database name: "autobackup_verify_".
extern const char* const kScratchPrefix;

}  // namespace ab
