// The main window's logic through the seams: a fake clock, a scripted Ui, the real registry on a
// fresh test database, and fakes for the backup and the daily work.

#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "data/base_service.h"
#include "data/member_card.h"
#include "notify/sms_gateway.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/xml.h"
#include "shell/service_monitor.h"
#include "shell/service_wiring.h"
#include "support/card_types.h"
#include "support/fake_ui.h"
#include "support/test_database.h"
#include "support/trigger_clock.h"

namespace ab {
namespace {

using testing::FakeUi;

// Each test builds windows on a fresh test database, with a fake clock and fakes that count
// backups, daily runs, SMS releases and storer registrations. The fields below steer what those
// fakes do.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.UseThroughRegistry();
    // The program directory is the test home, so the Config.xml that Saved reads back lies there.
    SetProgramDir(db_.home().path());
    // The clock starts at 10:00, so with the default 300-second countdown the balloons below
    // expect the next backup at 10:05.
    clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(10, 0, 0));
    // The fake backup counts the run, keeps the retention it was given, and reports progress(3,
    // 1), which the window shows as 33%. It then runs the test's hook and returns backup_result_.
    services_.do_backup = [this](int32_t days, const std::function<void(int, int)>& progress) {
      ++backups_;
      last_save_days_ = days;
      progress(3, 1);
      // The hook lets a test run window handlers, or throw, while a backup is in progress.
      if (during_backup_) during_backup_();
      return backup_result_;
    };
    services_.daily_work = [this] {
      ++daily_runs_;
      // Throwing here is how a test makes the daily work fail; the window must then show the
      // message and keep its timer.
      if (daily_fails_) throw Exception("the card-type change failed");
    };
    services_.release_sms = [this] { ++sms_released_; };
    services_.register_storers = [this] { ++storers_registered_; };
  }
  // The registry is a singleton. A test that gave it the fixture's Ui would otherwise leave it
  // pointing at a destroyed FakeUi in the next test.
  void TearDown() override { ConnectionRegistry::Instance().SetInteractive(nullptr, nullptr); }

  // Writes one key and saves it, so the next window started reads it.
  void Config(const std::string& section, const std::string& key, const std::string& value) {
    TConfigFile& c = TConfigFile::GetInstance();
    c.SelectSection(section);
    c.WriteString(key, value);
    c.Save();
  }
  // Only for start-ups expected to succeed; tests of a failing start-up construct the window
  // themselves.
  std::unique_ptr<TFormDiziUpdate> Start() {
    auto w = std::make_unique<TFormDiziUpdate>(ui_, clock_, TConfigFile::GetInstance(), services_);
    EXPECT_TRUE(w->Startup());
    return w;
  }
  // Reads the file on disk, not the config singleton, so it shows what was really saved. An absent
  // key gives "<missing>".
  std::string Saved(const std::string& section, const std::string& key) {
    XmlDocument doc = XmlDocument::LoadFile(db_.home().File("Config.xml"));
    XmlElement e = doc.DocumentElement().Child(section).Child(key);
    return e ? e.Text() : "<missing>";
  }

  // The balloons shown so far ("balloon …" or "warning …"), forgotten once returned.
  std::vector<std::string> Balloons() {
    // Only calls made after the previous Balloons() are scanned, and only those starting with
    // "balloon " or "warning " are kept.
    std::vector<std::string> shown;
    for (size_t i = seen_calls_; i < ui_.calls.size(); ++i) {
      const std::string& c = ui_.calls[i];
      if (c.rfind("balloon ", 0) == 0 || c.rfind("warning ", 0) == 0) shown.push_back(c);
    }
    seen_calls_ = ui_.calls.size();
    return shown;
  }

  testing::TestDatabase db_;
  FakeUi ui_;
  FakeClock clock_;
  ShellServices services_;
  // Index into ui_.calls up to which Balloons has already reported.
  size_t seen_calls_ = 0;
  int backups_ = 0, daily_runs_ = 0, sms_released_ = 0, storers_registered_ = 0;
  int32_t last_save_days_ = 0;
  // What the fake backup returns; tests flip it to make runs fail or succeed.
  bool backup_result_ = true;
  bool daily_fails_ = false;
  // Runs inside the fake backup after its progress report; when empty, nothing happens.
  std::function<void()> during_backup_;
};

