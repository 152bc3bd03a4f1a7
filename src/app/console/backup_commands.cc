/*
 * Implements and registers three console commands: backup, restore and verify. Backup holds the
 * home lock while it dumps through DoBackup and reports the result to the service monitor. It
 * prints the new file's path and, when off-site copies are on, releases the lock and runs one copy
 * round. Restore checks the file fully and connects to the server of Config.xml with no database
 * selected. It then confirms, writes a safety backup of a non-empty target and runs the script.
 * Verify checks a file's integrity or, with --restore, restores it into a scratch database and
 * compares table checksums, while progress goes to stderr and results to stdout.
 */
#include "app/console/backup_commands.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/console/console_ui.h"
#include "app/console/service.h"
#include "backup/backup_check.h"
#include "backup/backup_writer.h"
#include "backup/restore.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "offsite/offsite_copier.h"
#include "platform/clock.h"
#include "platform/db/connection.h"
#include "platform/db/script_runner.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/home_lock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "shell/local_server.h"

namespace ab {
namespace {

// The leading carriage return makes each call overwrite the previous text, and the trailing spaces
// cover the tail of a longer earlier message; a non-terminal run gets nothing.
void ShowProgress(bool interactive, const std::string& what) {
  if (!interactive) return;
  std::fprintf(stderr, "\r%s   ", what.c_str());
  std::fflush(stderr);
}

// Percent progress of long work: a line rewritten in place on a terminal, a log line every 10 %
// otherwise.
class PercentProgress {
 public:
  PercentProgress(bool interactive, std::string label)
      : interactive_(interactive), label_(std::move(label)) {}
  // Ending the line here means a scope left by an exception still leaves the terminal at the start
  // of a fresh line.
  ~PercentProgress() { End(); }
  PercentProgress(const PercentProgress&) = delete;
  PercentProgress& operator=(const PercentProgress&) = delete;

