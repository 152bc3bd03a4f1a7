#include "shell/main_window.h"

#include <algorithm>

#include "config/config_file.h"
#include "config/connection_registry.h"
#include "config/sys_param.h"
#include "diag/operator_context.h"
#include "platform/error.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "shell/health.h"
#include "shell/service_monitor.h"
#include "shell/status_text.h"

namespace ab {
namespace {

constexpr int kSecondTimer = 1000;
constexpr int kHourTimer = 3600000;

int32_t CountdownLength(int32_t interval) { return 300 * interval + 300; }

// The interval value of a stored list index of the interval list: below 0 counts as the first
// entry; from index 12 on the entries grow in longer steps.
int32_t IntervalOfIndex(int32_t index) {
  int32_t interval = std::max(0, index);
  return interval > 11 ? interval * 6 - 55 : interval;
}

// The membership statements name tables in varying letter case; on Linux the server resolves
// them only with lower_case_table_names=1.
void WarnAboutTableNameCase() {
  try {
    db::Connection* c = GetThreadConnection(false);
    if (c == nullptr) return;
    auto q = c->OpenQuery("SELECT @@lower_case_table_names AS lctn");
    if (q->AsInteger("lctn") == 0) {
      Log(LogLevel::kWarning,
          "The database server runs with lower_case_table_names=0: the membership statements "
          "name tables in varying letter case and will fail. Set lower_case_table_names=1 in "
          "the server's configuration when its data directory is created.");
    }
  } catch (const std::exception&) {
    // Only a warning; the real work reports its own errors.
  }
}

}  // namespace

TFormDiziUpdate::TFormDiziUpdate(Ui& ui, Clock& clock, TConfigFile& config,
                                 ShellServices services)
    : Timer1(clock, kSecondTimer, false),
      tmrTime(clock, kSecondTimer, false),
      ui_(ui),
      clock_(clock),
      config_(config),
      services_(std::move(services)) {}

TFormDiziUpdate::~TFormDiziUpdate() = default;

bool TFormDiziUpdate::Startup(Mode mode, bool interactive) {
  const bool service = mode == Mode::kService;
  try {
    if (StartupSequence(mode, interactive)) return true;
    // No backups are made while the service cannot start: the state says why.
    if (service && services_.monitor) {
      services_.monitor->StartFailed("No connection to the membership database");
    }
    return false;
  } catch (const std::exception& e) {
    if (service && services_.monitor) services_.monitor->StartFailed(e.what());
    throw;
  }
}

bool TFormDiziUpdate::StartupSequence(Mode mode, bool interactive) {
  bool service = mode == Mode::kService;
  // The countdown waits for the end of the start-up. The reminder timer waits for the
  // start-up's connection: before it, its work could only fail, and its error box would open over
  // the connection question.
  tmrTime.SetEnabled(false);
  Timer1.SetEnabled(false);
  started = false;
  exitRequested = false;
  // Only the service registers for automatic start: a one-shot command is no program to start
  // with the desktop.
  if (service && services_.register_autostart) {
    try {
      services_.register_autostart();
    } catch (...) {
      // Registering for automatic start is a convenience; failures are ignored.
    }
  }
  // The local server first, so that the connection below finds it running.
  config_.SelectSection("Database");
  useLocalDatabase = TryStrToBool(config_.ReadString("LocalDatabase", "false")).value_or(false);
  supervisor_ = std::make_unique<LocalServerSupervisor>(ProgramDir(), useLocalDatabase,
                                                        services_.local_server);
  if (useLocalDatabase) supervisor_->StartLocalServer();
  // A BackupPath key with empty text is replaced by the program directory and saved. The
  // field holds Config.xml's GBK text, so the program directory goes in as GBK: stored, it must
  // name the same folder (a name GBK cannot hold is refused); only shown, it may not.
  screen.backup_path =
      config_.HasKey("BackupPath") ? config_.ReadString("BackupPath", "") : gbk(ProgramDir());
  if (screen.backup_path.empty()) {
    WritePath(config_, "BackupPath", ProgramDir());
    screen.backup_path = config_.ReadString("BackupPath", "");
    config_.Save();
  }
  // A retention below one day would make the purge delete every backup, today's included;
  // such a value is treated like 0. "保存设置" applies the same rule.
  config_.SelectSection("SaveDays");
  saveDays = RetentionInForce(config_.ReadInteger("Days", 2));
  screen.days_text = std::to_string(static_cast<uint32_t>(saveDays));
  // The connection before anything that reads the database; without one the start-up ends
  // here (the operator gave up, or nobody could answer) and the toolkit is asked to quit.
  if (GetThreadConnection(interactive) == nullptr) {
    ui_.Quit();
    return false;
  }
  // The reminder timer's first tick one second from now, as it would come after the window
  // appeared.
  tmrTime.SetInterval(kSecondTimer);
  tmrTime.SetEnabled(service);
  WarnAboutTableNameCase();
  // A stored interval below 0 is treated as the first entry: a countdown of 0 or less
  // would back up on every tick.
  config_.SelectSection("AutoInterval");
  autoInterval = std::max(0, config_.ReadInteger("AutoInterval", 0));
  contactNumberEncoding = GetParamBool("enabled_m_encrypt", false, 0);
  screen.interval_index = std::min(autoInterval, 20);
  autoInterval = IntervalOfIndex(autoInterval);
  countdown = CountdownLength(autoInterval);
  // The countdown and the tray menu only once everything they use is in place; a one-shot
  // command has neither.
  Timer1.SetEnabled(service);
  if (service) ui_.AttachTrayMenu();
  started = true;
  // The rule storers, through which the daily work and the commands read the card types' rules.
  if (services_.register_storers) services_.register_storers();
  if (service && services_.monitor) {
    // Failed runs before a restart count: the first good backup after them is announced.
    const BackupState& b = services_.monitor->state().backup;
    failed_runs_ = LastBackupFailed(b) ? std::max(1, b.consecutive_failures) : 0;
    services_.monitor->Started(NextBackupDue());
  }
  return true;
}

DateTime TFormDiziUpdate::NextBackupDue() const { return clock_.Now() + countdown / 86400.0; }

void TFormDiziUpdate::InstallLostConnectionHandler() {
  ConnectionRegistry::Instance().SetConnectionLostHandler(LostConnectionHandler(), true);
}

db::LostConnectionHandler TFormDiziUpdate::LostConnectionHandler() {
  return [this](db::Connection& connection, db::RetryMode& mode) {
    HandleConnectionLost(connection, mode);
  };
}

void TFormDiziUpdate::FormShow() {
  // The window shows what the file holds now, also when another program saved it meanwhile.
  config_.ReloadIfChanged();
  screen = LoadSettingsScreen(config_);
  shown_ = screen;
  InstallLostConnectionHandler();
}

void TFormDiziUpdate::Show() {
  bool was_visible = ui_.WindowVisible();
  ui_.ShowWindow();
  if (!was_visible) FormShow();
}

void TFormDiziUpdate::Hide() { ui_.HideWindow(); }

void TFormDiziUpdate::TrayIcon1DblClick() {
  if (started) {
    Show();
  } else {
    ui_.Balloon(gbk("提示"), gbk("程序正在启动,请稍候...\r\n"));
  }
}

void TFormDiziUpdate::N2Click() { Show(); }

void TFormDiziUpdate::cxButton2Click() { Hide(); }

void TFormDiziUpdate::N1Click() {
  MsgResult answer = ui_.MessageBox(gbk("确认要退出会员后台程序吗,确认后继续..."), gbk("提示"),
                                    MsgButtons::kYesNo, MsgIcon::kQuestion);
  if (answer == MsgResult::kNo) return;
  exitRequested = true;
  if (FormCloseQuery()) ui_.Quit();
}

bool TFormDiziUpdate::FormCloseQuery() {
  if (!exitRequested) {
    Hide();
    return false;
  }
  if (services_.monitor) services_.monitor->Stopping();
  if (supervisor_) supervisor_->StopLocalServer();
  if (services_.release_sms) services_.release_sms();
  return true;
}

void TFormDiziUpdate::GiveUpDatabase() {
  ConnectionRegistry::Instance().SetConnectionLostHandler(nullptr, false);
  if (db::Connection* c = GetThreadConnection(false)) c->SetLostConnectionHandler(nullptr);
  ui_.Quit();
}

void TFormDiziUpdate::HandleConnectionLost(db::Connection& connection, db::RetryMode& mode) {
  bool timer_was_enabled = tmrTime.enabled();
  tmrTime.SetEnabled(false);
  mode = db::RetryMode::kReconnectAndExecuteAgain;
  for (;;) {
    try {
      connection.Close();
      if (useLocalDatabase) {
        ui_.SetBusy(true);
        try {
          supervisor_->StopLocalServer();
          supervisor_->StartLocalServer();
        } catch (...) {
          ui_.SetBusy(false);
          throw;
        }
        ui_.SetBusy(false);
      }
      db::Connection* probe = GetThreadConnection(false);
      if (probe == nullptr) throw Exception("No database connection");
      probe->OpenQuery("SELECT Now()");
      tmrTime.SetEnabled(timer_was_enabled);
      return;
    } catch (const std::exception& e) {
      Log(LogLevel::kWarning, std::string("Lost connection, probe failed: ") + e.what());
      if (useLocalDatabase) {
        ui_.MessageBox(gbk("本机数据服务运行不正常,程序将重启..."), gbk("提示"), MsgButtons::kOk,
                       MsgIcon::kError);
        GiveUpDatabase();
        return;
      }
      MsgResult answer = ui_.MessageBox(
          gbk("   连接失败,请检查网络或服务器MYSQL服务正常,检查正常   \r\n\r\n后确认尝试重新连接，否将退出程序...."),
          gbk("错误"), MsgButtons::kYesNo, MsgIcon::kError, Question::kLostLink);
      if (answer == MsgResult::kNo) {
        GiveUpDatabase();
        return;
      }
    }
  }
}

void TFormDiziUpdate::RunBackup(bool manual) {
  ui_.SetBusy(true);
  backupButtonEnabled = false;
  Timer1.SetEnabled(false);
  ui_.DetachTrayMenu();
  bool written = false;
  std::string error;
  try {
    // A backup folder that another program saved into Config.xml counts from this run on.
    config_.ReloadIfChanged();
    written = services_.do_backup(
        saveDays, [this](int maximum, int position) { BackupProgress(maximum, position); });
    if (!written && services_.monitor) error = services_.monitor->state().backup.failure_reason;
    if (written && manual) ui_.Balloon(gbk("自动备份"), gbk("数据自动备份完成！..."));
  } catch (const std::exception& e) {
    error = e.what();
    Log(LogLevel::kError, std::string("Backup failed: ") + e.what());
  }
  ui_.SetProgress(0, 0);
  if (manual) countdown = CountdownLength(autoInterval);
  backupButtonEnabled = true;
  Timer1.SetEnabled(true);
  ui_.AttachTrayMenu();
  // One time for the balloon and the status line, which must not differ by the second between.
  const DateTime next = NextBackupDue();
  AnnounceBackupRun(written, manual, error, next);
  ui_.SetBusy(false);
  if (services_.monitor) {
    services_.monitor->BackupScheduled(next);
    services_.monitor->CheckAlerts();
  }
}

void TFormDiziUpdate::BackupProgress(int maximum, int position) {
  ui_.SetProgress(maximum, position);
  if (ui_.WindowVisible() && maximum > 0) {
    int percent = static_cast<int>(std::clamp(100LL * position / maximum, 0LL, 100LL));
    ui_.SetCaption(gbk("正在备份: ") + std::to_string(percent) + "%");
  }
  // A backup that makes progress keeps the supervisor's watchdog fed; one that hangs not.
  if (services_.monitor) services_.monitor->Heartbeat();
  // The window repaints and answers while a long table is dumped. What could run SQL on the
  // dump's connection meanwhile waits: Timer1 is off, the reminder timer defers its tick, the
  // tray menu is detached and the front end keeps its other database work for later.
  ui_.ProcessPendingEvents();
}

void TFormDiziUpdate::AnnounceBackupRun(bool written, bool manual, const std::string& error,
                                        DateTime next) {
  if (!written) {
    ++failed_runs_;
    std::string text = gbk("数据自动备份失败");
    if (failed_runs_ > 1) text += gbk("（已连续") + std::to_string(failed_runs_) + gbk("次）");
    text += gbk("：") + ShortReason(error) + gbk("！\r\n下次自动备份：") + DateTimeToStr(next);
    ui_.WarningBalloon(gbk("自动备份"), text);
    return;
  }
  // The manual run has said so already, and so does the end of an alert about the failures.
  bool alert_open = false;
  if (services_.monitor) {
    const auto& incidents = services_.monitor->state().incidents;
    auto it = incidents.find("backup");
    alert_open = it != incidents.end() && it->second.open_since != 0;
  }
  if (failed_runs_ > 0 && !manual && !alert_open) {
    ui_.Balloon(gbk("自动备份"), gbk("数据自动备份已恢复正常！..."));
  }
  failed_runs_ = 0;
}

void TFormDiziUpdate::Timer1Timer() {
  --countdown;
  if (countdown > 0) {
    if (ui_.WindowVisible()) {
      ui_.SetCaption(gbk("执行倒计时: ") + std::to_string(countdown) + gbk(" 秒"));
    }
    return;
  }
  countdown = CountdownLength(autoInterval);
  if (!backupButtonEnabled) return;  // a backup is running already
  RunBackup(false);
}

void TFormDiziUpdate::cxButton3Click() {
  if (!backupButtonEnabled) return;
  RunBackup(true);
}

void TFormDiziUpdate::cxButton1Click() {
  // Another program (`autobackup settings`) may have saved the file while the window was open:
  // what it saved stays, except in the fields the operator changed here; keys the window does
  // not show stay anyway.
  if (config_.ReloadIfChanged()) screen = KeepChangedFields(screen, shown_, LoadSettingsScreen(config_));
  int32_t days = 0;
  try {
    days = SaveSettingsScreen(config_, screen);
  } catch (const ConvertError&) {
    // Saved before the retention was converted: the saved interval is the one in force.
    shown_ = screen;
    ApplyInterval();
    throw;
  }
  shown_ = screen;
  saveDays = days;
  const DateTime next = ApplyInterval();
  std::string text = gbk("参数设置完成,新的设置已生效...");
  if (next != 0) text += gbk("\r\n下次自动备份：") + DateTimeToStr(next);
  ui_.Balloon(gbk("参数设置"), text);
}

DateTime TFormDiziUpdate::ApplyInterval() {
  if (!started) return 0;
  int32_t interval = IntervalOfIndex(screen.interval_index);
  if (interval != autoInterval) {
    // The next backup comes one new interval after the last one (at once when that is past).
    int32_t waited = CountdownLength(autoInterval) - countdown;
    autoInterval = interval;
    countdown = std::max(1, CountdownLength(autoInterval) - waited);
  }
  const DateTime next = NextBackupDue();
  if (services_.monitor) services_.monitor->BackupScheduled(next);
  return next;
}

void TFormDiziUpdate::btn10Click() {
  if (auto folder = ui_.ChooseFolder(gbk("请选择备份文件存放目录"), screen.backup_path)) {
    screen.backup_path = *folder;
  }
}

bool TFormDiziUpdate::cxTextEdit1KeyPress(char key) {
  if ((key >= '0' && key <= '9') || key == '\b') {
    screen.branch_number = TypeIntoBranchNumber(screen.branch_number + key);
    return true;
  }
  return false;
}

void TFormDiziUpdate::RunDrill() {
  if (!services_.drill_due || !services_.restore_drill || !backupButtonEnabled) return;
  try {
    if (!services_.drill_due()) return;
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("Restore drill: ") + e.what());
    return;
  }
  // As a backup run: the countdown waits and the "立即备份" button refuses while it works.
  ui_.SetBusy(true);
  backupButtonEnabled = false;
  Timer1.SetEnabled(false);
  ui_.DetachTrayMenu();
  try {
    services_.restore_drill(
        [this](int maximum, int position) {
          ui_.SetProgress(maximum, position);
          // A drill that makes progress keeps the supervisor's watchdog fed, as a backup does.
          if (services_.monitor) services_.monitor->Heartbeat();
        },
        services_.stop_requested);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, std::string("Restore drill failed: ") + e.what());
  }
  ui_.SetProgress(0, 0);
  backupButtonEnabled = true;
  Timer1.SetEnabled(true);
  ui_.AttachTrayMenu();
  ui_.SetBusy(false);
  // The countdown waited: the next backup is due later than announced.
  if (services_.monitor) services_.monitor->BackupScheduled(NextBackupDue());
}