TEST_F(MainWindowTest, StartupArmsTheCountdownFromTheStoredInterval) {
  struct Case {
    const char* stored;
    int32_t list_entry, interval, countdown;
  } cases[] = {
      {"0", 0, 0, 300},     {"11", 11, 11, 3600},  {"12", 12, 17, 5400},
      {"20", 20, 65, 19800}, {"25", 20, 95, 28800}, {"-3", 0, 0, 300},
  };
  // Each stored value is written and a window started. list_entry is the index shown; interval and
  // countdown are what the window derives. A stored 25 is shown as entry 20, though interval and
  // countdown follow 25, and -3 falls back to entry 0 and 300 seconds.
  for (const auto& c : cases) {
    Config("AutoInterval", "AutoInterval", c.stored);
    auto w = Start();
    EXPECT_EQ(w->screen.interval_index, c.list_entry) << c.stored;
    EXPECT_EQ(w->autoInterval, c.interval) << c.stored;
    EXPECT_EQ(w->countdown, c.countdown) << c.stored;
    EXPECT_TRUE(w->Timer1.enabled());
    EXPECT_TRUE(w->started);
  }
  Config("AutoInterval", "AutoInterval", "25");
  auto w = Start();
  // After Show, the index is the stored 25 rather than the 20 that Startup chose.
  w->Show();
  EXPECT_EQ(w->screen.interval_index, 25) << "the shown window gets the stored value uncapped";
  // The six table starts and this one make seven start-ups, one registration each.
  EXPECT_EQ(storers_registered_, 7);
}

TEST_F(MainWindowTest, RetentionOfZeroOrMissingBecomesTwoWhileTheWindowShowsTheStoredText) {
  auto w = Start();
  // With no SaveDays key, retention is 2 and the field shows "2" until the window is shown, when
  // the empty stored text replaces it.
  EXPECT_EQ(w->saveDays, 2);
  EXPECT_EQ(w->screen.days_text, "2");
  w->Show();
  EXPECT_EQ(w->screen.days_text, "") << "no key: the list is empty when shown";
  EXPECT_EQ(w->saveDays, 2);

  // A stored 0 still gives a retention of 2, while showing the window puts the stored "0" in the
  // field.
  Config("SaveDays", "Days", "0");
  auto zero = Start();
  EXPECT_EQ(zero->saveDays, 2);
  zero->Hide();
  zero->Show();
  EXPECT_EQ(zero->screen.days_text, "0");

  Config("SaveDays", "Days", "-1");
  EXPECT_EQ(Start()->saveDays, 2) << "a negative retention would purge every backup";
}

TEST_F(MainWindowTest, EmptyBackupPathIsReplacedAndSavedButAMissingOneIsNotWritten) {
  auto w = Start();
  // With no key, the field shows the home path but nothing is written to Config.xml. With an empty
  // key, the same path is shown and also saved.
  EXPECT_EQ(w->screen.backup_path, db_.home().path());
  EXPECT_EQ(Saved("Database", "BackupPath"), "<missing>");
  Config("Database", "BackupPath", "");
  auto again = Start();
  EXPECT_EQ(again->screen.backup_path, db_.home().path());
  EXPECT_EQ(Saved("Database", "BackupPath"), db_.home().path());
}

TEST_F(MainWindowTest, CancellingTheConnectionDialogueEndsStartupWithNothingArmed) {
  // Port 1 makes the start-up connection fail, so the interactive registry asks its question
  // through ui_, which answers Cancel.
  Config("Database", "Port", "1");
  ConnectionRegistry::Instance().SetInteractive(&ui_, [] { return false; });
  TFormDiziUpdate w(ui_, clock_, TConfigFile::GetInstance(), services_);
  // The operator double-clicks the tray icon while the failure message is open.
  ui_.on_message_box = [&] { w.TrayIcon1DblClick(); };
  ui_.answers = {MsgResult::kCancel};
  // Cancel ends start-up: quit is requested, no timer runs and no storers are registered. The
  // double-click during the message never showed the window, though the start-up balloon had
  // already appeared.
  EXPECT_FALSE(w.Startup());
  EXPECT_TRUE(ui_.quit_requested);
  EXPECT_FALSE(w.started);
  EXPECT_FALSE(w.Timer1.enabled());
  EXPECT_EQ(storers_registered_, 0);
  ASSERT_FALSE(ui_.calls.empty());
  EXPECT_NE(std::find(ui_.calls.begin(), ui_.calls.end(), "balloon 提示: 程序正在启动,请稍候...\r\n"),
            ui_.calls.end());
  EXPECT_EQ(std::count(ui_.calls.begin(), ui_.calls.end(), "show"), 0);
}

TEST_F(MainWindowTest, CountdownShowsItsCaptionAndBacksUpOnExpiry) {
  auto w = Start();
  // While hidden, a tick changes no caption. Once shown, the next tick takes 37 to 36 and the
  // caption shows it.
  w->countdown = 38;
  w->Timer1Timer();
  EXPECT_EQ(ui_.window_caption, "") << "no caption while the window is hidden";
  w->Show();
  w->Timer1Timer();
  EXPECT_EQ(ui_.window_caption, "执行倒计时: 36 秒");
  // At 1, the tick ends the countdown. It gives one backup with the retention of 2 and a countdown
  // back at 300, the timer and button turn on again, and an automatic run shows no completion
  // balloon.
  w->countdown = 1;
  w->Timer1Timer();
  EXPECT_EQ(backups_, 1);
  EXPECT_EQ(last_save_days_, 2);
  EXPECT_EQ(w->countdown, 300) << "reloaded before the backup";
  EXPECT_TRUE(w->Timer1.enabled());
  EXPECT_TRUE(w->backupButtonEnabled);
  EXPECT_EQ(std::count(ui_.calls.begin(), ui_.calls.end(), "balloon 自动备份: 数据自动备份完成！..."), 0)
      << "the automatic run shows nothing";
}

