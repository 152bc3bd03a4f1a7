#pragma once
// Restore drills: every RestoreDrillDays days (Config.xml, section Verify; default 7, 0 switches
// them off) the service proves its newest backup by restoring it into a scratch database and
// comparing every table with the checksums recorded in it (VerifyByRestore). The result is
// logged and kept in <home>/last-drill.txt, which also tells a restarted service when the last
// drill ran:
//   time: 2024-03-15 12:30:01
//   backup: /var/lib/autobackup/2024-03-15_12-25.bak
//   result: passed | failed | not checksummed
//   summary: 16 tables match, 9 other objects created
// (UTF-8, one key a line; keys a reader does not know are ignored.)
//
// User-interface thread; the caller keeps backups from running meanwhile.

#include <cstdint>
#include <optional>
#include <string>

#include "backup/restore.h"
#include "platform/datetime.h"

namespace ab {

class Clock;
class TConfigFile;

inline constexpr int32_t kDefaultRestoreDrillDays = 7;

struct DrillResult {
  enum class Outcome { kPassed, kFailed, kNotChecksummed };
  DateTime when = 0;
  std::string backup;  // the file drilled, a path on disk (UTF-8)
  Outcome outcome = Outcome::kFailed;
  std::string summary;  // one line (GBK)
  bool passed() const { return outcome != Outcome::kFailed; }
};

// "passed", "failed", "not checksummed".
const char* OutcomeName(DrillResult::Outcome outcome);

// RestoreDrillDays of section Verify (read without selecting it): a whole number of days, 0 for
// none; missing, empty, negative or no number: the default 7.
int32_t RestoreDrillDays(TConfigFile& config);

// The result kept in `path` (<home>/last-drill.txt), nullopt when there is none or it cannot be
// read.
std::optional<DrillResult> LastDrill(const std::string& path);
// Writes `result` to `path`, replacing it atomically. Throws IoError.
void SaveDrill(const std::string& path, const DrillResult& result);

// Whether a drill is due at `now`: drills on, and none recorded or the last `days` days or more
// ago (a last drill in the future, after the clock was put back, counts as long ago).
bool DrillDue(const std::optional<DrillResult>& last, int32_t days, DateTime now);

// The newest backup of `folder`: of the names of the backup form whose first 16 characters are a
// date and time "yyyy-mm-dd_hh-nn", the latest (the service's own backups and the safety
// backups before a restore; the stamp decides, then the name). nullopt when there is none.
std::optional<std::string> NewestBackup(const std::string& folder);

// Checks and restores `file` into a scratch database on `server` (on one connection per core,
// as VerifyByRestore does by default) and compares its tables with the recorded checksums. The
// result at `now`, never an exception but RestoreStopped.
DrillResult RunRestoreDrill(const std::string& file, const db::ConnectionSettings& server,
                            DateTime now, const RestoreProgressFn& progress, const StopFn& stop);

}  // namespace ab