void TFormDiziUpdate::tmrTimeTimer() {
  if (!backupButtonEnabled) {
    // A backup is dumping over the thread's connection and lets events through: the daily work
    // must not run statements on it meanwhile. The tick comes again a second later.
    tmrTime.SetInterval(kSecondTimer);
    return;
  }
  tmrTime.SetInterval(kHourTimer);
  tmrTime.SetEnabled(false);
  bool drill_hour = false;
  try {
    DateParts now = DecodeDateTime(clock_.Now());
    std::string schedule = GetParamString("timer_schedule_time", "11:00:00", 0);
    DateParts at = DecodeDateTime(StrToDateTime(schedule));
    drill_hour = now.hour != at.hour;
    if (now.hour == at.hour && services_.daily_work) services_.daily_work();
  } catch (const std::exception& e) {
    // The error is shown and logged; the next tick comes an hour later as usual, so that one bad
    // day does not silently stop the daily work for months.
    Log(LogLevel::kError, std::string("Daily work failed: ") + e.what());
    ui_.MessageBox(e.what(), gbk("自动备份"), MsgButtons::kOk, MsgIcon::kError);
  }
  // Hourly, an incident that opens with time alone (no backup for hours) is noticed too.
  if (services_.monitor) services_.monitor->CheckAlerts();
  if (drill_hour) RunDrill();
  tmrTime.SetEnabled(true);
}

}  // namespace ab