TEST_F(MainWindowTest, AManualBackupRestartsTheFullInterval) {
  auto w = Start();
  // The manual backup resets the countdown to the full 300 seconds, so ten ticks leave 290 and
  // start nothing. A manual success does show its balloon.
  w->countdown = 10;
  w->cxButton3Click();
  EXPECT_EQ(backups_, 1);
  EXPECT_EQ(w->countdown, 300);
  for (int i = 0; i < 10; ++i) w->Timer1Timer();
  EXPECT_EQ(backups_, 1) << "no second backup ten seconds later";
  EXPECT_NE(std::find(ui_.calls.begin(), ui_.calls.end(), "balloon 自动备份: 数据自动备份完成！..."),
            ui_.calls.end());
}

// A failed backup is never silent: a balloon says so, why, and when the next try comes.
TEST_F(MainWindowTest, AFailedManualBackupShowsItsFailureAndRestoresTheControls) {
  auto w = Start();
  backup_result_ = false;
  // The fake gives no error text, so the reason is the generic one, and the next try is 10:00 plus
  // 300 seconds. The controls come back, and "busy off" is the last Ui call.
  w->cxButton3Click();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{
                            "warning 自动备份: 数据自动备份失败：备份出错，详见日志！\r\n"
                            "下次自动备份：2024/3/15 10:05:00"}));
  EXPECT_TRUE(w->backupButtonEnabled);
  EXPECT_TRUE(w->Timer1.enabled());
  EXPECT_EQ(ui_.calls.back(), "busy off");
}

// Automatic runs are no longer silent when they fail: each failure in a warning balloon with
// its reason in the owner's words and the next try, and the first good run after them too.
TEST_F(MainWindowTest, FailedAutomaticBackupsAreAnnouncedEachTimeAndTheFirstGoodRunAfterThem) {
  // expire() makes the next tick end the countdown. The clock moves 300 seconds before the second
  // failure, so its next try is 10:10. The thrown IoError is the second failure in a row, and its
  // text becomes the short reason.
  auto w = Start();
  auto expire = [&] {
    w->countdown = 1;
    w->Timer1Timer();
  };
  backup_result_ = false;
  expire();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{
                            "warning 自动备份: 数据自动备份失败：备份出错，详见日志！\r\n"
                            "下次自动备份：2024/3/15 10:05:00"}));
  during_backup_ = [] { throw IoError("Cannot create folder \"/srv/b\": Permission denied"); };
  clock_.AdvanceSeconds(300);
  expire();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{
                            "warning 自动备份: 数据自动备份失败（已连续2次）：备份目录没有写入权限！"
                            "\r\n下次自动备份：2024/3/15 10:10:00"}));
  EXPECT_TRUE(w->Timer1.enabled()) << "the countdown goes on";
  during_backup_ = nullptr;
  backup_result_ = true;
  expire();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{"balloon 自动备份: 数据自动备份已恢复正常！..."}));
  expire();
  EXPECT_TRUE(Balloons().empty()) << "a good run after good ones is silent, as before";

  // The manual run's own balloon says it was written: no second one.
  backup_result_ = false;
  // After a failing manual run, a manual success shows only its own completion balloon, not the
  // recovery one as well.
  w->cxButton3Click();
  EXPECT_EQ(Balloons().size(), 1u);
  backup_result_ = true;
  w->cxButton3Click();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{"balloon 自动备份: 数据自动备份完成！..."}));
}

