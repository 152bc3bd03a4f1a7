#include "shell/service_wiring.h"

#include "backup/backup_writer.h"
#include "data/base_service.h"
#include "notify/reminder_run.h"
#include "offsite/offsite_copier.h"
#include "platform/home.h"
#include "notify/schedule_service.h"
#include "notify/sms_gateway.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "rules/register_storers.h"
#include "shell/service_monitor.h"

namespace ab {

std::shared_ptr<OffsiteCopier> MakeOffsiteCopier(TConfigFile& config, const Clock& clock) {
  return std::make_shared<OffsiteCopier>(
      [&config] { return ReadOffsiteSettings(config); },
      [&config] { return PeekBackupFolder(config); }, clock,
      OffsiteCopier::Paths{ProgramDir() + "offsite.state", ProgramDir() + "offsite.lock"});
}

ShellServices WireServices(Ui& ui, SmsGateway& sms, TConfigFile& config) {
  // A transaction lost with its link must fail its unit of work, not let the rest of it run on
  // the reopened connection in autocommit mode; every front end and command comes through here.
  InstallTransactionLostHook();
  ShellServices s;
  s.offsite = MakeOffsiteCopier(config, RealClock());
  std::weak_ptr<OffsiteCopier> offsite = s.offsite;
  auto monitor = std::make_shared<ServiceMonitor>(
      ui, RealClock(), config, StateFile::InHome(),
      [&sms](const std::string& text, const std::string& phone) {
        return sms.SendQuietly(text, phone);
      });
  s.monitor = monitor;
  monitor->WatchOffsite(offsite);
  s.do_backup = [&config, offsite, monitor](int32_t save_days,
                                            const std::function<void(int, int)>& progress) {
    BackupOptions options;
    // The window's progress bar moves with the rows of a long table, and its reports come often
    // enough for the window to stay alive.
    options.progress_by_rows = true;
    options.on_purged = [offsite](const std::string& name) {
      if (auto o = offsite.lock()) o->BackupPurged(name);
    };
    DateTime started = RealClock().Now();
    BackupResult r;
    try {
      r = DoBackup(save_days, progress, config, RealClock(), options);
    } catch (const std::exception& e) {
      monitor->BackupFailed(e.what(), started);
      throw;
    }
    monitor->BackupEnded(r, started);
    if (r.written) {
      Log(LogLevel::kInfo, "Backup written: " + gbk(r.path));
      // The copy runs in the background; it never delays this run or the next one.
      if (auto o = offsite.lock()) o->RequestRound();
    } else {
      Log(LogLevel::kError, "Backup failed: " + r.error);
    }
    return r.written;
  };
  s.daily_work = [&ui, &sms, monitor] {
    ReminderRuns runs(ui, sms, ScheduleService::Instance(RealClock()));
    try {
      monitor->DailyEnded(runs.DailyWork(), std::nullopt);
    } catch (const std::exception& e) {
      monitor->DailyEnded(runs.done(), std::string(e.what()));
      throw;
    }
  };
  s.release_sms = [&sms] { sms.Release(); };
  s.register_storers = [] { RegisterRuleStorers(); };
  return s;
}

}  // namespace ab
