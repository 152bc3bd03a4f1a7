// The service's state and alerts through the seams: a fake clock, a scripted Ui, a recording
// service manager, the state file in a temporary home, and texts through the scripted gateway
// library (or a recording sender where the gateway does not matter).

#include "shell/service_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>

#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "notify/reminder_run.h"
#include "notify/sms_gateway.h"
#include "offsite/offsite_copier.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/text.h"
#include "rules/register_storers.h"
#include "shell/health.h"
#include "shell/main_window.h"
#include "shell/service_wiring.h"
#include "support/daily_fixtures.h"
#include "support/fake_ui.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::FakeUi;

// Builds a DateTime by adding the encoded time of day to the encoded date. The tests treat a
// DateTime as days, so 300.0 / 86400 is five minutes.
DateTime At(int y, int mo, int d, int h, int mi = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, 0);
}

// Keeps every supervisor notification as a string in call order, with the status text after
// "STATUS ", so a test can compare the whole sequence at once.
class RecordingManager : public ServiceManager {
 public:
  void Ready() override { calls.push_back("READY"); }
  void Status(const std::string& text) override { calls.push_back("STATUS " + text); }
  void Watchdog() override { calls.push_back("WATCHDOG"); }
  void Stopping() override { calls.push_back("STOPPING"); }
  std::vector<std::string> calls;
};

// The failure reason most tests feed in. The expected texts show it cut down to a short disk-full
// phrase rather than quoted whole.
const char kDiskFull[] = "Cannot write \"/srv/b/.2024-03-15_10-00.bak.partial\": No space left on device";

class MonitorTest : public ::testing::Test {
 protected:
  // Each test puts the program folder in the temporary home, so StateFile::InHome() and the config
  // live there. It also starts the fake clock at 10:00, configures branch 12 and an alert phone,
  // and adds two smsParam rows for SysId 0 and 1.
  void SetUp() override {
    db_.UseThroughRegistry();
    SetProgramDir(db_.home().path());
    clock_.Set(At(2024, 3, 15, 10, 0));
    Config("BranchNumber", "BranchNumber", "12");
    Config("Alert", "Phone", "13900000000");
    db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsParam', 0, 'shop'), "
             "('smsParam', 1, 'pw')");
  }
  // Clears the gateway script so that a test which scripts refusals does not change the answers
  // seen by later tests.
  void TearDown() override { ::unsetenv("FAKE_SMS_SCRIPT"); }

  // Writes one key into the shared config singleton and saves it at once, so monitors and windows
  // created afterwards read the new value.
  void Config(const std::string& section, const std::string& key, const std::string& value) {
    TConfigFile& c = TConfigFile::GetInstance();
    c.SelectSection(section);
    c.WriteString(key, value);
    c.Save();
  }
  // A monitor on the home's state file that texts through `send`.
  std::unique_ptr<ServiceMonitor> Monitor(ServiceMonitor::SendText send) {
    // Each call builds a fresh monitor on the same state file. This is how the tests simulate a
    // restart that must remember what was already texted.
    return std::make_unique<ServiceMonitor>(ui_, clock_, TConfigFile::GetInstance(),
                                            StateFile::InHome(), std::move(send));
  }
  // A sender that records "phone text" (UTF-8) and answers from `refuse` (true: refused).
  ServiceMonitor::SendText Recorder() {
    // An empty optional means the text was taken. A returned string is the refusal message, given
    // here in GBK.
    return [this](const std::string& text, const std::string& phone) -> std::optional<std::string> {
      texts_.push_back(utf8(phone + " " + text));
      if (refuse_) return gbk("发送短信失败:当前账号余额不足！");
      return std::nullopt;
    };
  }
  // Runs `n` failed backups five minutes apart, looking at the alerts after each.
  void Fail(ServiceMonitor& m, int n, const std::string& reason = kDiskFull) {
    // Starting from 10:00, three calls put the third failure at 10:15. CheckAlerts runs after
    // every failure, so an alert fires at the exact run that crosses the threshold.
    for (int i = 0; i < n; ++i) {
      clock_.AdvanceSeconds(300);
      m.BackupFailed(reason, clock_.Now());
      m.CheckAlerts();
    }
  }
  void Succeed(ServiceMonitor& m) {
    clock_.AdvanceSeconds(300);
    BackupResult r;
    r.written = true;
    r.path = db_.home().File("x.bak");
    r.file_bytes = 100;
    // The run is reported as started two seconds before it ended, because 2.0 / 86400 of a day is
    // two seconds.
    m.BackupEnded(r, clock_.Now() - 2.0 / 86400);
    m.CheckAlerts();
  }
  // The calls the scripted gateway library received, as "phone text" in UTF-8.
  std::vector<std::string> LibraryCalls() { return testing::FakeGatewayCalls(db_.home().path()); }
  int Balloons() {
    // Counts only balloons or warnings whose text starts with the alert title, so other tray
    // notices leave the count unchanged.
    return static_cast<int>(std::count_if(ui_.calls.begin(), ui_.calls.end(), [](const std::string& c) {
      return c.rfind("balloon 自动备份: 自动备份提醒", 0) == 0 ||
             c.rfind("warning 自动备份: 自动备份提醒", 0) == 0;
    }));
  }

  testing::TestDatabase db_;
  FakeUi ui_;
  FakeClock clock_;
  // Every text the Recorder was asked to send, as "phone text" in UTF-8, in order.
  std::vector<std::string> texts_;
  bool refuse_ = false;
};