// The failures of runs before a restart are in state.json: they count on, and the first good
// run after the restart says the backups work again — or, when the failures had raised the
// service's alert, the end of the alert says it, once.
TEST_F(MainWindowTest, FailuresBeforeARestartCountOnAndTheirEndIsAnnouncedOnce) {
  // Every failed run reports this same text, so each balloon's reason is the disk-full short
  // reason.
  const std::string full = "Cannot write \"x\": No space left on device";
  {
    // A monitor in its own scope records one failure to the state file in the home and is
    // destroyed before the window starts, standing for the run before a restart.
    ServiceMonitor before(ui_, clock_, TConfigFile::GetInstance(), StateFile::InHome(), {});
    before.BackupFailed(full, clock_.Now());
  }
  // A second monitor on the same state file starts with that failure counted. Its empty SendText
  // sends no texts.
  auto monitor = std::make_shared<ServiceMonitor>(ui_, clock_, TConfigFile::GetInstance(),
                                                  StateFile::InHome(), ServiceMonitor::SendText{});
  services_.monitor = monitor;
  // Each backup reports its result to the monitor before returning: the disk-full error and a file
  // named for 10:00.
  services_.do_backup = [&](int32_t, const std::function<void(int, int)>&) {
    BackupResult r;
    r.written = backup_result_;
    r.error = full;
    r.path = db_.home().File("2024-03-15_10-00.bak");
    monitor->BackupEnded(r, clock_.Now());
    return backup_result_;
  };
  backup_result_ = false;
  auto w = Start();
  // Discards the start-up balloons.
  Balloons();
  // The failure before the restart plus this one make 2 in a row.
  w->cxButton3Click();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{
                            "warning 自动备份: 数据自动备份失败（已连续2次）：磁盘已满！\r\n"
                            "下次自动备份：2024/3/15 10:05:00"}))
      << "the reason the service recorded, in the owner's words";
  backup_result_ = true;
  w->countdown = 1;
  w->Timer1Timer();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{"balloon 自动备份: 数据自动备份已恢复正常！..."}));

  // Three failures raise the alert; its end is the one balloon of the good run.
  backup_result_ = false;
  // After recovery, three more failures reach the alert. The clock never moved, so the recovery
  // text names 10:00 as the last success.
  for (int i = 0; i < 3; ++i) w->cxButton3Click();
  EXPECT_EQ(Balloons().back(), "warning 自动备份: 自动备份提醒：本店的自动备份已连续3次失败，最近错误：磁盘已满。");
  backup_result_ = true;
  w->countdown = 1;
  w->Timer1Timer();
  EXPECT_EQ(Balloons(), (std::vector<std::string>{
                            "balloon 自动备份: 自动备份提醒：本店的自动备份已恢复正常，最近一次成功备份："
                            "3月15日 10:00。"}));
}

// The backup lets the window's events through from its progress reports; what could run SQL
// on the dump's connection meanwhile waits: a second backup, the hourly work.
TEST_F(MainWindowTest, ABackupServesEventsAndTheHourlyWorkWaitsForItsEnd) {
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 0, 0));  // the schedule hour
  auto w = Start();
  w->Show();
  std::string caption_during;
  int ticks_during = 0;
  // Runs at the backup's progress report. It asks for a second backup and an hourly tick, both of
  // which must wait, and checks that the hourly timer is re-armed one second ahead.
  ui_.on_process_events = [&] {
    caption_during = ui_.window_caption;
    w->cxButton3Click();
    w->tmrTimeTimer();
    ++ticks_during;
    EXPECT_TRUE(w->tmrTime.enabled());
    EXPECT_EQ(w->tmrTime.interval_ms(), 1000) << "the hourly tick comes again a second later";
  };
  w->cxButton3Click();
  ui_.on_process_events = nullptr;
  EXPECT_EQ(ui_.pending_events_processed, 1) << "one progress report, one round of events";
  EXPECT_EQ(caption_during, "正在备份: 33%") << "progress(3, 1)";
  EXPECT_EQ(ticks_during, 1);
  EXPECT_EQ(backups_, 1) << "no backup inside the backup";
  EXPECT_EQ(daily_runs_, 0) << "no daily work inside the backup";
  // The clock is in the schedule hour, so the first tick after the backup runs the daily work and
  // then sets the hourly interval of 3600000 ms.
  w->tmrTimeTimer();
  EXPECT_EQ(daily_runs_, 1) << "the tick after the backup does it";
  EXPECT_EQ(w->tmrTime.interval_ms(), 3600000);
}

// The hourly timer starts with the start-up's connection: while the connection question is open
// it does not tick, so its "No database connection" cannot open over the question.
TEST_F(MainWindowTest, TheHourlyTimerWaitsForTheStartUpsConnection) {
  Config("Database", "Port", "1");
  ConnectionRegistry::Instance().SetInteractive(&ui_, [] { return false; });
  TFormDiziUpdate w(ui_, clock_, TConfigFile::GetInstance(), services_);
  bool ticking_during_question = true;
  // Records whether the hourly timer is on while the connection question is open.
  ui_.on_message_box = [&] { ticking_during_question = w.tmrTime.enabled(); };
  ui_.answers = {MsgResult::kCancel};
  EXPECT_FALSE(w.Startup());
  EXPECT_FALSE(ticking_during_question);
  EXPECT_FALSE(w.tmrTime.enabled());
  ASSERT_EQ(ui_.boxes.size(), 1u) << "the connection question only";

  // With the real port, start-up connects and the hourly timer starts at one second.
  Config("Database", "Port", std::to_string(db_.settings().port));
  auto started = Start();
  EXPECT_TRUE(started->tmrTime.enabled());
  EXPECT_EQ(started->tmrTime.interval_ms(), 1000) << "its first tick a second after the start-up";
}

