/*
 * Keeps the record of the last restore drill in a small "key: value" text file, decides when the
 * next drill is due, finds the newest backup in a folder and runs a drill on it. RunRestoreDrill
 * checks the file with CheckBackupFile, restores it through VerifyByRestore and turns the report
 * into an outcome. SaveDrill writes the time, backup, result and summary, and LastDrill reads them
 * back, requiring only a valid time. DrillDue compares the saved time with now, counted in days.
 */
#include "backup/restore_drill.h"


#include <cstdio>
#include <memory>
#include <sstream>

#include "backup/backup_check.h"
#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace ab {
namespace {

// "yyyy-mm-dd hh:nn:ss" read back; nullopt for anything else.
std::optional<DateTime> ParseStamp(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail;
  // The trailing %c must stay unfilled: a count of 6 means the text ends right after the seconds,
  // so "2024-03-15 09:05:07x" is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 ||
      !IsValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) {
    return std::nullopt;
  }
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s);
}

// Whether `name` starts with "yyyy-mm-dd_hh-nn" of digits.
bool HasStamp(const std::string& name) {
  // Positions 4 and 7 must be '-', 10 '_' and 13 '-', and the rest digits. BackupNameDate does not
  // check the time part, so this check adds it.
  if (name.size() < 16) return false;
  for (size_t i = 0; i < 16; ++i) {
    char c = name[i];
    bool separator = i == 4 || i == 7 || i == 10 || i == 13;
    if (separator ? c != (i == 10 ? '_' : '-') : (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

const char* OutcomeName(DrillResult::Outcome outcome) {
  switch (outcome) {
    case DrillResult::Outcome::kPassed:
      return "passed";
    case DrillResult::Outcome::kNotChecksummed:
      return "not checksummed";
    case DrillResult::Outcome::kFailed:
      break;
  }
  return "failed";
}

int32_t RestoreDrillDays(TConfigFile& config) {
  // A missing, non-numeric or negative value gives kDefaultRestoreDrillDays. Zero is kept and
  // turns drills off in DrillDue.
  auto days = TryStrToInt(Trim(config.PeekString("Verify", "RestoreDrillDays", "")));
  if (!days || *days < 0) return kDefaultRestoreDrillDays;
  return *days;
}

std::optional<DrillResult> LastDrill(const std::string& path) {
  std::string text;
  // A file that cannot be read is treated like no drill at all, which makes a drill due.
  try {
    if (!FileExists(path)) return std::nullopt;
    text = ReadFile(path);
  } catch (const Exception&) {
    return std::nullopt;
  }
  DrillResult r;
  bool have_time = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A trailing CR is stripped before the line is split at its first ": ".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "time") {
      if (auto when = ParseStamp(value)) {
        r.when = *when;
        have_time = true;
      }
    } else if (key == "backup") {
      r.backup = value;
    } else if (key == "result") {
      // Any result text other than the two known ones reads as failed.
      r.outcome = value == "passed"            ? DrillResult::Outcome::kPassed
                  : value == "not checksummed" ? DrillResult::Outcome::kNotChecksummed
                                               : DrillResult::Outcome::kFailed;
    } else if (key == "summary") {
      r.summary = gbk(value);
    }
  }
  // A record without a readable time is dropped as a whole, since DrillDue depends on it.
  if (!have_time) return std::nullopt;
  return r;
}

void SaveDrill(const std::string& path, const DrillResult& result) {
  // OneLine keeps each value on its own line so LastDrill can split the record again. The summary
  // is stored as UTF-8 and converted back with gbk on reading.
  std::string text = "time: " + FormatDateTime("yyyy-mm-dd hh:nn:ss", result.when) + "\n" +
                     "backup: " + OneLine(result.backup) + "\n" +
                     "result: " + OutcomeName(result.outcome) + "\n" +
                     "summary: " + utf8(OneLine(result.summary)) + "\n";
  WriteFileAtomic(path, text, 0644);
}

bool DrillDue(const std::optional<DrillResult>& last, int32_t days, DateTime now) {
  if (days <= 0) return false;
  if (!last) return true;
  // A saved time later than now makes a drill due rather than putting it off.
  if (last->when > now) return true;
  // With days 7, a drill last run 6.5 days ago is not due, and one run 7.0 days ago is.
  return now - last->when >= static_cast<double>(days);
}

std::optional<std::string> NewestBackup(const std::string& folder) {
  std::optional<std::vector<std::string>> names = FolderEntries(folder);
  if (!names) return std::nullopt;
  std::string best;
  for (const std::string& name : *names) {
    if (!HasStamp(name) || !BackupNameDate(name)) continue;
    // The 16-character stamp decides first; equal stamps fall back to the whole name. So
    // "2024-03-15_09-05.bak" beats "2024-03-15_09-05-before-restore.bak", because '.' sorts after
    // '-'.
    if (best.empty() || name.compare(0, 16, best, 0, 16) > 0 ||
        (name.compare(0, 16, best, 0, 16) == 0 && name > best)) {
      best = name;
    }
  }
  if (best.empty()) return std::nullopt;
  // A slash is added only when the folder does not already end in one.
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + best;
}

DrillResult RunRestoreDrill(const std::string& file, const db::ConnectionSettings& server,
                            DateTime now, const RestoreProgressFn& progress, const StopFn& stop) {
  DrillResult r;
  r.when = now;
  r.backup = file;
  BackupCheck check = CheckBackupFile(file);
  // An unsound file ends the drill here, before any server connection, with the check's problem as
  // the summary.
  if (!check.ok) {
    r.summary = "the backup is not sound: " + check.problem;
    return r;
  }
  VerifyReport report = VerifyByRestore(server, file, check, progress, stop);
  // A report that is not ok fails. An ok report passes only when checksummed, since without a
  // trailer the restore proves only that the script runs.
  r.outcome = !report.ok()           ? DrillResult::Outcome::kFailed
              : report.checksummed   ? DrillResult::Outcome::kPassed
                                     : DrillResult::Outcome::kNotChecksummed;
  r.summary = report.Summary();
  return r;
}

}  // namespace ab