TEST_F(MonitorTest, AnIncidentIsTextedOnceThroughTheGatewayAndItsEndOnceAndARestartRepeatsNothing) {
  // Goes through the scripted gateway library, so the assertions see what actually reached the
  // library rather than what the monitor attempted.
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  auto send = [&](const std::string& text, const std::string& phone) {
    return gateway.SendQuietly(text, phone);
  };
  auto m = Monitor(send);
  m->Started(clock_.Now() + 300.0 / 86400);
  // The failures at 10:05 and 10:10 stay below the count threshold. The third, at 10:15, texts
  // once and shows one balloon.
  Fail(*m, 2);
  EXPECT_TRUE(LibraryCalls().empty()) << "two failed runs are no incident yet";
  Fail(*m, 1);
  EXPECT_EQ(LibraryCalls(), std::vector<std::string>{
                                "13900000000 自动备份提醒：门店12的自动备份已连续3次失败，最近错误：磁盘已满。"});
  EXPECT_EQ(Balloons(), 1);
  // The incident goes on for more than a day (the text would now speak of hours): no repeat.
  for (int i = 0; i < 30; ++i) {
    clock_.AdvanceSeconds(3600 - 300);
    Fail(*m, 1);
  }
  EXPECT_EQ(LibraryCalls().size(), 1u);
  // A restart knows the incident was texted.
  m = Monitor(send);
  m->Started(clock_.Now());
  m->CheckAlerts();
  EXPECT_EQ(LibraryCalls().size(), 1u);
  // The success at 16:20 the following day ends the incident: 10:15, plus thirty hours, plus this
  // run's five minutes. It brings the recovery text and the second balloon, and a further success
  // adds nothing.
  Succeed(*m);
  std::vector<std::string> calls = LibraryCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "13900000000 自动备份提醒：门店12的自动备份已恢复正常，最近一次成功备份：3月16日 16:20。");
  EXPECT_EQ(Balloons(), 2);
  Succeed(*m);
  m->CheckAlerts();
  EXPECT_EQ(LibraryCalls().size(), 2u);
  EXPECT_TRUE(ui_.boxes.empty()) << "alerts never open a message box";
}