// "保存设置" while `autobackup settings` saved the file since the window was shown: the fields
// the operator changed here are saved as changed, the others as the other program left them,
// and keys the window does not show stay.
TEST_F(MainWindowTest, SavingKeepsWhatAnotherProgramSavedMeanwhile) {
  Config("BranchNumber", "BranchNumber", "7");
  Config("SaveDays", "Days", "3");
  auto w = Start();
  w->Show();
  w->screen.days_text = "9";  // the operator's change

  // The other program: a new file renamed over Config.xml, as its Save does.
  std::string other = ReadFile(db_.home().File("Config.xml"));
  // Replaces the first occurrence of from; when it is absent, a failure reports the text.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = other.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    other.replace(at, from.size(), to);
  };
  replace("<BranchNumber>7</BranchNumber>", "<BranchNumber>12</BranchNumber>");
  replace("<Days>3</Days>", "<Days>5</Days>");
  // Adds an Alert section that the window has no field for.
  replace("</SysConfig>", "<Alert><Phone>13900000000</Phone></Alert></SysConfig>");
  db_.home().Write("Config.new", other);
  // The rename happens after the window last read Config.xml, so the window saves over a file it
  // has not seen.
  ASSERT_EQ(::rename(db_.home().File("Config.new").c_str(), db_.home().File("Config.xml").c_str()), 0);

  // The save keeps the operator's retention and takes the other program's branch number, which the
  // operator left alone. It also keeps the Alert key and the port, and the window then shows the
  // saved values.
  w->cxButton1Click();
  EXPECT_EQ(Saved("SaveDays", "Days"), "9") << "changed here";
  EXPECT_EQ(Saved("BranchNumber", "BranchNumber"), "12") << "changed there";
  EXPECT_EQ(Saved("Alert", "Phone"), "13900000000") << "a key the window does not show";
  EXPECT_EQ(Saved("Database", "Port"), std::to_string(db_.settings().port));
  EXPECT_EQ(w->screen.branch_number, "12") << "the window shows what was saved";
  EXPECT_EQ(w->saveDays, 9);
}

// A new interval takes effect at once: the next backup comes one new interval after the last
// one, at once when that time has passed; the balloon tells when.
TEST_F(MainWindowTest, ANewIntervalTakesEffectAtOnce) {
  struct Case {
    int32_t from_index, waited, to_index, countdown;
  } cases[] = {
      {0, 100, 3, 1100},   // 20 minutes, 100 s of them waited
      {3, 1000, 0, 1},     // 5 minutes, 1000 s waited already: at the next tick
      {0, 0, 12, 5400},    // 90 minutes
      {12, 60, 12, 5340},  // unchanged
  };
  Config("SaveDays", "Days", "2");
  // The countdown is the new interval in seconds minus the seconds already waited, at least 1.
  // Index 3 is 1200 s, so 100 waited leaves 1100. 300 minus 1000 is below 1, which gives 1. Index
  // 12 is 5400 s, so 60 waited leaves 5340.
  for (const Case& c : cases) {
    Config("AutoInterval", "AutoInterval", std::to_string(c.from_index));
    auto w = Start();
    w->Show();
    // Each tick is one second of waiting. The fake clock does not move, so the balloon time is its
    // reading plus the countdown converted to days.
    for (int i = 0; i < c.waited; ++i) w->Timer1Timer();
    w->screen.interval_index = c.to_index;
    // Discards the balloons shown before saving.
    Balloons();
    w->cxButton1Click();
    EXPECT_EQ(w->countdown, c.countdown) << c.from_index << " -> " << c.to_index;
    EXPECT_EQ(Balloons(), (std::vector<std::string>{
                              "balloon 参数设置: 参数设置完成,新的设置已生效...\r\n下次自动备份：" +
                              utf8(DateTimeToStr(clock_.Now() + c.countdown / 86400.0))}));
  }
}

TEST_F(MainWindowTest, ACountdownExpiringDuringABackupStartsNoSecondOne) {
  auto w = Start();
  // This tick ends the countdown while the backup runs; the count of 1 below shows that it started
  // no other backup.
  during_backup_ = [&] {
    w->countdown = 1;
    w->Timer1Timer();  // a tick served while the backup pumps messages
  };
  w->cxButton3Click();
  EXPECT_EQ(backups_, 1);
}

TEST_F(MainWindowTest, SaveSettingsWritesTheFileAndAReadBackNumberFailsAfterSaving) {
  auto w = Start();
  w->Show();
  w->screen.days_text = "5";
  w->screen.interval_index = 3;
  // Index 3 is 20 minutes, so the countdown becomes 1200 at once.
  w->cxButton1Click();
  EXPECT_EQ(w->saveDays, 5);
  EXPECT_EQ(Saved("AutoInterval", "AutoInterval"), "3");
  EXPECT_EQ(w->countdown, 1200) << "the new interval (20 minutes) takes effect at once";
  // A retention that is not a number is still written to the file, and only converting it
  // afterwards throws ConvertError.
  w->screen.days_text = "abc";
  EXPECT_THROW(w->cxButton1Click(), ConvertError);
  EXPECT_EQ(Saved("SaveDays", "Days"), "abc");
}

