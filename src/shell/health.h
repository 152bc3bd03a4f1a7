#pragma once
// What the service's state says about its health, for `autobackup status` and for the alerts to
// the owner.
//
// Config.xml section Alert: Phone (the owner's mobile; empty: no alert texts), AfterHours (the
// alert threshold in hours; default 26, a value below 1 means the default).
//
// The state is unhealthy when
//   - no backup succeeded for AfterHours (counted from the first record of the state when there
//     was none yet), or the last backup run failed;
//   - the last daily work ended on an error;
//   - the off-site copy, when enabled, has files waiting and copied nothing for AfterHours;
//   - the last restore drill failed.
// Backups the local purge deleted before they reached the remote are a warning: shown, not
// unhealthy (they are gone for good; the state keeps reporting them).
// An incident, worth a text to the owner, is the subset: no backup for AfterHours or three
// failed runs in a row ("backup"), the off-site copy behind ("offsite"), a failed drill ("drill").

#include <cstdint>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "state/service_state.h"

namespace ab {

class TConfigFile;

inline constexpr int32_t kDefaultAlertAfterHours = 26;
inline constexpr int32_t kFailuresForAlert = 3;

struct AlertSettings {
  std::string phone;  // GBK; empty: no texts
  int32_t after_hours = kDefaultAlertAfterHours;
  std::string branch;  // BranchNumber of section BranchNumber
};

// Reads sections Alert and BranchNumber without changing the configuration.
AlertSettings ReadAlertSettings(TConfigFile& config);

struct Problem {
  std::string area;     // "backup", "daily", "offsite", "drill"
  std::string summary;  // for people (UTF-8)
  bool incident = false;
};

struct Health {
  std::vector<Problem> problems;
  std::vector<std::string> warnings;  // for people (UTF-8); no bearing on healthy()
  bool healthy() const { return problems.empty(); }
  bool Incident(const std::string& area) const;
};

Health AssessHealth(const ServiceState& state, const AlertSettings& settings, DateTime now);

// Seconds since the last successful backup, or since the state was first recorded when there was
// none; -1 when neither is known.
double SecondsWithoutBackup(const ServiceState& state, DateTime now);

// The areas that can hold an incident, in the order they are looked at.
const std::vector<std::string>& IncidentAreas();

// The alert text of an open incident of `area`, in the system's voice (GBK), e.g.
// "自动备份提醒：门店12已有27小时没有成功备份，最近错误：磁盘已满。"
std::string AlertText(const std::string& area, const ServiceState& state,
                      const AlertSettings& settings, DateTime now);
// The text that tells the owner an incident of `area` is over.
std::string RecoveryText(const std::string& area, const ServiceState& state,
                         const AlertSettings& settings);

// A short reason an owner understands for a technical error message (GBK), e.g. "磁盘已满" for
// a write that failed with "No space left on device"; "备份出错，详见日志" when none fits.
std::string ShortReason(const std::string& error);
// The same for a failed off-site copy (rclone's errors); "复制出错，详见日志" when none fits.
std::string ShortOffsiteReason(const std::string& error);

}  // namespace ab