TEST_F(MonitorTest, ATextTheGatewayRefusesIsTriedAgainAnHourLater) {
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  ::setenv("FAKE_SMS_SCRIPT", "-1;0", 1);
  auto m = Monitor([&](const std::string& text, const std::string& phone) {
    return gateway.SendQuietly(text, phone);
  });
  // The first attempt, at 10:15, is refused. Six more runs reach 10:45 with no retry. Seven more
  // reach 11:20, which is past 11:15, so the retry goes out and is taken.
  Fail(*m, 3);
  EXPECT_EQ(LibraryCalls().size(), 1u);
  Fail(*m, 6);  // half an hour later
  EXPECT_EQ(LibraryCalls().size(), 1u);
  Fail(*m, 7);
  EXPECT_EQ(LibraryCalls().size(), 2u) << "an hour after the refused one";
  clock_.AdvanceSeconds(7200);
  Fail(*m, 1);
  EXPECT_EQ(LibraryCalls().size(), 2u) << "taken: not again";
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(MonitorTest, NoBackupForTheThresholdOpensAnIncidentWithTheLastError) {
  auto m = Monitor(Recorder());
  // The last success is at 10:05. The failure at 11:05 is only one failure, which is below the
  // count threshold.
  Succeed(*m);
  clock_.AdvanceSeconds(3600);
  m->BackupFailed(kDiskFull, clock_.Now());
  m->CheckAlerts();
  EXPECT_TRUE(texts_.empty());
  // Leaves the clock one second short of 26 hours after the last success.
  clock_.AdvanceSeconds(26 * 3600 - 3600 - 1);
  m->CheckAlerts();  // the hourly tick
  EXPECT_TRUE(texts_.empty()) << "one second short of the threshold";
  // This check falls exactly 27 hours after the success, so it texts. The text gives the hours
  // since that success together with the last failure's reason.
  clock_.AdvanceSeconds(3600 + 1);
  m->CheckAlerts();
  EXPECT_EQ(texts_, std::vector<std::string>{
                        "13900000000 自动备份提醒：门店12已有27小时没有成功备份，最近错误：磁盘已满。"});
}

TEST_F(MonitorTest, AnotherIncidentWithinADayOfTheLastAlertIsTextedWhenTheDayIsOver) {
  auto m = Monitor(Recorder());
  // Three failures text the alert at 10:15, and the success at 10:20 texts the recovery.
  Fail(*m, 3);  // alert texted at 10:15
  ASSERT_EQ(texts_.size(), 1u);
  Succeed(*m);
  ASSERT_EQ(texts_.size(), 2u) << "the recovery";
  // The new incident at 10:35 shows a balloon at once. Its text waits until a day has passed since
  // the 10:15 alert; the 10:20 recovery text does not start the wait.
  Fail(*m, 3);  // a new incident at 10:35
  EXPECT_EQ(texts_.size(), 2u);
  EXPECT_EQ(Balloons(), 3) << "the tray shows it at once";
  // At 10:14 the next day that day has not yet passed. At 10:16 it has, so the held alert goes
  // out.
  clock_.Set(At(2024, 3, 16, 10, 14));
  m->CheckAlerts();
  EXPECT_EQ(texts_.size(), 2u);
  clock_.Set(At(2024, 3, 16, 10, 16));
  m->CheckAlerts();
  ASSERT_EQ(texts_.size(), 3u);
  EXPECT_EQ(texts_[2], "13900000000 自动备份提醒：门店12的自动备份已连续3次失败，最近错误：磁盘已满。");
}

TEST_F(MonitorTest, WithoutAPhoneTheTrayStillShowsTheIncidentAndTheLastBackup) {
  // An empty phone turns off only the texts. Balloons and the tray tip still follow the incident.
  Config("Alert", "Phone", "");
  auto m = Monitor(Recorder());
  Succeed(*m);
  Fail(*m, 3);
  // 0.01 day is 864 seconds, so scheduling from 10:20 gives the 10:34:24 shown as the next backup.
  m->BackupScheduled(clock_.Now() + 0.01);
  EXPECT_TRUE(texts_.empty());
  EXPECT_EQ(Balloons(), 1);
  // The tip shows the last successful backup (10:05), not the later failed runs, and appends the
  // incident text while the incident is open. The tip after the recovery drops that text.
  EXPECT_EQ(ui_.tray_tip,
            "自动备份\n最近备份：2024/3/15 10:05:00\n下次备份：2024/3/15 10:34:24\n"
            "自动备份提醒：门店12的自动备份已连续3次失败，最近错误：磁盘已满。");
  EXPECT_TRUE(ui_.tray_warning) << "the last backup failed";
  Succeed(*m);
  EXPECT_EQ(Balloons(), 2) << "and its end";
  EXPECT_EQ(ui_.tray_tip, "自动备份\n最近备份：2024/3/15 10:25:00\n下次备份：2024/3/15 10:34:24");
  EXPECT_FALSE(ui_.tray_warning);
  EXPECT_TRUE(texts_.empty());
}

TEST_F(MonitorTest, AStateFileThatCannotBeWrittenDoesNotSilenceTheAlert) {
  // The state file lies in a folder that does not exist, so the monitor can keep its count only in
  // memory.
  auto m = std::make_unique<ServiceMonitor>(ui_, clock_, TConfigFile::GetInstance(),
                                            StateFile(db_.home().File("gone/state.json")),
                                            Recorder());
  // Three failures with a different reason text the alert. Five more are counted but not texted
  // again, which brings the in-memory count to 8.
  Fail(*m, 3, "Cannot write \"/var/lib/autobackup/state.json\": No space left on device");
  Fail(*m, 5);
  EXPECT_EQ(texts_.size(), 1u) << "texted once, remembered in memory";
  EXPECT_EQ(m->state().backup.consecutive_failures, 8);
}

TEST_F(MonitorTest, TheSupervisorHearsReadyStatusWatchdogFromProgressAndStopping) {
  RecordingManager manager;
  ShellServices services;
  services.monitor = std::shared_ptr<ServiceMonitor>(Monitor(Recorder()));
  services.monitor->SetServiceManager(&manager);
  bool hang = false;
  // Stands in for the real backup. Unless hang is set, it reports three progress steps, and it
  // then reports the result to the monitor itself. The manager log therefore shows where the
  // watchdog and status calls fall relative to each run.
  services.do_backup = [&](int32_t, const std::function<void(int, int)>& progress) {
    manager.calls.push_back("backup begins");
    if (!hang) {
      for (int i = 0; i < 3; ++i) progress(2, i);
    }
    BackupResult r;
    r.written = !hang;
    r.path = db_.home().File("2024-03-15_10-05.bak");
    r.error = "Lost connection to server during query";
    services.monitor->BackupEnded(r, clock_.Now());
    manager.calls.push_back("backup ends");
    return r.written;
  };
  TFormDiziUpdate w(ui_, clock_, TConfigFile::GetInstance(), services);
  ASSERT_TRUE(w.Startup());
  clock_.AdvanceSeconds(300);
  // With countdown at 1, the following tick runs a backup, as the "backup begins" entries in the
  // expected log show.
  w.countdown = 1;
  w.Timer1Timer();
  // The second run reports no progress and writes nothing. No WATCHDOG appears, and the status
  // keeps the last good backup while adding the failure reason.
  hang = true;
  w.countdown = 1;
  w.Timer1Timer();
  // With exitRequested set, the close query must allow closing and produce the final STOPPING.
  w.exitRequested = true;
  EXPECT_TRUE(w.FormCloseQuery());
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{
                "READY",
                "STATUS No backup yet; next 2024-03-15 10:05:00",
                "backup begins",
                "WATCHDOG",
                "WATCHDOG",
                "WATCHDOG",
                "backup ends",
                "STATUS Last backup 2024-03-15 10:05:00 (2024-03-15_10-05.bak); next 2024-03-15 10:10:00",
                "backup begins",
                "backup ends",  // a run without progress feeds nothing
                "STATUS Last backup 2024-03-15 10:05:00 (2024-03-15_10-05.bak); last run failed: "
                "Lost connection to server during query; next 2024-03-15 10:10:00",
                "STOPPING",
            }));
  // The state left behind has the service started at 10:00 and stopped at 10:05, after the single
  // five-minute advance. It has no next backup once the service has stopped, and a process id is
  // recorded.
  ServiceState s = StateFile::InHome().Read();
  EXPECT_EQ(s.service.started, At(2024, 3, 15, 10, 0));
  EXPECT_EQ(s.service.stopped, At(2024, 3, 15, 10, 5));
  EXPECT_EQ(s.backup.next_due, 0) << "no service, no next backup";
  EXPECT_GT(s.service.pid, 0);
}