  // On a terminal every call redraws; otherwise one log line per tens bucket, e.g. calls with 5,
  // 12, 19 and 23 log 5 (bucket 0), 12 (bucket 1) and 23 (bucket 2), skipping 19.
  void operator()(int percent) {
    if (interactive_) {
      ShowProgress(true, label_ + ": " + std::to_string(percent) + "%");
      shown_ = true;
    } else if (percent / 10 > logged_) {
      logged_ = percent / 10;
      Log(LogLevel::kInfo, label_ + ": " + std::to_string(percent) + " %");
    }
  }
  // Ends the terminal's line, before anything else is written.
  void End() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool interactive_;
  std::string label_;
  bool shown_ = false;
  // Last tens bucket logged; -1 so that the very first call, even at 0 %, is logged.
  int logged_ = -1;
};

// The server of Config.xml without a database (the script creates its own), a local one
// started first.
db::ConnectionSettings ServerOfConfig(Context& ctx) {
  // Selected first because the reads below take their keys from the current section.
  ctx.config.SelectSection("Database");
  // A value that is not a boolean counts as false, so no local server is started.
  if (TryStrToBool(ctx.config.ReadString("LocalDatabase", "false")).value_or(false)) {
    LocalServerSupervisor(ProgramDir(), true).StartLocalServer();
  }
  db::ConnectionSettings settings = ConnectionRegistry::SettingsFromConfig(ctx.config);
  // Cleared so the connection opens with no default database, which a restore target may not yet
  // be.
  settings.database.clear();
  return settings;
}

int BackupCommand(const Args& args, Context& ctx) {
  if (!args.positional().empty()) throw UsageError("backup takes no arguments");
  // Held through the whole dump; released only for the off-site round below.
  auto lock = LockHome();
  ConsoleService service(ctx);
  OffsiteCopier& offsite = service.offsite();
  BackupOptions options;
  // Each backup the purge removes is reported by name to the off-site copier.
  options.on_purged = [&](const std::string& name) { offsite.BackupPurged(name); };
  ServiceMonitor& monitor = service.monitor();
  // One start time serves both the failure and the success report to the monitor.
  const DateTime started = RealClock().Now();
  BackupResult result;
  try {
    // The start-up steps a backup relies on: the local server, the backup folder rule (an empty
    // BackupPath becomes the program directory, saved), the retention (0 or missing: 2) and the
    // connection.
    if (!service.StartOneShot()) {
      // A failure before the dump is recorded and alerts are checked, exactly as on the exception
      // path.
      monitor.BackupFailed("No connection to the membership database", started);
      monitor.CheckAlerts();
      return kExitBeforeDump;
    }
    // The callback receives zero-based values, hence the +1 on both: maximum 9, position 0 shows
    // "object 1 of 10".
    result = DoBackup(
        service.window().saveDays,
        [&](int maximum, int position) {
          ShowProgress(ctx.interactive, "backup: object " + std::to_string(position + 1) + " of " +
                                            std::to_string(maximum + 1));
        },
        ctx.config, RealClock(), options);
  } catch (const Exception& e) {
    // Ends the in-place progress line before the error is logged.
    ShowProgress(ctx.interactive, "\n");
    Log(LogLevel::kError, e.message());
    monitor.BackupFailed(e.message(), started);
    monitor.CheckAlerts();
    return kExitBeforeDump;
  }
  ShowProgress(ctx.interactive, "\n");
  // The monitor hears of every finished dump, good or bad; the result's truth value alone then
  // picks the exit code.
  monitor.BackupEnded(result, started);
  monitor.CheckAlerts();
  // kExitFailed marks a dump that ran and failed, kept apart from kExitBeforeDump for errors
  // before it.
  if (!result) {
    Log(LogLevel::kError, "The backup failed, no file was kept: " + result.error);
    return kExitFailed;
  }
  // As the "立即备份" button after a successful backup.
  ctx.ui.Balloon(gbk("自动备份"), gbk("数据自动备份完成！..."));
  // Flushed at once so a caller reading stdout has the path before the off-site round begins.
  std::cout << result.path << "\n" << std::flush;
  if (offsite.Enabled()) {
    // The backup is done: the home is free for others while the network works. The status
    // stays the backup's; a failed copy is a warning, and the service sends it later.
    lock.reset();
    Log(LogLevel::kInfo, "Copying the new backup to the off-site remote now (the backup itself "
                         "is complete; a failed copy does not change the exit status)");
    OffsiteCopier::RoundResult copy = offsite.RunRound([&](const std::string& text) {
      // The copier's messages are shown only on a terminal.
      if (ctx.interactive) std::cerr << "offsite: " << utf8(text) << "\n";
    });
    if (!copy.ok) {
      Log(LogLevel::kWarning, "The backup was written, but not copied off-site: " + copy.error +
                                  " (the service or 'autobackup offsite sync' sends it later)");
    }
    // Reported whether or not the copy round succeeded.
    monitor.OffsiteRoundEnded();
  }
  return kExitOk;
}

// Connections that load the tables: --threads, else one per core.
int RestoreThreads(const Args& args) {
  // No --threads gives the default count.
  auto text = args.Get("threads");
  if (!text) return DefaultRestoreThreads();
  // Two digits at most keeps stoi away from overflow and rejects signs and spaces; anything
  // rejected becomes 0, which fails the range check, e.g. "8" gives 8, "0" and "99" fail.
  const bool digits = !text->empty() && text->size() <= 2 &&
                      text->find_first_not_of("0123456789") == std::string::npos;
  const int n = digits ? std::stoi(*text) : 0;
  if (n < 1 || n > 64) throw UsageError("--threads needs a whole number from 1 to 64");
  return n;
}

int RestoreCommand(const Args& args, Context& ctx) {
  if (args.positional().size() != 1) throw UsageError("restore needs exactly one FILE");
  const std::string path = args.positional()[0];
  const int threads = RestoreThreads(args);
  const std::optional<std::string> into = args.Get("into");
  // The safety backup is on unless the flag is given.
  const bool safety = !args.Has("no-safety-backup");
  // A signal stops the restore between two statements, with the word where things stand.
  InstallStopSignals();
  auto lock = LockHome();
  // A file problem is reported before the server is touched.
  if (std::string problem = FileProblem(path); !problem.empty()) {
    Log(LogLevel::kError, gbk(path) + ": " + problem + "; nothing was restored");
    return kExitFailed;
  }

  // The whole file is checked before any connection, so a damaged backup never drops a database.
  BackupCheck check = CheckBackupFile(path);
  if (!check.ok) {
    Log(LogLevel::kError,
        gbk(path) + " is not a complete backup, nothing was restored: " + check.problem);
    return kExitFailed;
  }
  if (into) {
    // The --into name is checked against the script's own database name; a bad one is a usage
    // error.
    if (std::string problem = CheckRestoreTarget(*into, check.database); !problem.empty()) {
      throw UsageError("--into: " + problem);
    }
    // Renaming needs a database named by the script to rewrite; a script that creates none cannot
    // be redirected.
    if (check.database.empty()) {
      Log(LogLevel::kError, gbk(path) + " creates no database of its own: it cannot be restored "
                                   "into another one");
      return kExitFailed;
    }
  }
  // May be empty without --into when the script names no database, in which case no tables are
  // counted.
  const std::string target = into ? gbk(*into) : check.database;

  db::ConnectionSettings settings;
  db::Connection connection;
  std::optional<int64_t> tables;
  try {
    settings = ServerOfConfig(ctx);
    connection.SetSettings(settings);
    connection.Open();
    // Counted only for a named target; tables stays empty when no target is named.
    if (!target.empty()) tables = CountTables(connection, target);
  } catch (const Exception& e) {
    Log(LogLevel::kError, "Nothing was restored: " + e.message());
    return kExitFailed;
  }

  // Replacing a database is asked for; a copy into a new one is not.
  const bool yes = ctx.yes || args.Has("yes");
  // A plain restore is always confirmed unless --yes or the context says yes; an --into copy is
  // asked only when CountTables returned a value for the name.
  if (!yes && (!into || tables)) {
    // Without a terminal the command fails rather than waiting for an answer nobody can give.
    if (!ctx.interactive) {
      Log(LogLevel::kError, "restore drops and recreates the database `" + target +
                                "`; confirm on a terminal or give --yes");
      return kExitFailed;
    }
    std::string text = gbk("恢复将删除并重建数据库 '") + target +
                       gbk("'，库中现有的数据将被备份文件 ") + gbk(path) +
                       gbk(" 中的数据取代。\r\n\r\n确认要恢复吗？");
    // Any answer but Yes cancels, with the failure exit code.
    if (ctx.ui.MessageBox(text, gbk("恢复备份"), MsgButtons::kYesNo, MsgIcon::kQuestion,
                          Question::kGeneric) != MsgResult::kYes) {
      Log(LogLevel::kInfo, "Restore cancelled; nothing was changed");
      return kExitFailed;
    }
  }

  // What the restore drops is kept first, in the backup folder, where the purge treats it like
  // any backup.
  std::string safety_path;
  // Only a target whose table count came back and is above zero has anything to keep.
  if (tables && *tables > 0) {
    if (!safety) {
      Log(LogLevel::kWarning, "No safety backup of `" + target + "` (--no-safety-backup): its " +
                                  std::to_string(*tables) + " tables are replaced for good");
    } else {
      Log(LogLevel::kInfo, "Writing a safety backup of `" + target + "` before it is replaced");
      BackupResult kept;
      try {
        // Declared inside the try so its destructor ends the progress line even when the backup
        // throws.
        PercentProgress shown(ctx.interactive, "safety backup");
        kept = WriteSafetyBackup(settings, target, BackupFolder(ctx.config), RealClock().Now(),
                                 [&](int maximum, int position) {
                                   // Guards against a zero maximum; position 3 of maximum 12 shows
                                   // 25 %.
                                   shown(maximum > 0 ? position * 100 / maximum : 0);
                                 });
      } catch (const Exception& e) {
        // A thrown error is folded into kept.error so both kinds of failure share one message
        // below.
        kept.error = e.message();
      }
      if (!kept) {
        Log(LogLevel::kError, "The safety backup of `" + target +
                                  "` failed, nothing was restored: " + kept.error);
        return kExitFailed;
      }
      safety_path = kept.path;
      Log(LogLevel::kInfo, "Safety backup written: " + gbk(safety_path));
      std::cout << "safety backup: " << safety_path << "\n" << std::flush;
    }
  }
  // Appended to every failure message from here on; empty when no safety backup was written.
  const std::string kept_note =
      safety_path.empty()
          ? std::string()
          : "; the database as it was before is in the safety backup " + gbk(safety_path) +
                " ('autobackup --yes restore " + gbk(safety_path) + "' brings it back)";

  PercentProgress shown(ctx.interactive, "restore");
  try {
    // The rename name is filled only with --into; without it the script's database is restored as
    // it stands.
    RestoreTarget restore_target{check.database, into ? target : "", into.has_value(), threads};
    // StopRequested is polled so a signal ends the run between statements; ran counts the
    // statements executed.
    uint64_t ran = RestoreScript(connection, path, restore_target,
                                 [&](int percent) { shown(percent); }, StopRequested);
    // The progress line is ended before the summary goes to stdout.
    shown.End();
    std::cout << "restored `" << utf8(target) << "` from " << path << " (" << ran
              << " statements)";
    if (into) std::cout << "; events are created disabled in a copy";
    std::cout << "\n";
    return kExitOk;
  } catch (const db::ScriptError& e) {
    shown.End();
    // At most 100 characters of the statement; "..." marks a cut, e.g. a 250-character statement
    // shows its first 100 and the mark.
    const std::string excerpt = e.excerpt().substr(0, 100);
    std::string where = "line " + std::to_string(e.line());
    if (!e.table().empty()) where += ", table " + db::QuoteName(e.table());
    Log(LogLevel::kError, "Statement " + std::to_string(e.statement_number()) + " (" + where +
                              ") failed: " + e.message() + " [statement: " + excerpt +
                              (e.excerpt().size() > excerpt.size() ? "..." : "") +
                              "]. The database `" + target + "` is incomplete" + kept_note);
    return kExitFailed;
  } catch (const RestoreStopped& e) {
    shown.End();
    Log(LogLevel::kError, e.message() + ": the database `" + target + "` is incomplete" +
                              kept_note);
    return kExitFailed;
  } catch (const Exception& e) {
    shown.End();
    // Said as "may be" because this error does not say how far the script got.
    Log(LogLevel::kError, e.message() + ". The database `" + target + "` may be incomplete" +
                              kept_note);
    return kExitFailed;
  }
}

// Formats one table's row count and checksum for the verify report lines.
std::string Checksum(const db::TableChecksum& t) {
  return "rows " + std::to_string(t.rows) + ", checksum " + std::to_string(t.sum);
}

// The file is checked again here, so a bad file never reaches the scratch restore.
int VerifyByRestoreCommand(const std::string& path, int threads, Context& ctx) {
  BackupCheck check = CheckBackupFile(path);
  if (!check.ok) {
    std::cout << path << ": BAD: " << utf8(check.problem) << "\n";
    return kExitFailed;
  }
  InstallStopSignals();
  VerifyReport report;
  {
    // Its own block so the destructor ends the progress line before the report is printed.
    PercentProgress shown(ctx.interactive, "restore into a scratch database");
    try {
      db::ConnectionSettings settings = ServerOfConfig(ctx);
      report = VerifyByRestore(settings, path, check, [&](int percent) { shown(percent); },
                               StopRequested, threads);
    } catch (const RestoreStopped& e) {
      shown.End();
      std::cout << path << ": STOPPED: " << utf8(e.message())
                << "; the scratch database was dropped\n";
      return kExitFailed;
    } catch (const Exception& e) {
      // Any other error is kept in the report, which is then printed like any other.
      report.error = e.message();
    }
  }
  // Cases in order: not restored, no checksums recorded, a table the checksums lack, a match, a
  // mismatch.
  for (const auto& t : report.tables) {
    std::cout << "table " << utf8(db::QuoteName(t.table)) << ": ";
    if (!t.found) {
      std::cout << "MISSING after the restore (backup: " << Checksum(*t.expected) << ")\n";
    } else if (!report.checksummed) {
      std::cout << "rows " << t.found->rows << ", not checksummed\n";
    } else if (!t.expected) {
      std::cout << "rows " << t.found->rows << ", NOT IN THE BACKUP'S CHECKSUMS\n";
    } else if (t.matches()) {
      std::cout << "rows " << t.found->rows << ", match\n";
    } else {
      std::cout << "MISMATCH: backup " << Checksum(*t.expected) << "; restored "
                << Checksum(*t.found) << "\n";
    }
  }
  for (const auto& o : report.missing) {
    std::cout << o.kind << " " << utf8(db::QuoteName(o.name)) << ": NOT CREATED\n";
  }
  std::cout << path << ": " << (report.ok() ? "OK: " : "BAD: ") << utf8(report.Summary()) << "\n";
  // Warns when a scratch database was made and its drop failed.
  if (!report.scratch.empty() && !report.scratch_dropped) {
    std::cout << "the scratch database `" << report.scratch << "` could not be dropped\n";
  }
  // The report alone decides the exit code.
  return report.ok() ? kExitOk : kExitFailed;
}

int VerifyCommand(const Args& args, Context& ctx) {
  if (args.positional().size() != 1) throw UsageError("verify needs exactly one FILE");
  const std::string path = args.positional()[0];
  // --threads only affects the restoring verification, so it alone is a usage error.
  if (args.Has("threads") && !args.Has("restore")) {
    throw UsageError("--threads goes with --restore");
  }
  // Parsed even without --restore, so a bad N is rejected before the file is read.
  const int threads = RestoreThreads(args);
  // Problems go to stdout as "BAD" lines, the format of every verify result.
  if (std::string problem = FileProblem(path); !problem.empty()) {
    std::cout << path << ": BAD: " << problem << "\n";
    return kExitFailed;
  }
  if (args.Has("restore")) return VerifyByRestoreCommand(path, threads, ctx);
  BackupCheck check = CheckBackupFile(path);
  if (!check.ok) {
    std::cout << path << ": BAD: " << utf8(check.problem) << "\n";
    return kExitFailed;
  }
  // The one-line OK summary of a file that passed the check without restoring it.
  std::cout << path << ": OK: database `" << utf8(check.database) << "`, " << check.statements
            << " statements, " << check.script_bytes << " bytes of script in " << check.file_bytes
            << " bytes";
  if (check.checksums) {
    std::cout << ", checksums of " << check.checksums->tables.size() << " tables";
  } else {
    std::cout << ", not checksummed";
  }
  std::cout << "\n";
  return kExitOk;
}

}  // namespace

// Each entry gives the name, a summary, the help text, the options the handler reads with Get,
// then those it reads with Has, and the handler.
void AddBackupCommands(CommandTable& table) {
  table.insert({
      {"backup",
       {"make one backup now and print the file's path",
        "backup\n"
        "  Dumps the database of section Database of Config.xml into BackupPath (the program\n"
        "  directory by default) as yyyy-mm-dd_hh-nn.bak, after purging the backups older than\n"
        "  SaveDays/Days days (0 or missing: 2). Exit 0 written, 1 the dump failed, 3 an error\n"
        "  before the dump, 4 another process holds the home.\n"
        "  With off-site copies on (Config.xml, section Offsite, Remote), the new backup and any\n"
        "  other not yet on the remote are then copied there in the foreground; a failed copy\n"
        "  is logged as a warning and does not change the exit status.\n",
        {},
        {},
        BackupCommand}},
      {"restore",
       {"restore a backup file (drops and recreates the database, or into another one)",
        "restore FILE [--into NAME] [--threads N] [--no-safety-backup] [--yes]\n"
        "  Checks FILE completely, then runs its script on the server of Config.xml. The script\n"
        "  drops and recreates its database: on a terminal the command asks first; otherwise it\n"
        "  needs --yes. A database that exists and has tables is first written to the backup\n"
        "  folder as yyyy-mm-dd_hh-nn-before-restore.bak (its path is printed; the purge treats\n"
        "  it like any backup); --no-safety-backup skips that.\n"
        "  --into NAME  restores into the database NAME instead (ASCII letters, digits, _ and\n"
        "               $): the script's database and every reference to it are rewritten, the\n"
        "               original is never touched; events are created disabled in the copy.\n"
        "  --threads N  loads the tables on N connections at once (1 to 64; one per core by\n"
        "               default); --threads 1 runs the script as one stream.\n"
        "  SIGINT/SIGTERM stop it between two statements. A failure names the statement, its\n"
        "  line and table and the safety backup. Exit 0 restored, 1 not, 2 a bad NAME or N, 4\n"
        "  another process holds the home.\n",
        {"into", "threads"},
        {"yes", "no-safety-backup"},
        RestoreCommand}},
      {"verify",
       {"check that a backup file is complete; --restore: that it restores as it was taken",
        "verify FILE [--restore [--threads N]]\n"
        "  Exit 0 when FILE is exactly one zlib stream with a good Adler-32 checksum whose\n"
        "  script starts with the connection settings and ends with the restoring ones.\n"
        "  --restore  also restores it into a scratch database on the server of Config.xml\n"
        "             (autobackup_verify_..., dropped afterwards, also on failure and on\n"
        "             SIGINT/SIGTERM), recomputes every table's row count and checksum and\n"
        "             compares them with those recorded in the backup: one line per table and\n"
        "             a summary. Exit 0 when every table matches and every object was created,\n"
        "             or when the backup records no checksums (\"not checksummed\", an older\n"
        "             file that restored); 1 otherwise. --threads N as for restore.\n",
        {"threads"},
        {"restore"},
        VerifyCommand,
        false}},
  });
}

}  // namespace ab
