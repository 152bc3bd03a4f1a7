// Black-box tests of the service commands: the built binary against a fresh test database, with
// faketime pinning (and speeding up) the clock the binary reads.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/des_cipher.h"
#include "platform/text.h"
#include "support/card_types.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;

class ServiceCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.UseThroughRegistry();
    // The outbox gateway in the home.
    std::filesystem::create_symlink(AB_WINSMS_SO, db_.home().File("winsms.so"));
    Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsParam', 0, 'shop'), "
         "('smsParam', 1, 'pw')");
  }
  void TearDown() override {
    // A service left running by a failed assertion must not outlive the test.
    for (pid_t pid : spawned_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }
  void Exec(const std::string& sql) { db_.Exec(sql); }
  // `faketime` pins (and with " xN" speeds up) the clock the binary reads. The library is
  // preloaded directly rather than through the faketime wrapper, so that signals reach the
  // service itself.
  std::string Command(const std::string& args, const std::string& faketime = "") {
    std::string prefix =
        faketime.empty()
            ? ""
            : "env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 "
              "FAKETIME_NO_CACHE=1 FAKETIME=" + ShellQuote(faketime) + " ";
    return prefix + AB_AUTOBACKUP_BIN + std::string(" --home ") + ShellQuote(db_.home().path()) +
           " " + args;
  }
  std::vector<std::string> Files(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(db_.home().File(folder), ec)) {
      std::string n = e.path().filename();
      if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
        names.push_back(n);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts `command` in the background; returns its pid.
  pid_t Spawn(const std::string& command) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", ("exec " + command + " >" + db_.home().File("run.out") +
                                      " 2>" + db_.home().File("run.err"))
                                         .c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    spawned_.push_back(pid);
    return pid;
  }
  int WaitExit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
  }
  void WaitFor(const std::function<bool()>& condition, int seconds) {
    for (int i = 0; i < seconds * 10 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // A card type 1 whose inactive cards move down to card type 2, and one inactive card.
  void InactiveCard() {
    for (const char* sql : testing::kGoldMovesDownToSilverSql) Exec(sql);
    Exec("INSERT INTO MemberCard (id, serial, cardTypeId, memberId) VALUES (10, 'C10', 1, 1)");
  }
  void BirthdayMember(const std::string& birthday) {
    Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsBirthday', 0, 'True'), "
         "('smsBirthday', 1, '0')");
    db_.admin().Execute("INSERT INTO MemberInfo (id, realName, sex) VALUES (1, :p0, :p1)",
                        {gbk("张三"), gbk("女")});
    db_.admin().Execute(
        "INSERT INTO MemberExInfo (id, telephone, birthday) VALUES (1, '13800138000', :p0)",
        {birthday});
  }

  testing::TestDatabase db_;
  std::vector<pid_t> spawned_;
};

