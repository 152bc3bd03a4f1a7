/*
 * Keeps the service's ServiceState in step with its events and drives the status line, the tray
 * tooltip, balloons and alert texts from it. Each event method hands a small edit to Change.
 * Change applies it through StateFile::Update and keeps the result as state_. After a failed
 * write, edits go to state_ alone until a later write lays state_ over the file's content.
 * CheckAlerts reads the alert settings and asks AssessHealth which areas are in trouble. It edits
 * a copy of the incidents and stores the copy only when it differs from state_.
 */
#include "shell/service_monitor.h"

#include <unistd.h>

#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "notify/reminder_run.h"
#include "offsite/offsite_copier.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "shell/health.h"

namespace ab {
namespace {

// DateTime counts days, so an hour is 1/24 and seconds are days × 86400.
constexpr double kOneHour = 1.0 / 24;
constexpr double kOneDay = 1.0;

std::string When(DateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", value); }

// Keeps the known areas of `from` over `into`, which keeps what it read of the file.
void Overlay(ServiceState& into, const ServiceState& from) {
  // stored_json is moved out before the whole-struct assignment and put back after, since the
  // assignment would replace it with the memory copy's.
  std::string stored = std::move(into.stored_json);
  into = from;
  into.stored_json = std::move(stored);
}

}  // namespace

ServiceMonitor::ServiceMonitor(Ui& ui, const Clock& clock, TConfigFile& config, StateFile file,
                               SendText send)
    : ui_(ui), clock_(clock), config_(config), file_(std::move(file)), send_(std::move(send)) {
  try {
    // If the read throws, state_ stays default-built and the monitor starts from empty.
    state_ = file_.Read();
  } catch (const StateError& e) {
    // The first write sets the damaged file aside.
    Log(LogLevel::kWarning, e.message());
  }
}

void ServiceMonitor::SetServiceManager(ServiceManager* manager) {
  // A null manager falls back to none_, so manager_ is never null when called.
  manager_ = manager != nullptr ? manager : &none_;
}

void ServiceMonitor::Change(const std::function<void(ServiceState&)>& user_change) {
  const DateTime now = clock_.Now();
  auto change = [&](ServiceState& s) {
    // first_seen is set only while it is still 0, so it keeps the time of the first recorded
    // change.
    if (s.service.first_seen == 0) s.service.first_seen = now;
    user_change(s);
  };
  try {
    if (write_failed_) {
      // What only memory holds since the last failed write goes to the file first.
      state_ = file_.Update([&](ServiceState& s) {
        // state_ is laid over the file's copy before the new change, so edits kept only in memory
        // since the failure are written too.
        Overlay(s, state_);
        change(s);
      });
      Log(LogLevel::kInfo, "The state file \"" + file_.path() + "\" is written again");
      write_failed_ = false;
    } else {
      state_ = file_.Update(change);
    }
  } catch (const std::exception& e) {
    // When the file cannot be written, the same change still reaches the memory state, so alerts
    // and the status go on from it.
    change(state_);
    // The warning is logged once per run of failed writes, not at every change.
    if (!write_failed_) {
      Log(LogLevel::kWarning, "The state file cannot be written; the service goes on with the "
                              "state in memory: " + std::string(e.what()));
    }
    write_failed_ = true;
  }
}

void ServiceMonitor::BackupEnded(const BackupResult& result, DateTime started) {
  if (!result.written) {
    // A run that wrote no file counts as a failure, with its error as the reason.
    BackupFailed(result.error, started);
    return;
  }
  const DateTime now = clock_.Now();
  Change([&](ServiceState& s) {
    BackupState& b = s.backup;
    b.last_file = result.path;
    b.last_success_time = now;
    b.last_bytes = result.file_bytes;
    // Example: a run from 0.5000 to 0.5010 days gives 0.001 × 86400 = 86.4 seconds.
    b.last_seconds = (now - started) * 86400.0;
    b.consecutive_failures = 0;
  });
}

void ServiceMonitor::BackupFailed(const std::string& error, DateTime /*started*/) {
  const DateTime now = clock_.Now();
  Change([&](ServiceState& s) {
    s.backup.failure_time = now;
    s.backup.failure_reason = error;
    // The count grows with each failure and is reset to 0 only by a written backup.
    ++s.backup.consecutive_failures;
  });
}

void ServiceMonitor::DrillEnded(DateTime time, const std::string& file, bool passed,
                                const std::string& detail) {
  Change([&](ServiceState& s) {
    s.drill.time = time;
    s.drill.file = file;
    s.drill.passed = passed;
    s.drill.detail = detail;
  });
  CheckAlerts();
}

void ServiceMonitor::DailyEnded(const DailyWorkResult& result,
                                const std::optional<std::string>& error) {
  const DateTime now = clock_.Now();
  Change([&](ServiceState& s) {
    DailyState& d = s.daily;
    d.time = now;
    d.cards_moved = result.cards_moved;
    d.birthday_texts = result.birthday_texts;
    d.insurance_texts = result.insurance_texts;
    d.maintenance_texts = result.maintenance_texts;
    // An error wins over a failed send. With no error and a failed send the result is "partial";
    // with neither it is "ok".
    d.result = error ? "failed" : result.send_failed ? "partial" : "ok";
    d.error = error.value_or("");
  });
}

void ServiceMonitor::Started(DateTime next_backup_due) {
  const DateTime now = clock_.Now();
  Change([&](ServiceState& s) {
    s.service.started = now;
    s.service.pid = static_cast<int32_t>(::getpid());
    s.backup.next_due = next_backup_due;
  });
  // The state is stored before the manager hears READY.
  manager_->Ready();
  ShowStatus();
  CheckAlerts();
}

void ServiceMonitor::StartFailed(const std::string& error) {
  const DateTime now = clock_.Now();
  Change([&](ServiceState& s) {
    s.backup.failure_time = now;
    s.backup.failure_reason = error;
    // A next_due of 0 means no backup is due; ShowStatus then leaves out the "next" part.
    s.backup.next_due = 0;
  });
  CheckAlerts();
}

void ServiceMonitor::BackupScheduled(DateTime next_backup_due) {
  Change([&](ServiceState& s) { s.backup.next_due = next_backup_due; });
  ShowStatus();
}

void ServiceMonitor::Stopping() {
  // The manager hears of the stop before the state write, so a slow write does not delay it.
  manager_->Stopping();
  const DateTime now = clock_.Now();
  Change([&](ServiceState& s) {
    s.service.stopped = now;
    s.backup.next_due = 0;
  });
}

void ServiceMonitor::Heartbeat() { manager_->Watchdog(); }

OffsiteState OffsiteStateFrom(const OffsiteStatus& status, const OffsiteState& previous,
                              DateTime now) {
  OffsiteState o = previous;
  o.enabled = status.enabled;
  // A disabled copier changes only the flag and leaves the last known copy and failure as they
  // were.
  if (!status.enabled) return o;
  if (status.last_copied_at != 0) {
    o.last_copied_file = status.last_copied;
    o.last_copied_time = status.last_copied_at;
  }
  o.files_waiting = static_cast<int32_t>(status.waiting.size());
  if (!status.last_error.empty()) {
    o.failure_time = status.last_error_at != 0 ? status.last_error_at : now;
    o.failure_reason = status.last_error;
  } else if (o.failure_time != 0 &&
             (o.files_waiting == 0 || o.last_copied_time > o.failure_time)) {
    o.failure_time = 0;
    o.failure_reason.clear();
  }
  o.purged_never_copied = status.purged_uncopied;
  o.purged_never_copied_count = status.purged_uncopied_count;
  return o;
}

void ServiceMonitor::WatchOffsite(std::weak_ptr<OffsiteCopier> copier) {
  offsite_ = std::move(copier);
}

void ServiceMonitor::OffsitePolled() {
  auto copier = offsite_.lock();
  if (!copier) return;
  // Status() looks at the backup folder: asked once per round, not at every poll.
  if (copier->Busy()) {
    offsite_was_busy_ = true;
    return;
  }
  if (!offsite_was_busy_) return;
  offsite_was_busy_ = false;
  OffsiteRoundEnded();
}

void ServiceMonitor::OffsiteRoundEnded() {
  auto copier = offsite_.lock();
  if (!copier) return;
  OffsiteState now = OffsiteStateFrom(copier->Status(), state_.offsite, clock_.Now());
  // An unchanged outcome costs no write and no alert check.
  if (now == state_.offsite) return;
  Change([&](ServiceState& s) { s.offsite = now; });
  CheckAlerts();
}

void ServiceMonitor::ShowStatus() {
  const BackupState& b = state_.backup;
  std::string line = b.last_success_time != 0
                         ? "Last backup " + When(b.last_success_time) + " (" +
                               BaseName(b.last_file) + ")"
                         : std::string("No backup yet");
  std::string tip = gbk("自动备份\n最近备份：") +
                    (b.last_success_time != 0 ? DateTimeToStr(b.last_success_time) : gbk("无"));
  // A failure is shown only when it is not older than the last success; equal times still show it.
  if (b.failure_time != 0 && b.failure_time >= b.last_success_time) {
    line += "; last run failed: " + utf8(OneLine(b.failure_reason));
  }
  if (b.next_due != 0) line += "; next " + When(b.next_due);
  // Each open incident is added to both the status line and the tooltip.
  for (const auto& [area, incident] : state_.incidents) {
    if (incident.open_since == 0) continue;
    line += "; ALERT: " + utf8(incident.reason);
    tip += "\n" + incident.reason;
  }
  manager_->Status(line);
  ui_.SetTrayTip(tip);
}

std::optional<std::string> ServiceMonitor::Send(const std::string& text, const std::string& phone) {
  if (!send_) return gbk("没有短信网关");
  try {
    return send_(text, phone);
  } catch (const std::exception& e) {
    // A gateway exception becomes a failure text, so CheckAlerts treats it as a refusal and tries
    // again an hour later.
    return std::string(e.what());
  }
}

void ServiceMonitor::CheckAlerts() {
  const DateTime now = clock_.Now();
  const AlertSettings settings = ReadAlertSettings(config_);
  const Health health = AssessHealth(state_, settings, now);
  const bool texting = !settings.phone.empty();
  // The copy is edited so that the loop at the end can compare it with state_ and skip a write
  // when nothing changed.
  std::map<std::string, IncidentState> incidents = state_.incidents;
  for (const std::string& area : IncidentAreas()) {
    // operator[] adds a blank incident for an area not yet stored. The comparison loop then counts
    // the area as a change.
    IncidentState& inc = incidents[area];
    if (health.Incident(area)) {
      std::string text = AlertText(area, state_, settings, now);
      // Opening logs the alert and shows the balloon once. Later checks of the same incident only
      // refresh the reason.
      if (inc.open_since == 0) {
        inc.open_since = now;
        inc.texted = 0;
        inc.recovered = 0;  // a new incident makes the recovery of the last one moot
        Log(LogLevel::kWarning, "Alert: " + text);
        ui_.Balloon(gbk("自动备份"), text);
      }
      inc.reason = text;
      // Example: last_alert at 5.2 and now at 5.9 is only 0.7 days apart, so the text waits until
      // 6.2 if the incident is still open.
      bool due = texting && inc.texted == 0 &&
                 (inc.last_alert == 0 || now - inc.last_alert >= kOneDay) &&
                 (inc.last_attempt == 0 || now - inc.last_attempt >= kOneHour);
      if (due) {
        inc.last_attempt = now;
        if (auto failure = Send(text, settings.phone)) {
          Log(LogLevel::kError, "The alert text to " + settings.phone +
                                    " could not be sent (tried again in an hour): " + *failure);
        } else {
          inc.texted = now;
          inc.last_alert = now;
          Log(LogLevel::kInfo, "Alert texted to " + settings.phone);
        }
      }
      // An area in trouble skips the recovery handling below.
      continue;
    }
    bool just_recovered = false;
    if (inc.open_since != 0) {
      std::string text = RecoveryText(area, state_, settings);
      Log(LogLevel::kInfo, "Alert over: " + text);
      ui_.Balloon(gbk("自动备份"), text);
      // A recovery text is owed only if this incident's alert was texted.
      inc.recovered = inc.texted != 0 ? now : 0;
      inc.open_since = 0;
      inc.texted = 0;
      inc.reason.clear();
      just_recovered = true;
    }
    // Without a phone number, an owed recovery text is dropped.
    if (inc.recovered != 0 && !texting) inc.recovered = 0;
    // The first recovery text goes out at once; a refused one is tried again hourly from the last
    // attempt.
    if (inc.recovered != 0 && (just_recovered || now - inc.last_attempt >= kOneHour)) {
      inc.last_attempt = now;
      if (auto failure = Send(RecoveryText(area, state_, settings), settings.phone)) {
        Log(LogLevel::kError, "The recovery text to " + settings.phone +
                                  " could not be sent (tried again in an hour): " + *failure);
      } else {
        inc.recovered = 0;
        Log(LogLevel::kInfo, "Recovery texted to " + settings.phone);
      }
    }
  }
  bool changed = false, shown_changed = false;
  for (const auto& [area, inc] : incidents) {
    auto it = state_.incidents.find(area);
    IncidentState old = it != state_.incidents.end() ? it->second : IncidentState{};
    // shown_changed stays true once set, so one changed area is enough. changed also covers new
    // areas and the send times.
    shown_changed = shown_changed || old.open_since != inc.open_since || old.reason != inc.reason;
    changed = changed || shown_changed || it == state_.incidents.end() ||
              old.texted != inc.texted || old.last_attempt != inc.last_attempt ||
              old.last_alert != inc.last_alert || old.recovered != inc.recovered;
  }
  if (changed) Change([&](ServiceState& s) { s.incidents = incidents; });
  // The status line and tooltip are redrawn only when an incident opened, closed or changed its
  // reason.
  if (shown_changed) ShowStatus();
}

}  // namespace ab