TEST_F(MonitorTest, AStartUpThatCannotReachTheDatabaseIsKeptAsTheLastFailure) {
  // Port 1 leaves the database unreachable, so Startup fails before the service starts.
  Config("Database", "Port", "1");
  ShellServices services;
  services.monitor = std::shared_ptr<ServiceMonitor>(Monitor(Recorder()));
  TFormDiziUpdate w(ui_, clock_, TConfigFile::GetInstance(), services);
  // In service mode the failed start is stored as the last backup failure. It leaves
  // service.started at zero and makes AssessHealth report unhealthy.
  EXPECT_FALSE(w.Startup(TFormDiziUpdate::Mode::kService, false));
  ServiceState s = StateFile::InHome().Read();
  EXPECT_EQ(s.backup.failure_time, clock_.Now());
  EXPECT_EQ(s.backup.failure_reason, "No connection to the membership database");
  EXPECT_EQ(s.service.started, 0) << "it never started";
  EXPECT_FALSE(AssessHealth(s, AlertSettings{}, clock_.Now()).healthy());

  TFormDiziUpdate one_shot(ui_, clock_, TConfigFile::GetInstance(), services);
  // A minute later a one-shot start fails too, yet the stored failure time stays at the earlier
  // value. The one-shot path does not write this failure into the state.
  clock_.AdvanceSeconds(60);
  EXPECT_FALSE(one_shot.Startup(TFormDiziUpdate::Mode::kOneShot, false));
  EXPECT_EQ(StateFile::InHome().Read().backup.failure_time, s.backup.failure_time)
      << "a one-shot command records its own outcome";
}

