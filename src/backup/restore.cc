/*
 * Checks restore targets, counts a database's tables, writes the safety backup taken before a
 * restore, runs a backup script into its own database or a renamed one, and proves a backup by
 * restoring it into a scratch database. VerifyByRestore connects without a default database,
 * creates the scratch database and restores into it through RestoreScript with events disabled.
 * Compare then lists what the scratch holds, checksums each table and matches the results against
 * the backup's recorded checksums and objects in a VerifyReport. A ScratchGuard drops the scratch
 * database on every exit; RestoreStopped is rethrown, and other caught failures become the
 * report's error.
 */
#include "backup/restore.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/db/database_rename.h"
#include "platform/db/dump_writer.h"
#include "platform/db/script_runner.h"
#include "platform/log.h"
#include "platform/text.h"

namespace ab {

// Kept in lower case because CheckRestoreTarget matches it against the lowercased name, so the
// prefix is refused in any letter case.
const char* const kScratchPrefix = "autobackup_verify_";

namespace {

// Server error numbers that are caught. CreateScratch retries with a new name on kDatabaseExists,
// and a table that has disappeared gets no checksum on kNoSuchTable.
constexpr unsigned kDatabaseExists = 1007;
constexpr unsigned kNoSuchTable = 1146;

// Any other byte, including any non-ASCII byte, makes CheckRestoreTarget refuse the name.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

std::string Quote(const std::string& name) { return db::QuoteName(name, "gbk"); }

// Names compare as the server compares database object names under lower_case_table_names=1,
// which the membership system needs: ASCII letters without regard to case.
std::string Key(const std::string& kind, const std::string& name) {
  // Key("table", "Members") gives "table members", so letter case does not matter while a table
  // and a view of the same name stay apart.
  return kind + " " + LowerCase(name);
}

}  // namespace

// The rules are tried in order and the first one broken gives the message. For example, "Sys" is
// refused as a server database and "AutoBackup_Verify_1" as a scratch name. An empty answer means
// the name can be used.
std::string CheckRestoreTarget(const std::string& name, const std::string& original) {
  if (name.empty()) return "the database name is empty";
  if (name.size() > 64) return "a database name has at most 64 characters";
  if (!std::all_of(name.begin(), name.end(), IsNameByte)) {
    return "a database name to restore into may hold only ASCII letters, digits, \"_\" and \"$\"";
  }
  for (const char* own : {"mysql", "information_schema", "performance_schema", "sys"}) {
    if (SameText(name, own)) return "`" + name + "` is one of the server's own databases";
  }
  if (SameText(name, original)) {
    return "`" + name +
           "` is the backup's own database; restore without --into to replace it";
  }
  if (LowerCase(name).rfind(kScratchPrefix, 0) == 0) {
    return std::string("names starting with ") + kScratchPrefix +
           " are kept for the scratch databases of verify --restore";
  }
  return "";
}

// The first query tells a missing schema (nullopt) from an empty one; the TABLES count alone would
// be 0 for both. Views are counted too, since information_schema.TABLES lists them.
std::optional<int64_t> CountTables(db::Connection& server, const std::string& database) {
  {
    auto q = server.OpenQuery(
        "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = :p0", {database});
    if (q->RawAt(0) == "0") return std::nullopt;
  }
  auto q = server.OpenQuery(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = :p0", {database});
  return std::stoll(q->RawAt(0));
}

int DefaultRestoreThreads() {
  // hardware_concurrency may return 0, so the max keeps at least one connection.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// For 2024-03-15 09:05 this gives "2024-03-15_09-05-before-restore".
std::string SafetyBackupName(DateTime now) { return BackupName(now) + "-before-restore"; }

BackupResult WriteSafetyBackup(const db::ConnectionSettings& server, const std::string& database,
                               const std::string& folder, DateTime now,
                               const BackupProgressFn& progress) {
  // A copy of the settings with the database set, so the dump reads `database` and the caller's
  // settings stay as they were.
  db::ConnectionSettings s = server;
  s.database = database;
  db::Connection connection(s);
  // A failed open becomes a result with written false and the reason, like a failed dump.
  // WriteNewBackup can still raise IoError for the folder or the file.
  try {
    connection.Open();
  } catch (const std::exception& e) {
    BackupResult failed;
    failed.error = e.what();
    return failed;
  }
  return WriteNewBackup(connection, folder, SafetyBackupName(now), progress);
}

uint64_t RestoreScript(db::Connection& server, const std::string& file,
                       const RestoreTarget& target, const RestoreProgressFn& progress,
                       const StopFn& stop) {
  std::optional<db::DatabaseRename> rename;
  if (!target.into.empty()) {
    // Without the original name there is nothing to rewrite from, so a renamed restore is refused
    // before any statement runs.
    if (target.original.empty()) {
      throw Exception("The backup names no database of its own: it cannot be restored into "
                      "another one");
    }
    bool ignore_case = true;
    {
      // Any value other than "0" makes the rename match the original name without regard to case.
      auto q = server.OpenQuery("SELECT @@lower_case_table_names");
      ignore_case = q->RawAt(0) != "0";
    }
    rename.emplace(target.original, target.into,
                   db::DatabaseRename::Options{ignore_case, target.disable_events});
  }
  db::ScriptOptions options;
  options.threads = target.threads;
  // A true answer from stop becomes RestoreStopped, which ends the script between statements. When
  // no stop function is given, the script never stops early.
  options.check_stop = [&] {
    if (stop && stop()) throw RestoreStopped("The restore was stopped on request");
  };
  // Each copy of the function carries a rename of its own (the parallel restore copies it).
  if (rename) {
    // The lambda is mutable because the captured copy is called through a non-const call.
    options.rewrite_statement = [rename = *rename](std::string& statement) mutable {
      rename(statement);
    };
  }
  return db::RunScriptFile(server, file, options, progress);
}

// Without a restore nothing is proven, and without checksums the restore alone passes. Otherwise
// every recorded object must exist and every table must match, so an extra table with no expected
// checksum fails.
bool VerifyReport::ok() const {
  if (!restored) return false;
  if (!checksummed) return true;
  if (!missing.empty()) return false;
  return std::all_of(tables.begin(), tables.end(),
                     [](const TableVerdict& t) { return t.matches(); });
}

// Names at most five differing tables and five missing objects, then adds "…". For example, 7
// differing tables out of 16 reads "7 of 16 tables differ from the backup's checksums (five names,
// …)".
std::string VerifyReport::Summary() const {
  if (!restored) return "the backup did not restore: " + error;
  if (!checksummed) {
    return "not checksummed: the backup records no checksums (written before they were); " +
           std::to_string(tables.size()) + " tables restored";
  }
  size_t differ = 0;
  std::string names;
  for (const auto& t : tables) {
    if (t.matches()) continue;
    ++differ;
    if (differ <= 5) names += (names.empty() ? "" : ", ") + Quote(t.table);
  }
  if (differ == 0 && missing.empty()) {
    return std::to_string(tables.size()) + " tables match, " + std::to_string(objects) +
           " other objects created";
  }
  std::string out;
  if (differ > 0) {
    out = std::to_string(differ) + " of " + std::to_string(tables.size()) +
          " tables differ from the backup's checksums (" + names + (differ > 5 ? ", …" : "") + ")";
  }
  if (!missing.empty()) {
    if (!out.empty()) out += "; ";
    out += std::to_string(missing.size()) + " objects were not created (";
    for (size_t i = 0; i < missing.size() && i < 5; ++i) {
      out += (i ? ", " : "") + missing[i].kind + " " + Quote(missing[i].name);
    }
    out += missing.size() > 5 ? ", …)" : ")";
  }
  return out;
}

namespace {

// Creates a database no other work uses: CREATE DATABASE fails for a name that exists.
std::string CreateScratch(db::Connection& c) {
  // The name is the prefix, the process id and a random number below 1000000, e.g.
  // autobackup_verify_4242_123456. A name that already exists is retried with a new number for up
  // to 21 attempts in all; any other error is rethrown at once.
  std::random_device rd;
  for (int attempt = 0;; ++attempt) {
    std::string name = std::string(kScratchPrefix) + std::to_string(::getpid()) + "_" +
                       std::to_string(rd() % 1000000);
    try {
      c.Execute("CREATE DATABASE " + Quote(name) + " DEFAULT CHARACTER SET gbk");
      return name;
    } catch (const db::DbError& e) {
      if (e.code() != kDatabaseExists || attempt >= 20) throw;
    }
  }
}

// Drops the scratch database when it goes away, over a new connection when the work's one is
// gone.
class ScratchGuard {
 public:
  // Holds references to the settings, the connection and the report's scratch_dropped flag, so all
  // of them must outlive the guard. The flag makes a second Drop do nothing.
  ScratchGuard(const db::ConnectionSettings& server, db::Connection& c, std::string name,
               bool& dropped)
      : server_(server), c_(c), name_(std::move(name)), dropped_(dropped) {}
  ~ScratchGuard() { Drop(); }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;

  void Drop() {
    if (dropped_) return;
    const std::string sql = "DROP DATABASE IF EXISTS " + Quote(name_);
    try {
      // A restore stopped between two statements may hold the LOCK TABLES of a table it was
      // filling, which would keep the DROP waiting for ever.
      c_.Execute("UNLOCK TABLES");
      // Bounds how long the DROP waits for locks, so a failure moves on to the fresh connection
      // instead of hanging.
      c_.Execute("SET SESSION lock_wait_timeout = 60");
      c_.Execute(sql);
      dropped_ = true;
      return;
    } catch (const std::exception&) {
      // The link may have gone with the failure: a new one tries again.
    }
    try {
      db::Connection fresh(server_);
      fresh.Open();
      fresh.Execute("SET SESSION lock_wait_timeout = 60");
      fresh.Execute(sql);
      dropped_ = true;
    } catch (const std::exception& e) {
      // A failure is only logged, so Drop, which the destructor also calls, does not throw here;
      // scratch_dropped stays false in the report.
      Log(LogLevel::kError, "The scratch database `" + name_ + "` could not be dropped: " +
                                e.what() + "; drop it by hand");
    }
  }

 private:
  const db::ConnectionSettings& server_;
  db::Connection& c_;
  std::string name_;
  bool& dropped_;
};

void Compare(db::Connection& c, const std::string& scratch, const BackupCheck& check,
             const RestoreProgressFn& progress, const StopFn& stop, VerifyReport& report) {
  const std::string charset = LowerCase(c.CharacterSet());
  c.Execute("USE " + Quote(scratch));
  c.Execute("SET SESSION character_set_results = " + charset);
  std::vector<std::string> restored_tables;
  std::set<std::string> present;
  // Views and base tables both come from information_schema.TABLES. Only non-views are
  // checksummed, but both are keyed in present for the object check.
  for (auto q = c.OpenQuery(
           "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = :p0 "
           "ORDER BY TABLE_NAME",
           {scratch});
       !q->Eof(); q->Next()) {
    if (q->RawAt(1) == "VIEW") {
      present.insert(Key("view", q->RawAt(0)));
    } else {
      restored_tables.push_back(q->RawAt(0));
      present.insert(Key("table", q->RawAt(0)));
    }
  }
  for (auto q = c.OpenQuery(
           "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = :p0",
           {scratch});
       !q->Eof(); q->Next()) {
    present.insert(Key("trigger", q->RawAt(0)));
  }
  for (auto q = c.OpenQuery(
           "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
           "WHERE ROUTINE_SCHEMA = :p0",
           {scratch});
       !q->Eof(); q->Next()) {
    std::string type = LowerCase(q->RawAt(0));
    // The server's "PACKAGE BODY" is keyed as the single hyphenated kind "package-body".
    if (type == "package body") type = "package-body";
    present.insert(Key(type, q->RawAt(1)));
  }
  for (auto q = c.OpenQuery(
           "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = :p0", {scratch});
       !q->Eof(); q->Next()) {
    present.insert(Key("event", q->RawAt(0)));
  }

  // For each table in turn: stop ends the comparison, progress(100) reports that work goes on, and
  // a table absent from the scratch gets no checksum, so its verdict cannot match.
  auto checksum = [&](const std::string& table) -> std::optional<db::TableChecksum> {
    if (stop && stop()) throw RestoreStopped("The verification was stopped on request");
    // Reading a large table takes a while: the caller hears that the work goes on.
    if (progress) progress(100);
    if (!present.count(Key("table", table))) return std::nullopt;
    try {
      return db::ChecksumTable(c, table);
    } catch (const db::DbError& e) {
      if (e.code() == kNoSuchTable) return std::nullopt;
      throw;
    }
  };

  // Only a trailer in this program's checksum format is compared. Otherwise every restored table
  // is checksummed with no expected value.
  report.checksummed = check.checksums && check.checksums->version == db::kChecksumFormat;
  if (!report.checksummed) {
    for (const auto& t : restored_tables) report.tables.push_back({t, std::nullopt, checksum(t)});
    return;
  }
  std::set<std::string> recorded;
  // Recorded tables come first, in the trailer's order, each with its expected checksum. A
  // recorded table that was not restored gets no found value.
  for (const auto& t : check.checksums->tables) {
    recorded.insert(Key("table", t.table));
    report.tables.push_back({t.table, t, checksum(t.table)});
  }
  // A table the backup does not record is no part of it: it cannot match.
  for (const auto& t : restored_tables) {
    if (!recorded.count(Key("table", t))) report.tables.push_back({t, std::nullopt, checksum(t)});
  }
  // A recorded object counts as created when its kind and lowercased name match something present;
  // otherwise it goes into missing.
  for (const auto& o : check.checksums->objects) {
    if (present.count(Key(o.kind, o.name))) {
      ++report.objects;
    } else {
      report.missing.push_back(o);
    }
  }
}

}  // namespace

VerifyReport VerifyByRestore(const db::ConnectionSettings& server, const std::string& file,
                             const BackupCheck& check, const RestoreProgressFn& progress,
                             const StopFn& stop, int threads) {
  VerifyReport report;
  db::ConnectionSettings settings = server;
  // The scratch database is created and used by name, and the restore rewrites the script's own
  // database into it, so no default database is needed.
  settings.database.clear();
  db::Connection c(settings);
  // If the connection or the scratch creation fails, there is nothing to drop, so the report
  // returns at once with restored false.
  try {
    c.Open();
    report.scratch = CreateScratch(c);
  } catch (const std::exception& e) {
    report.error = e.what();
    return report;
  }
  // The guard is built only after the scratch database exists, and it drops it on every exit,
  // including a rethrown RestoreStopped.
  ScratchGuard guard(settings, c, report.scratch, report.scratch_dropped);
  // Named, so that one left behind by a process killed outright can be found and dropped.
  Log(LogLevel::kInfo, "Restoring into the scratch database `" + report.scratch +
                           "`, which is dropped afterwards");
  try {
    // Restores check.database into the scratch name with events disabled, so no event from the
    // backup runs in the copy.
    RestoreScript(c, file, {check.database, report.scratch, true, threads}, progress, stop);
    report.restored = true;
  } catch (const db::ScriptError& e) {
    report.error = "statement " + std::to_string(e.statement_number()) + " (line " +
                   std::to_string(e.line()) +
                   (e.table().empty() ? "" : ", table " + Quote(e.table())) +
                   ") failed: " + e.message();
  } catch (const RestoreStopped&) {
    throw;
  } catch (const Exception& e) {
    report.error = e.message();
  }
  // The comparison runs only after a complete restore. A read failure resets restored, so ok()
  // fails.
  if (report.restored) {
    try {
      Compare(c, report.scratch, check, progress, stop, report);
    } catch (const RestoreStopped&) {
      throw;
    } catch (const Exception& e) {
      report.restored = false;
      report.error = "the restored tables could not be read: " + e.message();
    }
  }
  // Dropped before returning so the returned report already carries scratch_dropped; the guard's
  // destructor then does nothing.
  guard.Drop();
  return report;
}

}  // namespace ab
