#pragma once
// Keeps the service's state (state.json) as backups and daily work end, tells the service manager
// (ready, status line, watchdog, stopping) and the owner (alert texts through the SMS gateway,
// balloons and the tray icon's tooltip).
//
// Alerts: when an incident opens (see shell/health.h) the tray shows its text as a balloon and,
// when Config.xml names the owner's Phone, the text goes out by SMS; when it is over, the
// balloon and, if the alert was texted, a recovery text follow. One alert text per incident, and
// at most one alert text of a kind in 24 hours: an incident that opens sooner after the last one
// of its kind is texted when that day is over, if it is still open. A text the gateway refuses
// is tried again an hour later. All of this is kept in the state, so a restart sends nothing
// twice.
//
// A state file that cannot be written (a full disk) is logged; the monitor goes on with the
// state in memory, so that the alert about the full disk still goes out.
//
// User-interface thread only. The Ui, the clock and the configuration must outlive the monitor.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/service_manager.h"
#include "state/service_state.h"

namespace ab {

class TConfigFile;
class Ui;
struct BackupResult;
struct DailyWorkResult;
class OffsiteCopier;
struct OffsiteStatus;

// The off-site copies' status as the state keeps it, on top of what `previous` knew: a copier
// that copied nothing yet (a new process, a round with nothing to send) keeps the last copy
// known; a failure is over once a later copy went out or nothing is waiting any more.
OffsiteState OffsiteStateFrom(const OffsiteStatus& status, const OffsiteState& previous,
                              DateTime now);

class ServiceMonitor {
 public:
  // Sends one alert text (GBK) to `phone`; nullopt when the gateway took it, else why not.
  using SendText =
      std::function<std::optional<std::string>(const std::string& text, const std::string& phone)>;

  ServiceMonitor(Ui& ui, const Clock& clock, TConfigFile& config, StateFile file, SendText send);
  ServiceMonitor(const ServiceMonitor&) = delete;
  ServiceMonitor& operator=(const ServiceMonitor&) = delete;

  // The supervisor to tell; `manager` must outlive its use. The default tells nobody.
  void SetServiceManager(ServiceManager* manager);

  // A backup run that got as far as the dump (written or not) / that failed before it, with
  // `error` GBK. `started` is when the run began.
  void BackupEnded(const BackupResult& result, DateTime started);
  void BackupFailed(const std::string& error, DateTime started);
  // A restore drill of `file` (a file-system path) ended at `time`; `detail` (GBK) is its
  // summary. A failed one is a problem of the service until a drill passes.
  void DrillEnded(DateTime time, const std::string& file, bool passed, const std::string& detail);
  // The daily work ended; `error` is the message that ended it early, if one did.
  void DailyEnded(const DailyWorkResult& result, const std::optional<std::string>& error);
  // The service's start-up is complete: the state, READY and the status line, the tooltip, a
  // look at the alerts.
  void Started(DateTime next_backup_due);
  // The start-up of the service could not reach the database (or failed otherwise): kept as the
  // last failure, since no backup is made meanwhile; then a look at the alerts.
  void StartFailed(const std::string& error);
  // After every backup run of the service: the next automatic backup, the status line, the
  // tooltip.
  void BackupScheduled(DateTime next_backup_due);
  // The exit sequence begins.
  void Stopping();
  // The service is alive (from the event loop and from the progress of long work).
  void Heartbeat();
  // The off-site copies whose rounds the state keeps (none by default).
  void WatchOffsite(std::weak_ptr<OffsiteCopier> copier);
  // After each Poll of the off-site copies by the event loop: when a round ended since the last
  // call, its outcome goes into the state and the alerts are looked at. Cheap otherwise.
  void OffsitePolled();
  // After a round run in the foreground (one-shot commands): the same, at once.
  void OffsiteRoundEnded();
  // Opens and closes incidents and sends what is due.
  void CheckAlerts();

  const ServiceState& state() const { return state_; }

 private:
  // Applies `change` to the stored state (and to the one in memory), noting the first record.
  void Change(const std::function<void(ServiceState&)>& change);
  void ShowStatus();
  std::optional<std::string> Send(const std::string& text, const std::string& phone);

  Ui& ui_;
  const Clock& clock_;
  TConfigFile& config_;
  StateFile file_;
  SendText send_;
  std::weak_ptr<OffsiteCopier> offsite_;
  bool offsite_was_busy_ = false;
  ServiceManager none_;
  ServiceManager* manager_ = &none_;
  ServiceState state_;
  bool write_failed_ = false;
};

}  // namespace ab