// "保存设置" with a retention of 0 or a negative number in a running window, then a backup with
// the real writer: with the retention of 2 days in force on 15 March, the backups of 13 March and
// before go, yesterday's and today's stay.
TEST_F(MainWindowTest, SavingARetentionBelowOneDayNeverLetsABackupDeleteRecentFiles) {
  // The real writer with the fixture's clock, so a backup at 10:00 writes a file named for that
  // time and purges by retention.
  services_.do_backup = [this](int32_t days, const std::function<void(int, int)>& progress) {
    return DoBackup(days, progress, TConfigFile::GetInstance(), clock_).written;
  };
  testing::TempDir folder;
  auto w = Start();
  w->Show();
  w->screen.backup_path = folder.path();
  // Each pass writes the three older backups and saves an invalid retention, which the file keeps
  // as typed. Retention 2 then applies, so only the first file is purged, and the backup adds the
  // file named for 10:00. The second pass recreates the same files.
  for (const char* days : {"0", "-5"}) {
    SCOPED_TRACE(days);
    for (const char* name :
         {"2024-03-13_22-00.bak", "2024-03-14_22-00.bak", "2024-03-15_08-00.bak"}) {
      folder.Write(name, "a backup");
    }
    w->screen.days_text = days;
    w->cxButton1Click();
    EXPECT_EQ(Saved("SaveDays", "Days"), days);
    w->cxButton3Click();
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
      left.insert(e.path().filename());
    }
    EXPECT_EQ(left, (std::set<std::string>{"2024-03-14_22-00.bak", "2024-03-15_08-00.bak",
                                           "2024-03-15_10-00.bak"}));
  }
}

TEST_F(MainWindowTest, TheBranchNumberTakesOnlyDigitsAndBackspace) {
  auto w = Start();
  // Accepted keys return true and are applied to the branch number. '1', '2' and a backspace leave
  // "1"; a letter and a minus are refused.
  EXPECT_TRUE(w->cxTextEdit1KeyPress('1'));
  EXPECT_FALSE(w->cxTextEdit1KeyPress('a'));
  EXPECT_FALSE(w->cxTextEdit1KeyPress('-'));
  EXPECT_TRUE(w->cxTextEdit1KeyPress('2'));
  EXPECT_TRUE(w->cxTextEdit1KeyPress('\b'));
  EXPECT_EQ(w->screen.branch_number, "1");
}

TEST_F(MainWindowTest, TheFolderChooserReplacesThePathWithoutSaving) {
  auto w = Start();
  ui_.folder_answer = "/srv/backups";
  // The chosen folder changes only the field: Config.xml still has no BackupPath, and the last Ui
  // call is the chooser with its prompt.
  w->btn10Click();
  EXPECT_EQ(w->screen.backup_path, "/srv/backups");
  EXPECT_EQ(Saved("Database", "BackupPath"), "<missing>");
  EXPECT_NE(ui_.calls.back().find("请选择备份文件存放目录"), std::string::npos);
}

TEST_F(MainWindowTest, TheDailyWorkRunsInTheScheduleHourOnly) {
  // A schedule time of 11:45 makes 11 the schedule hour. Start-up arms the hourly timer at 1000
  // ms, and after its first tick it runs hourly. Every tick from 11:00:00 to 11:59:59 runs the
  // work, so two ticks in that hour run it twice, while 12:00:00 does not.
  db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('timer_schedule_time', 0, '11:45:00')");
  auto w = Start();
  EXPECT_EQ(w->tmrTime.interval_ms(), 1000);
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(10, 59, 59));
  w->tmrTimeTimer();
  EXPECT_EQ(daily_runs_, 0);
  EXPECT_EQ(w->tmrTime.interval_ms(), 3600000);
  EXPECT_TRUE(w->tmrTime.enabled());
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 0, 0));
  w->tmrTimeTimer();
  EXPECT_EQ(daily_runs_, 1);
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 59, 59));
  w->tmrTimeTimer();
  EXPECT_EQ(daily_runs_, 2);
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(12, 0, 0));
  w->tmrTimeTimer();
  EXPECT_EQ(daily_runs_, 2);
}