TEST(OffsiteStateTest, ARoundsStatusKeepsWhatItDoesNotKnowAndEndsAFailureWhenCaughtUp) {
  const DateTime now = At(2024, 3, 16, 12);
  OffsiteState before;
  before.enabled = true;
  before.last_copied_file = "2024-03-15_10-00.bak";
  before.last_copied_time = At(2024, 3, 15, 10, 1);
  // OffsiteStateFrom merges the copier's status with the previous state. The last copy, which this
  // status lacks, is taken from before, and files_waiting is the number of waiting names.
  OffsiteStatus fresh;  // a new process whose copier has copied nothing yet
  fresh.enabled = true;
  fresh.waiting = {"2024-03-16_11-00.bak"};
  OffsiteState o = OffsiteStateFrom(fresh, before, now);
  EXPECT_EQ(o.last_copied_file, "2024-03-15_10-00.bak");
  EXPECT_EQ(o.last_copied_time, before.last_copied_time);
  EXPECT_EQ(o.files_waiting, 1);

  OffsiteStatus failed = fresh;
  failed.last_error = "Cannot list the off-site remote \"nas:b\": dial tcp: connection refused";
  failed.last_error_at = At(2024, 3, 16, 11, 30);
  // The error's time and text become the failure time and reason.
  o = OffsiteStateFrom(failed, o, now);
  EXPECT_EQ(o.failure_time, failed.last_error_at);
  EXPECT_EQ(o.failure_reason, failed.last_error);
  EXPECT_EQ(utf8(ShortOffsiteReason(o.failure_reason)), "无法连接异地存储");

  OffsiteStatus waiting_still = fresh;  // a good listing, the copy still to come
  // A status with no error but files still waiting keeps the old failure time. The failure ends
  // only once nothing is waiting.
  EXPECT_EQ(OffsiteStateFrom(waiting_still, o, now).failure_time, failed.last_error_at);
  OffsiteStatus caught_up;
  caught_up.enabled = true;
  caught_up.last_copied = "2024-03-16_11-00.bak";
  caught_up.last_copied_at = At(2024, 3, 16, 11, 45);
  caught_up.purged_uncopied = {"2024-03-01_10-00.bak"};
  caught_up.purged_uncopied_count = 3;
  // Catching up clears the failure and takes the new last copy. The purged count comes from
  // purged_uncopied_count (3), not from the one listed name.
  o = OffsiteStateFrom(caught_up, o, now);
  EXPECT_EQ(o.failure_time, 0);
  EXPECT_EQ(o.last_copied_file, "2024-03-16_11-00.bak");
  EXPECT_EQ(o.files_waiting, 0);
  EXPECT_EQ(o.purged_never_copied_count, 3);

  OffsiteStatus off;
  // A default status is disabled, and the merged state follows it even though the earlier state
  // was enabled.
  EXPECT_FALSE(OffsiteStateFrom(off, o, now).enabled);
}

