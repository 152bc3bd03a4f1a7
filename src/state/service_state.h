#pragma once
// The service's state: where the backups, the daily work, the off-site copy and the restore
// drills stand, and which alerts went out. Kept in <home>/state.json so that an operator
// (`autobackup status`), a monitoring system (`status --json`) and the service itself after a
// restart know it.
//
// The file is one JSON object (UTF-8) with one member per area: "service", "backup", "daily",
// "offsite", "drill", "alerts". Times are local ISO 8601 with the UTC offset
// ("2024-03-15T10:05:00+08:00"); a time not known yet is null. A member (an area, or a key
// inside one) that this program does not know is kept as it was when the file is rewritten, so
// that programs of different versions sharing a home lose nothing of each other's.
//
// Adding an area: a struct here, a member of ServiceState, a Write and a Read of it in
// service_state.cc, and their calls in StateToJson and StateFromJson. Health rules and alerts
// that look at it live in shell/health.h.
//
// Texts in the structs (reasons, details) are GBK like every text inside the system, and UTF-8
// in the file; file-system paths and file names are UTF-8 in both.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"

namespace ab {

// The process that runs the schedule (`run` or the tray).
struct ServiceInfo {
  // When this home's state was first recorded (a start, a backup): "no backup yet" counts from it.
  DateTime first_seen = 0;
  DateTime started = 0;      // the last start that completed
  DateTime stopped = 0;      // the last exit sequence; 0 or before `started` while it runs
  int32_t pid = 0;           // of the last start
};

// The backups, of the service and of `autobackup backup`.
struct BackupState {
  // The last backup written completely; last_success_time 0 when there was none yet.
  std::string last_file;  // full file-system path
  DateTime last_success_time = 0;
  uint64_t last_bytes = 0;    // the file's size
  double last_seconds = 0;    // how long the run took
  // The last run that failed; failure_time 0 when none did yet.
  DateTime failure_time = 0;
  std::string failure_reason;
  int32_t consecutive_failures = 0;  // failed runs since the last good one
  DateTime next_due = 0;             // the running service's next automatic backup; 0: none
};

// The last daily work (card-type change, then the reminder runs).
struct DailyState {
  DateTime time = 0;  // when it ended; 0: never
  int32_t cards_moved = 0;
  int32_t birthday_texts = 0;
  int32_t insurance_texts = 0;
  int32_t maintenance_texts = 0;
  // "ok"; "partial" when a reminder run stopped at a text the gateway refused; "failed" when an
  // error ended the work (`error` holds its message).
  std::string result;
  std::string error;
};

// The off-site copy of the backups, kept by the off-site subsystem.
struct OffsiteState {
  bool enabled = false;  // copies are configured; the other members mean nothing otherwise
  std::string last_copied_file;  // its name
  DateTime last_copied_time = 0;
  int32_t files_waiting = 0;  // local backups not yet on the remote
  DateTime failure_time = 0;  // the last copy that failed
  std::string failure_reason;
  // Backups the local purge deleted before they reached the remote (the last ones, newest
  // last), and how many there were in all.
  std::vector<std::string> purged_never_copied;
  int32_t purged_never_copied_count = 0;
  bool operator==(const OffsiteState&) const = default;
};

// The last restore drill.
struct DrillState {
  DateTime time = 0;  // 0: none yet
  std::string file;   // the backup it restored (file-system path)
  bool passed = false;
  std::string detail;  // what failed, or a summary
};

// One kind of incident the alerts watch ("backup", "offsite", "drill").
struct IncidentState {
  DateTime open_since = 0;  // 0: no incident open
  std::string reason;       // the alert text of the open incident
  DateTime texted = 0;      // when the alert text of the open incident went out; 0: not yet
  DateTime last_attempt = 0;  // the last try to send a text for this kind
  DateTime last_alert = 0;    // the last alert text of this kind, of any incident
  DateTime recovered = 0;     // an alerted incident ended then; its recovery text is still owed
};

struct ServiceState {
  ServiceInfo service;
  BackupState backup;
  DailyState daily;
  OffsiteState offsite;
  DrillState drill;
  std::map<std::string, IncidentState> incidents;

  // The file's text as it was read; a rewrite keeps what this program does not know of it.
  std::string stored_json;
};

// A state file that cannot be read or parsed.
class StateError : public Exception {
 public:
  using Exception::Exception;
};

// "2024-03-15T10:05:00+08:00" for a local date-time (to the second); "" for 0.
std::string FormatIsoTime(DateTime value);
// The local date-time of such a text (any offset, "Z", or none for local time); nullopt when the
// text is no such time.
std::optional<DateTime> ParseIsoTime(const std::string& text);

// The state as JSON text (UTF-8, indented), on top of state.stored_json.
std::string StateToJson(const ServiceState& state);
// Throws StateError when `json` is not a state object.
ServiceState StateFromJson(const std::string& json);

// <home>/state.json. Reading takes no lock: `status` reads while the service runs. Writers
// replace the file atomically (mode 0600) while holding <home>/state.lock, so that two writers
// never lose each other's changes.
class StateFile {
 public:
  explicit StateFile(std::string path);
  // <home>/state.json.
  static StateFile InHome();

  const std::string& path() const { return path_; }
  bool Exists() const;
  // The stored state; a missing file gives the defaults. Throws StateError when the file
  // cannot be read or parsed.
  ServiceState Read() const;
  // Reads the stored state, applies `change` and writes it back; returns what was written. A
  // file that cannot be parsed is set aside as state.json.damaged (with a warning in the log)
  // and the state starts afresh. Throws IoError when the file cannot be written.
  ServiceState Update(const std::function<void(ServiceState&)>& change) const;

 private:
  std::string path_;
};

}  // namespace ab