TEST_F(MainWindowTest, ADueDrillRunsOutsideTheScheduleHourAsABackupRunDoes) {
  db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('timer_schedule_time', 0, '11:45:00')");
  bool due = true;
  int drills = 0;
  // The drill is due while due is true, and a stop is never requested.
  services_.drill_due = [&] { return due; };
  services_.stop_requested = [] { return false; };
  std::unique_ptr<TFormDiziUpdate> w;
  // The fake drill checks the window's state while it runs, reports 40 of 100, and tries a manual
  // backup, which must be refused.
  services_.restore_drill = [&](const std::function<void(int, int)>& progress,
                                const std::function<bool()>& stop) {
    ++drills;
    EXPECT_FALSE(w->backupButtonEnabled) << "no backup starts meanwhile";
    EXPECT_FALSE(w->Timer1.enabled()) << "the countdown waits";
    EXPECT_TRUE(stop && !stop()) << "the front end's stop request reaches the drill";
    progress(100, 40);
    w->cxButton3Click();  // the operator presses "立即备份" while it works
  };
  w = Start();
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 0, 0));
  // In the schedule hour, the daily work takes the tick and the drill waits.
  w->tmrTimeTimer();
  EXPECT_EQ(drills, 0) << "the schedule hour belongs to the daily work";
  EXPECT_EQ(daily_runs_, 1);
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(12, 0, 0));
  ui_.calls.clear();
  ui_.progress.clear();
  // At 12:00 the drill runs between busy and menu calls. Its progress is shown and then cleared to
  // 0/0, and everything is re-enabled afterwards.
  w->tmrTimeTimer();
  EXPECT_EQ(drills, 1);
  EXPECT_EQ(backups_, 0) << "the button refused while the drill ran";
  EXPECT_TRUE(w->backupButtonEnabled);
  EXPECT_TRUE(w->Timer1.enabled());
  EXPECT_TRUE(w->tmrTime.enabled());
  EXPECT_EQ(ui_.calls,
            (std::vector<std::string>{"busy on", "menu detach", "menu attach", "busy off"}));
  EXPECT_EQ(ui_.progress, (std::vector<std::string>{"40/100", "0/0"}));
  due = false;
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(13, 0, 0));
  w->tmrTimeTimer();
  EXPECT_EQ(drills, 1) << "not due";
}

TEST_F(MainWindowTest, ADrillIsLeftForLaterWhileABackupRuns) {
  int drills = 0;
  services_.drill_due = [] { return true; };
  services_.restore_drill = [&](const std::function<void(int, int)>&,
                                const std::function<bool()>&) { ++drills; };
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(14, 0, 0));
  auto w = Start();
  during_backup_ = [&] { w->tmrTimeTimer(); };  // a message box in the backup pumps the timer
  w->cxButton3Click();
  // The tick inside the backup must not start the drill, but the first tick after the backup does.
  EXPECT_EQ(drills, 0);
  w->tmrTimeTimer();
  EXPECT_EQ(drills, 1);
}

TEST_F(MainWindowTest, AFailingDailyTickIsShownAndLeavesTheTimerEnabled) {
  // At 11:05 the work runs and throws; its message is shown in a box and the timer stays on. An
  // unreadable schedule time then shows a second box and also leaves the timer on.
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 5, 0));
  auto w = Start();
  daily_fails_ = true;
  w->tmrTimeTimer();
  EXPECT_TRUE(w->tmrTime.enabled());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "the card-type change failed");
  db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('timer_schedule_time', 0, 'abc')");
  w->tmrTimeTimer();
  EXPECT_TRUE(w->tmrTime.enabled()) << "an unreadable schedule time does not stop the timer";
  EXPECT_EQ(ui_.boxes.size(), 2u);
}

TEST_F(MainWindowTest, ClosingHidesUntilAConfirmedExitRunsTheExitSequence) {
  auto w = Start();
  w->Show();
  // Closing only hides the window. N1Click asks Yes or No: No changes nothing, and Yes requests
  // quit and releases the SMS gateway once.
  EXPECT_FALSE(w->FormCloseQuery());
  EXPECT_FALSE(ui_.visible);
  ui_.answers = {MsgResult::kNo};
  w->N1Click();
  EXPECT_FALSE(ui_.quit_requested);
  EXPECT_EQ(sms_released_, 0);
  ui_.answers = {MsgResult::kYes};
  w->N1Click();
  EXPECT_TRUE(ui_.quit_requested);
  EXPECT_EQ(sms_released_, 1);
  EXPECT_EQ(ui_.boxes.back().text, "确认要退出会员后台程序吗,确认后继续...");
  EXPECT_EQ(ui_.boxes.back().buttons, MsgButtons::kYesNo);
}

TEST_F(MainWindowTest, TheHandlerReachesTheStartupConnection) {
  // The connection from Startup existed before any handler, so installing one afterwards must
  // reach it too, not only connections made later.
  auto w = Start();
  db::Connection* c = GetThreadConnection(false);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->lost_connection_handler()) << "made before any handler existed";
  w->InstallLostConnectionHandler();
  EXPECT_TRUE(c->lost_connection_handler());
}

TEST_F(MainWindowTest, ALostLinkIsProbedAndTheStatementRepeated) {
  auto w = Start();
  w->InstallLostConnectionHandler();
  db::Connection* c = GetThreadConnection(false);
  // A statement that meets a dead link: the idle session is killed and the reopening refused
  // once, as by a server that restarts.
  db::ConnectionSettings good = c->settings();
  // Port 1 makes every reconnection fail until the message box hook restores the good settings, so
  // the retry after the first Yes succeeds.
  db::ConnectionSettings refused = good;
  refused.port = 1;
  c->SetSettings(refused);
  // Killing the server session makes the next statement hit a dead link.
  db_.Exec("KILL CONNECTION " + std::to_string(c->ServerThreadId()));
  ui_.answers = {MsgResult::kYes};
  ui_.on_message_box = [&] { c->SetSettings(good); };  // the operator fixes the network
  auto q = c->OpenQuery("SELECT 7 AS seven");
  EXPECT_EQ(q->AsInteger("seven"), 7);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "错误");
  EXPECT_EQ(ui_.boxes[0].question, Question::kLostLink);
  EXPECT_EQ(ui_.boxes[0].text,
            "   连接失败,请检查网络或服务器MYSQL服务正常,检查正常   \r\n\r\n后确认尝试重新连接，否将退出程序....");
  EXPECT_TRUE(w->tmrTime.enabled()) << "the reminder timer gets its state back";
  EXPECT_FALSE(ui_.quit_requested);
}

