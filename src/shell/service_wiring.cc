#include "shell/service_wiring.h"

#include "backup/backup_writer.h"
#include "backup/restore_drill.h"
#include "config/connection_registry.h"
#include "data/base_service.h"
#include "notify/reminder_run.h"
#include "notify/schedule_service.h"
#include "notify/sms_gateway.h"
#include "offsite/offsite_copier.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "rules/register_storers.h"
#include "shell/service_monitor.h"

namespace ab {

std::shared_ptr<OffsiteCopier> MakeOffsiteCopier(TConfigFile& config, const Clock& clock) {
  return std::make_shared<OffsiteCopier>(
      [&config] { return ReadOffsiteSettings(config); },
      [&config] { return PeekBackupFolder(config); }, clock,
      OffsiteCopier::Paths{ProgramDir() + "offsite.state", ProgramDir() + "offsite.lock"});
}

std::optional<DrillResult> RunDrillNow(TConfigFile& config, Ui& ui, const Clock& clock,
                                       const std::function<void(int, int)>& progress,
                                       const std::function<bool()>& stop) {
  const std::string folder = PeekBackupFolder(config);
  std::optional<std::string> newest = NewestBackup(folder);
  if (!newest) {
    // Nothing is recorded: the drill comes with the first backup.
    Log(LogLevel::kInfo, "Restore drill: no backup in " + gbk(folder) + " yet");
    return std::nullopt;
  }
  Log(LogLevel::kInfo, "Restore drill: restoring " + gbk(*newest) +
                           " into a scratch database and comparing its checksums");
  db::ConnectionSettings server = ConnectionRegistry::SettingsFromConfig(config);
  int logged = -1;
  auto percent = [&](int p) {
    if (progress) progress(100, p);
    if (p / 10 > logged) {
      logged = p / 10;
      Log(LogLevel::kInfo, "Restore drill: " + std::to_string(p) + " %");
    }
  };
  DrillResult result;
  try {
    result = RunRestoreDrill(*newest, server, clock.Now(), percent, stop);
  } catch (const RestoreStopped&) {
    Log(LogLevel::kWarning, "Restore drill stopped on request; it runs again later");
    return std::nullopt;
  }
  const std::string line = "Restore drill of " + gbk(*newest) + ": " +
                           OutcomeName(result.outcome) + ": " + result.summary;
  Log(result.passed() ? LogLevel::kInfo : LogLevel::kError, line);
  if (!result.passed()) ui.Balloon(gbk("恢复演练"), gbk("备份恢复演练失败: ") + result.summary);
  try {
    SaveDrill(ProgramDir() + "last-drill.txt", result);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("Restore drill: its result could not be kept: ") + e.what());
  }
  return result;
}

ShellServices WireServices(Ui& ui, SmsGateway& sms, TConfigFile& config, Clock& clock) {
  // A transaction lost with its link must fail its unit of work, not let the rest of it run on
  // the reopened connection in autocommit mode; every front end and command comes through here.
  InstallTransactionLostHook();
  ShellServices s;
  s.offsite = MakeOffsiteCopier(config, clock);
  std::weak_ptr<OffsiteCopier> offsite = s.offsite;
  auto monitor = std::make_shared<ServiceMonitor>(
      ui, clock, config, StateFile::InHome(),
      [&sms](const std::string& text, const std::string& phone) {
        return sms.SendQuietly(text, phone);
      });
  s.monitor = monitor;
  monitor->WatchOffsite(offsite);
  s.do_backup = [&config, &clock, offsite, monitor](int32_t save_days,
                                                    const std::function<void(int, int)>& progress) {
    BackupOptions options;
    // The window's progress bar moves with the rows of a long table, and its reports come often
    // enough for the window to stay alive.
    options.progress_by_rows = true;
    options.on_purged = [offsite](const std::string& name) {
      if (auto o = offsite.lock()) o->BackupPurged(name);
    };
    DateTime started = clock.Now();
    BackupResult r;
    try {
      r = DoBackup(save_days, progress, config, clock, options);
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
  // Made at the first daily run, as the schedule service reads its switches when it is made, and
  // kept for the later ones.
  auto schedule = std::make_shared<std::unique_ptr<ScheduleService>>();
  s.daily_work = [&ui, &sms, &clock, monitor, schedule] {
    std::unique_ptr<ReminderRuns> runs;
    try {
      // A switch that cannot be read fails the run as any later step would: recorded.
      if (!*schedule) *schedule = std::make_unique<ScheduleService>(clock);
      runs = std::make_unique<ReminderRuns>(ui, sms, **schedule);
      monitor->DailyEnded(runs->DailyWork(), std::nullopt);
    } catch (const std::exception& e) {
      monitor->DailyEnded(runs ? runs->done() : DailyWorkResult{}, std::string(e.what()));
      throw;
    }
  };
  s.drill_due = [&config, &clock] {
    return DrillDue(LastDrill(ProgramDir() + "last-drill.txt"), RestoreDrillDays(config),
                    clock.Now());
  };
  s.restore_drill = [&config, &ui, &clock, monitor](const std::function<void(int, int)>& progress,
                                                    const std::function<bool()>& stop) {
    if (auto r = RunDrillNow(config, ui, clock, progress, stop)) {
      monitor->DrillEnded(r->when, r->backup, r->passed(), r->summary);
    }
  };
  s.release_sms = [&sms] { sms.Release(); };
  s.register_storers = [] { RegisterRuleStorers(); };
  return s;
}

}  // namespace ab
