#pragma once
// The console front end's side of the service: the main window object with the subsystems wired
// in (backups, the off-site copies, the daily work, the SMS gateway, the rule storers), the lock
// of the home, stop signals, and the event loop of `run` that drives the two timers and polls the
// off-site copies.

#include <functional>
#include <memory>

#include "app/console/command.h"
#include "notify/sms_gateway.h"
#include "platform/home_lock.h"
#include "platform/service_manager.h"
#include "shell/main_window.h"
#include "shell/service_monitor.h"

namespace ab {

// SIGTERM and SIGINT are turned into a stop request that the event loop and the unattended
// 10-second pause watch for.
void InstallStopSignals();
bool StopRequested();
// Waits up to `seconds` on `clock`; false when a stop request came first.
bool PauseUnlessStopped(const Clock& clock, double seconds);

class ConsoleService {
 public:
  explicit ConsoleService(Context& ctx);
  ~ConsoleService();
  ConsoleService(const ConsoleService&) = delete;
  ConsoleService& operator=(const ConsoleService&) = delete;

  TFormDiziUpdate& window() { return *window_; }
  // The off-site copies wired into the window's backups.
  OffsiteCopier& offsite() { return *offsite_; }
  SmsGateway& sms() { return sms_; }
  // Keeps state.json and sends the alerts; one-shot commands record their work through it.
  ServiceMonitor& monitor() { return *monitor_; }
  // The daily work as the service's hourly timer runs it: recorded through the monitor (also
  // when it fails), errors raised.
  void DailyWork() { daily_work_(); }

  // The part of the start-up a one-shot command relies on (local server, backup folder and
  // retention, the connection — interactive only on a terminal —, the encoding flag, the rule
  // storers). False when no connection could be made; the log then has the reason.
  bool StartOneShot();
  // The service: the whole start-up, then the timers until a stop signal (a confirmed Exit: the
  // exit sequence runs, status 0) or a quit request (status 1). The start-up connection is the
  // interactive one also without a terminal: its failure message, with the reason, goes to the
  // log and the question policy answers it (Cancel: status 1).
  int Run();

 private:
  void ShowError(const std::exception& e);
  // The event loop: polls the off-site copies and fires the window's timers until `stop` says
  // so, which it asks after every timer tick too.
  void Loop(const std::function<bool()>& stop);

  Context& ctx_;
  SmsGateway sms_;
  std::shared_ptr<OffsiteCopier> offsite_;
  std::shared_ptr<ServiceMonitor> monitor_;
  std::function<void()> daily_work_;
  std::unique_ptr<TFormDiziUpdate> window_;
  std::unique_ptr<ServiceManager> manager_;
};

// Takes <home>/autobackup.lock for the life of the returned object; throws LockedError.
std::unique_ptr<HomeLock> LockHome();

// Asks for the four connection settings on the terminal (the password without echo), starting
// from what the setup dialog shows, and saves them as its OK does. Returns false when the
// operator ends the input, and without a terminal (after logging that it needs one).
bool ConsoleSetupDialogue(Context& ctx);

void AddServiceCommands(CommandTable& table);

}  // namespace ab