TEST_F(MainWindowTest, GivingUpOnALostLinkEmptiesTheSlotAndQuits) {
  auto w = Start();
  w->InstallLostConnectionHandler();
  db::Connection* c = GetThreadConnection(false);
  db::ConnectionSettings refused = c->settings();
  refused.port = 1;
  c->SetSettings(refused);
  db_.Exec("KILL CONNECTION " + std::to_string(c->ServerThreadId()));
  // Yes retries against the still refused port and fails again, and No gives up. The statement
  // throws, quit is requested, the handler is cleared from the connection and the registry, and
  // the hourly timer stops.
  ui_.answers = {MsgResult::kYes, MsgResult::kNo};
  EXPECT_THROW(c->OpenQuery("SELECT 1"), db::DbError);
  EXPECT_EQ(ui_.boxes.size(), 2u) << "Yes retried once, No gave up";
  EXPECT_TRUE(ui_.quit_requested);
  EXPECT_FALSE(c->lost_connection_handler());
  EXPECT_FALSE(ConnectionRegistry::Instance().ConnectionLostHandler());
  EXPECT_FALSE(w->tmrTime.enabled()) << "the program is ending";
}

// The daily work as every front end wires it, in a running window: the link of the job's
// connection is killed from a second session after 100 of 300 cards were stored. The tick logs
// and shows the failure, nothing of the job stays, the timer goes on, and the tick in the next
// day's schedule hour does the whole work.
TEST_F(MainWindowTest, ADailyRunWhoseLinkIsKilledCommitsNothingAndRunsAgainNextScheduleHour) {
  SmsGateway sms(ui_);
  // Real wiring for the daily work and the storers, with the fixture's fakes for everything else.
  ShellServices wired = WireServices(ui_, sms, TConfigFile::GetInstance(), RealClock());
  services_.daily_work = wired.daily_work;
  services_.register_storers = wired.register_storers;
  // Runs the support's card-type statements, then inserts 300 cards of type 1 numbered from the
  // sequence table.
  for (const char* sql : testing::kGoldMovesDownToSilverSql) db_.Exec(sql);
  db_.Exec(
      "INSERT INTO MemberCard (id, serial, cardTypeId, memberId) "
      "SELECT seq, CONCAT('C', seq), 1, seq FROM mysql.seq_1_to_300");
  std::vector<std::string> log;
  // Collects log lines so the failure record can be found.
  SetLogSink([&](const std::string& line) { log.push_back(line); });
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 0, 1));
  auto w = Start();
  // The card service reads this clock, and after 100 readings it kills the job's connection from
  // the test's own session.
  testing::TriggerClock killer(
      clock_.Now(), 100, [&] { db_.KillConnection(GetThreadConnection(false)->ServerThreadId()); });
  MemberCardService::Instance().SetClock(killer);

  w->tmrTimeTimer();
  // At least 100 readings prove the kill happened during the job. Afterwards no card has moved, no
  // log row stayed and no transaction is open.
  EXPECT_GE(killer.readings(), 100) << "the link was not killed during the job";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId <> 1"), 0)
      << "cards were moved by a run that lost its transaction";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0);
  EXPECT_EQ(TransactionDepth(), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u) << "the failure was not shown";
  EXPECT_NE(ui_.boxes[0].text.find("rolled back"), std::string::npos) << ui_.boxes[0].text;
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) {
                           return l.find("Daily work failed") != std::string::npos &&
                                  l.find("rolled back") != std::string::npos;
                         }),
            log.end())
      << "nothing in the log says why";
  EXPECT_TRUE(w->tmrTime.enabled());

  // A clock that never triggers, so the later runs finish.
  FakeClock calm(clock_.Now());
  MemberCardService::Instance().SetClock(calm);
  // 12:00:01 is outside the schedule hour and moves nothing. 11:00:01 the next day moves all 300
  // cards, logs each one and opens no new box.
  clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(12, 0, 1));
  w->tmrTimeTimer();
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId = 2"), 0)
      << "the work ran outside the schedule hour";
  clock_.Set(EncodeDate(2024, 3, 16) + EncodeTime(11, 0, 1));
  w->tmrTimeTimer();
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId = 2"), 300);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE type = 45"), 300);
  EXPECT_EQ(ui_.boxes.size(), 1u);
  // The service singleton and the log sink would otherwise keep references to this test's locals.
  MemberCardService::Instance().SetClock(RealClock());
  SetLogSink(nullptr);
}

}  // namespace
}  // namespace ab