// The off-site copies of the wiring, against real rclone over a local folder: the state follows
// their rounds, and a copy that falls behind is an incident of its own.
TEST_F(MonitorTest, AnOffsiteCopyFallingBehindIsTextedAndItsRecoveryToo) {
  OffsiteSettings settings;
  settings.rclone_config = db_.home().File("rclone.conf");
  settings.days = 30;
  auto set_remote = [&](const std::string& remote) {
    settings.remote = remote;
    settings.remote_text = gbk(remote);
  };
  set_remote(db_.home().File("remote"));
  CreateDirectories(db_.home().File("local"));
  // The copier reads the settings and the local folder through lambdas over the test's variables,
  // so set_remote below changes what later rounds use.
  auto copier = std::make_shared<OffsiteCopier>(
      [&] { return settings; }, [&] { return db_.home().File("local"); }, clock_,
      OffsiteCopier::Paths{db_.home().File("offsite.state"), db_.home().File("offsite.lock")});
  auto m = Monitor(Recorder());
  m->WatchOffsite(copier);
  // Requests a round and polls until it ends: at most 6000 polls, 10 ms apart. The i > 0 check
  // forces at least two polls before the loop may stop, and the final OffsitePolled lets the
  // monitor take in the finished round.
  auto round = [&] {
    copier->RequestRound();
    for (int i = 0; i < 6000; ++i) {
      copier->Poll();
      m->OffsitePolled();
      if (!copier->Busy() && i > 0) break;
      ::usleep(10000);
    }
    m->OffsitePolled();
  };
  db_.home().Write("local/2024-03-15_10-00.bak", "one");
  round();
  OffsiteState o = StateFile::InHome().Read().offsite;
  EXPECT_TRUE(o.enabled);
  EXPECT_EQ(o.last_copied_file, "2024-03-15_10-00.bak");
  EXPECT_EQ(o.last_copied_time, clock_.Now());
  EXPECT_EQ(o.files_waiting, 0);

  // The remote goes away; a day and more later a new backup waits.
  db_.home().Write("afile", "x");
  // The new remote lies under a plain file, so it cannot be reached.
  set_remote(db_.home().File("afile/remote"));
  // Together with Succeed's five minutes, this puts the round 27 hours after the first copy, which
  // is the figure the text reports.
  clock_.AdvanceSeconds(27 * 3600 - 300);
  Succeed(*m);  // the local backups go on
  db_.home().Write("local/2024-03-16_13-00.bak", "two");
  round();
  o = StateFile::InHome().Read().offsite;
  EXPECT_EQ(o.files_waiting, 2) << "another remote: both are still to go there";
  EXPECT_NE(o.failure_reason, "");
  ASSERT_EQ(texts_.size(), 1u);
  EXPECT_EQ(texts_[0].rfind("13900000000 自动备份提醒：门店12的异地备份已有27小时没有成功复制，最近错误：", 0), 0u)
      << texts_[0];

  set_remote(db_.home().File("remote"));
  // Moves past the first retry's minute, so this round tries the restored remote. It copies both
  // files, ends the failure and texts the recovery.
  clock_.AdvanceSeconds(120);  // past the first retry's minute
  round();
  o = StateFile::InHome().Read().offsite;
  EXPECT_EQ(o.files_waiting, 0);
  EXPECT_EQ(o.failure_time, 0);
  ASSERT_EQ(texts_.size(), 2u);
  EXPECT_EQ(texts_[1], "13900000000 自动备份提醒：门店12的异地备份已恢复正常。");
}

// The real wiring: DoBackup and the daily work on the test database record into state.json.
class WiringStateTest : public MonitorTest {
 protected:
  // Reads what the wiring wrote to the state file in the temporary home.
  ServiceState Stored() { return StateFile::InHome().Read(); }
};