TEST_F(ServiceCliTest, DailyMovesInactiveCardsThenSendsTheReminders) {
  InactiveCard();
  BirthdayMember("1980-03-15");
  CommandResult r = RunCommand(Command("daily", "@2024-03-15 16:00:00"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(db_.Scalar("SELECT cardTypeId FROM MemberCard WHERE id=10"), "2");
  EXPECT_EQ(db_.Scalar("SELECT description FROM MemberCardLog WHERE type=45"), "silver");
  std::string outbox = db_.home().Read("sms-outbox/2024-03-15.jsonl");
  EXPECT_NE(outbox.find("\"text\":\"尊敬的张三 女士您好！及全体员工祝您生日快乐！\""), std::string::npos)
      << outbox;
}

TEST_F(ServiceCliTest, DailyEndsWithTheErrorOfABrokenRegulation) {
  Exec("INSERT INTO CardType (id, name, level, regulation) VALUES (1, 'x', 1, '<Rules>')");
  CommandResult r = RunCommand(Command("daily"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("加载xml规则失败"), std::string::npos) << r.err;
}

// 20,000 inactive cards; once the job's transaction has stored some of them, its session is
// killed from a second one. The server rolls the stored ones back, and nothing of the rest may
// be stored on a reopened connection.
TEST_F(ServiceCliTest, ADailyRunWhoseConnectionIsKilledExitsOneAndChangesNothing) {
  InactiveCard();
  Exec(
      "INSERT INTO MemberCard (id, serial, cardTypeId, memberId) "
      "SELECT 100 + seq, CONCAT('C', seq), 1, seq FROM mysql.seq_1_to_20000");
  pid_t pid = Spawn(Command("daily"));
  std::string victim;
  WaitFor(
      [&] {
        victim = db_.Scalar(
            "SELECT t.trx_mysql_thread_id FROM information_schema.INNODB_TRX t JOIN "
            "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id WHERE p.DB = '" +
            db_.name() + "' AND t.trx_rows_modified >= 200");
        return !victim.empty();
      },
      60);
  ASSERT_FALSE(victim.empty()) << "the job's transaction was never seen";
  Exec("KILL CONNECTION " + victim);
  int status = WaitExit(pid, 120);
  std::string err = db_.home().Read("run.err");
  EXPECT_EQ(status, 1) << err;
  EXPECT_NE(err.find("ERROR The transaction was rolled back"), std::string::npos) << err;
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId <> 1"), 0)
      << "cards were moved by a run that lost its transaction";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE type = 45"), 0);
}

TEST_F(ServiceCliTest, WithoutADatabaseDailyAndRunEndWithStatusOne) {
  Exec("DROP TABLE SysParam");  // the encoding flag cannot be read
  EXPECT_EQ(RunCommand(Command("daily")).status, 1);
  std::string cfg = db_.home().Read("Config.xml");
  db_.home().Write("Config.xml", cfg.replace(cfg.find("<Port>"), 6, "<Port>1</Port><Old>"));
  CommandResult r = RunCommand(Command("run"));
  EXPECT_EQ(r.status, 1) << r.err;
}

// Unattended (no terminal, as under systemd) with a password the server refuses: every command
// that needs the database says why in the log, with the server's own words as the standard
// client reports them; run shows the start-up connection failure and the policy answers Cancel.
TEST_F(ServiceCliTest, UnattendedWithoutADatabaseEveryCommandLogsTheServersReason) {
  db::ConnectionSettings server = testing::ServerSettings();
  CommandResult reference =
      RunCommand("mariadb --no-defaults --protocol=TCP -h " + ShellQuote(server.server) + " -P " +
                 std::to_string(server.port) + " -u " + ShellQuote(server.user) +
                 " -pnot-the-password -e 'SELECT 1'");
  size_t colon = reference.err.find("): ");
  ASSERT_NE(colon, std::string::npos) << reference.err;
  std::string reason = reference.err.substr(colon + 3);
  reason.erase(reason.find_last_not_of("\r\n ") + 1);
  ASSERT_NE(reason.find("Access denied"), std::string::npos) << reason;

  std::string cfg = db_.home().Read("Config.xml");
  size_t from = cfg.find("<Password>") + 10;
  cfg.replace(from, cfg.find("</Password>") - from,
              DES_EncryptHex("not-the-password", kCredentialKey));
  db_.home().Write("Config.xml", cfg);

  CommandResult run = RunCommand(Command("run"));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(
                "ERROR [数据库连接] 数据库连接失败，请检查数据库配置参数或数据服务器是否己启动！ "
                "信息为：" +
                reason + " "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[数据库连接] answered Cancel"), std::string::npos) << run.err;

  for (const char* command : {"daily", "backup"}) {
    CommandResult r = RunCommand(Command(command));
    EXPECT_NE(r.status, 0) << command;
    EXPECT_NE(r.err.find("No connection to the membership database: " + reason), std::string::npos)
        << command << ": " << r.err;
  }
}

TEST_F(ServiceCliTest, ASecondProcessInTheSameHomeGetsStatusFour) {
  pid_t first = Spawn(Command("run"));
  WaitFor([&] {
    try {
      return db_.home().Read("run.err").find("is running") != std::string::npos;
    } catch (...) {
      return false;
    }
  }, 20);
  for (const char* command : {"run", "daily", "backup"}) {
    CommandResult r = RunCommand(Command(command));
    EXPECT_EQ(r.status, 4) << command << ": " << r.err;
    EXPECT_NE(r.err.find("pid " + std::to_string(first)), std::string::npos) << r.err;
  }
  ::kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first, 20), 0) << db_.home().Read("run.err");
}

TEST_F(ServiceCliTest, TheServiceBacksUpOnScheduleAndDoesTheDailyWorkInTheScheduleHour) {
  InactiveCard();
  BirthdayMember("1980-03-15");
  Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('timer_schedule_time', 0, '11:00:00')");
  // Ten minutes of service time pass in a real second: the first reminder tick comes at
  // 10:30:01 (not the hour), the next an hour later, in the schedule hour; backups every five
  // minutes. The service's ticks take real time, so the later ticks drift by some minutes.
  pid_t pid = Spawn(Command("run", "@2024-03-15 10:30:00 x600"));
  WaitFor([&] { return db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE type=45") > 0; }, 30);
  WaitFor([&] { return Files("", ".bak").size() >= 10; }, 30);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(WaitExit(pid, 30), 0) << db_.home().Read("run.err");

  // The countdown counts ticks and stops while a backup runs, so each backup comes a little over
  // five minutes after the end of the one before.
  std::vector<std::string> backups = Files("", ".bak");
  ASSERT_GE(backups.size(), 10u);
  auto minute = [](const std::string& name) {
    return std::stoi(name.substr(11, 2)) * 60 + std::stoi(name.substr(14, 2));
  };
  EXPECT_EQ(backups[0].substr(0, 11), "2024-03-15_");
  EXPECT_GE(minute(backups[0]), 10 * 60 + 35) << backups[0];
  EXPECT_LE(minute(backups[0]), 10 * 60 + 45) << backups[0];
  for (size_t i = 1; i < backups.size(); ++i) {
    int gap = minute(backups[i]) - minute(backups[i - 1]);
    EXPECT_GE(gap, 5) << backups[i - 1] << " " << backups[i];
    EXPECT_LE(gap, 15) << backups[i - 1] << " " << backups[i];
  }
  EXPECT_EQ(db_.Scalar("SELECT HOUR(datetime) FROM MemberCardLog WHERE type=45"), "11");
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE type=45"), 1) << "once a day";
  std::string outbox = db_.home().Read("sms-outbox/2024-03-15.jsonl");
  EXPECT_EQ(std::count(outbox.begin(), outbox.end(), '\n'), 1) << outbox;
  EXPECT_NE(db_.home().Read("run.err").find("Stop requested: running the exit sequence"),
            std::string::npos);
}

TEST_F(ServiceCliTest, TheServiceDrillsItsNewestBackupOnScheduleAndKeepsTheResult) {
  Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('timer_schedule_time', 0, '11:00:00')");
  Exec("INSERT INTO CardType (name, price) VALUES ('gold', 1.5)");
  // Backups every 330 minutes, so that the drill meets the one made here.
  std::string config = db_.home().Read("Config.xml");
  config.insert(config.find("</SysConfig>"),
                "<AutoInterval><AutoInterval>20</AutoInterval></AutoInterval>"
                "<Verify><RestoreDrillDays>7</RestoreDrillDays></Verify>");
  db_.home().Write("Config.xml", config);
  CommandResult backup = RunCommand(Command("backup", "@2024-03-15 09:00:00"));
  ASSERT_EQ(backup.status, 0) << backup.err;
  // The last drill ran 6 days, 23 hours and 40 minutes before the service starts.
  db_.home().Write("last-drill.txt",
                   "time: 2024-03-08 09:50:00\nbackup: old.bak\nresult: passed\nsummary: -\n");

  // An hour of service time in thirty real seconds (faster, the client's connect timeout would
  // be too short for a loaded machine): the reminder timer's first tick (09:30:01) finds no
  // drill due; an hour later one is, outside the schedule hour.
  pid_t pid = Spawn(Command("run", "@2024-03-15 09:30:00 x120"));
  WaitFor([&] { return db_.home().Read("last-drill.txt").find("2024-03-15") != std::string::npos; },
          120);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(WaitExit(pid, 30), 0) << db_.home().Read("run.err");
  const std::string kept = db_.home().Read("last-drill.txt");
  EXPECT_EQ(kept.substr(0, 20), "time: 2024-03-15 10:") << kept;
  EXPECT_NE(kept.find("backup: " + db_.home().path() + "2024-03-15_09-00.bak\n"),
            std::string::npos)
      << kept;
  EXPECT_NE(kept.find("result: passed\nsummary: 16 tables match, 0 other objects created\n"),
            std::string::npos)
      << kept;
  const std::string log = db_.home().Read("run.err");
  EXPECT_NE(log.find("INFO Restore drill: 50 %"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO Restore drill of " + db_.home().path() +
                     "2024-03-15_09-00.bak: passed: 16 tables match"),
            std::string::npos)
      << log;
  const size_t named = log.find("the scratch database `");
  ASSERT_NE(named, std::string::npos) << log;
  const std::string scratch = log.substr(named + 22, log.find('`', named + 22) - named - 22);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                      scratch + "'"),
            0)
      << scratch;

  // The service's state has it for the status and the alerts.
  CommandResult status = RunCommand(Command("status", "@2024-03-15 12:00:00"));
  EXPECT_NE(status.out.find(": passed, " + db_.home().path() +
                            "2024-03-15_09-00.bak: 16 tables match"),
            std::string::npos)
      << status.out;

  // A restart does not drill again before seven days have passed.
  pid = Spawn(Command("run", "@2024-03-15 13:00:00 x120"));
  WaitFor([&] { return db_.home().Read("run.err").find("is running") != std::string::npos; }, 20);
  std::this_thread::sleep_for(std::chrono::seconds(8));
  ::kill(pid, SIGTERM);
  ASSERT_EQ(WaitExit(pid, 30), 0) << db_.home().Read("run.err");
  EXPECT_EQ(db_.home().Read("last-drill.txt"), kept);
  EXPECT_EQ(db_.home().Read("run.err").find("Restore drill"), std::string::npos);
}

}  // namespace
}  // namespace ab