TEST_F(WiringStateTest, AGoodBackupAndFailedOnesAreRecorded) {
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  // WireServices runs on the real clock, so the checks below test that times are set, not their
  // values.
  ShellServices s = WireServices(ui_, gateway, TConfigFile::GetInstance(), RealClock());
  Config("Database", "BackupPath", db_.home().File("backups"));
  ASSERT_TRUE(s.do_backup(2, [](int, int) {}));
  ServiceState state = Stored();
  ASSERT_NE(state.backup.last_success_time, 0);
  struct stat st;
  // The recorded file must exist in the configured folder, and its recorded size must match the
  // file on disk.
  ASSERT_EQ(::stat(state.backup.last_file.c_str(), &st), 0) << state.backup.last_file;
  EXPECT_EQ(DirName(state.backup.last_file), db_.home().File("backups/"));
  EXPECT_EQ(state.backup.last_bytes, static_cast<uint64_t>(st.st_size));
  EXPECT_GE(state.backup.last_seconds, 0);
  EXPECT_EQ(state.backup.consecutive_failures, 0);

  // The folder cannot be created: an error before the dump.
  db_.home().Write("afile", "x");
  // The backup folder would lie under a plain file, so creating it fails. do_backup throws, and
  // the failure is counted with that reason.
  Config("Database", "BackupPath", db_.home().File("afile/backups"));
  EXPECT_THROW(s.do_backup(2, [](int, int) {}), Exception);
  state = Stored();
  EXPECT_EQ(state.backup.consecutive_failures, 1);
  EXPECT_NE(state.backup.failure_reason.find("Cannot create folder"), std::string::npos)
      << state.backup.failure_reason;

  // The dump fails half-way (at its fourth progress report: the service's bar counts rows).
  Config("Database", "BackupPath", db_.home().File("backups"));
  int reports = 0;
  // The progress callback throws on its fourth report, which ends the dump. do_backup then returns
  // false rather than throwing. The thrown text becomes the failure reason, and the earlier
  // success stays recorded.
  EXPECT_FALSE(s.do_backup(2, [&](int, int) {
    if (++reports == 4) throw IoError("Cannot write \"x\": No space left on device");
  }));
  state = Stored();
  EXPECT_EQ(state.backup.consecutive_failures, 2);
  EXPECT_EQ(state.backup.failure_reason, "Cannot write \"x\": No space left on device");
  EXPECT_NE(state.backup.last_success_time, 0) << "the last good one is still known";
}

TEST_F(WiringStateTest, TheDailyWorkIsRecordedWithItsCountsAndItsError) {
  RegisterRuleStorers();
  // Turns birthday texts on and adds one member whose birthday falls today, thirty years back,
  // plus one inactive gold card from the fixture. The daily run should move one card and send one
  // birthday text through the library.
  db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsBirthday', 0, 'True'), "
           "('smsBirthday', 1, '0')");
  db_.Exec("INSERT INTO MemberInfo (id, realName, sex) VALUES (1, 'a', '')");
  db_.Exec("INSERT INTO MemberExInfo (id, telephone, birthday) VALUES "
           "(1, '13800000001', CURDATE() - INTERVAL 30 YEAR)");
  testing::InactiveGoldCard(db_, 10, 1);
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  ShellServices s = WireServices(ui_, gateway, TConfigFile::GetInstance(), RealClock());
  s.daily_work();
  DailyState d = Stored().daily;
  EXPECT_NE(d.time, 0);
  EXPECT_EQ(d.cards_moved, 1);
  EXPECT_EQ(d.birthday_texts, 1);
  EXPECT_EQ(d.insurance_texts, 0);
  EXPECT_EQ(d.maintenance_texts, 0);
  EXPECT_EQ(d.result, "ok");
  EXPECT_EQ(LibraryCalls().size(), 1u);

  // Replaces card type 1's regulation with XML that does not parse, so rule loading fails.
  // daily_work then throws, and the state records a failed result with that error and counts of
  // zero rather than the earlier run's counts.
  db_.Exec("UPDATE CardType SET regulation = '<Rules>' WHERE id = 1");
  EXPECT_THROW(s.daily_work(), Exception);
  d = Stored().daily;
  EXPECT_EQ(d.result, "failed");
  EXPECT_EQ(d.error, gbk("加载xml规则失败"));
  EXPECT_EQ(d.cards_moved, 0);
  EXPECT_EQ(d.birthday_texts, 0);
}

}  // namespace
}  // namespace ab
