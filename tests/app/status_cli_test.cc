// Black-box tests of the service's state, `status`, the alert texts and the messages to systemd:
// the built binary against a fresh test database, the real gateway library (its outbox), and a
// datagram socket standing in for systemd's NOTIFY_SOCKET. faketime pins or speeds up the clock
// the binary reads. state.json and `status --json` are read with the JSON library directly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config_file.h"
#include "platform/file.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using Json = nlohmann::json;
using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh test database and home. The helpers build the binary's command line,
// spawn it in the background, read state.json and the gateway's outbox, and act as systemd's end
// of the notify socket. Datagrams are stored with the steady-clock time they were taken, so a test
// can count pings inside a time window.
class StatusCliTest : public ::testing::Test {
 protected:
  // Linking the gateway library into the home is what makes texts show up as
  // sms-outbox/<date>.jsonl files there, which Outbox reads.
  void SetUp() override {
    db_.UseThroughRegistry();
    std::filesystem::create_symlink(AB_WINSMS_SO, db_.home().File("winsms.so"));
    db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsParam', 0, 'shop'), "
             "('smsParam', 1, 'pw')");
    // Backups go to a folder inside the home, the one PartialBackupExists scans. Tests that need a
    // different destination overwrite the key after SetUp.
    Config("Database", "BackupPath", db_.home().File("backups"));
  }
  // kill(-pid) signals the process group numbered by the pid, so a service left running by a
  // failed assertion does not outlive the test. WNOHANG keeps the teardown from blocking on it.
  void TearDown() override {
    for (pid_t pid : spawned_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
    // The fd stays -1 unless the test called BindNotifySocket.
    if (notify_fd_ >= 0) ::close(notify_fd_);
  }
  // Writes one key through the TConfigFile singleton and saves immediately, so the change is on
  // disk before the next command is started.
  void Config(const std::string& section, const std::string& key, const std::string& value) {
    TConfigFile& c = TConfigFile::GetInstance();
    c.SelectSection(section);
    c.WriteString(key, value);
    c.Save();
  }
  // The command line of the binary in the test's home; `faketime` pins (" xN": speeds up) its
  // clock. The library is preloaded directly, so that signals reach the service itself.
  std::string Command(const std::string& args, const std::string& faketime = "",
                      const std::string& env = "") {
    // The prefix always starts with env, so `env` can set variables or unset one with "-u
    // NOTIFY_SOCKET"; an empty `env` leaves just "env ".
    std::string prefix = "env " + env + " ";
    if (!faketime.empty()) {
      // NO_CACHE makes every clock read go through faketime, so " xN" speeding takes effect.
      prefix += "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 "
                "FAKETIME_NO_CACHE=1 FAKETIME=" + ShellQuote(faketime) + " ";
    }
    return prefix + AB_AUTOBACKUP_BIN + std::string(" --home ") + ShellQuote(db_.home().path()) +
           " " + args;
  }
  // Runs the command to completion and returns its exit status and captured output.
  CommandResult Run(const std::string& args, const std::string& faketime = "") {
    return RunCommand(Command(args, faketime));
  }
  // Throws if state.json is missing or cannot be parsed, which callers that poll must catch.
  Json State() { return Json::parse(db_.home().Read("state.json")); }
  // The texts of the gateway's outbox of `date` (yyyy-mm-dd), as "phone text".
  std::vector<std::string> Outbox(const std::string& date) {
    std::vector<std::string> out;
    std::string file = db_.home().File("sms-outbox/" + date + ".jsonl");
    // A missing file means no text was sent that day: the result is empty.
    if (!FileExists(file)) return out;
    std::string all = ReadFile(file);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t eol = all.find('\n', pos);
      Json line = Json::parse(all.substr(pos, eol - pos));
      out.push_back(line["phone"].get<std::string>() + " " + line["text"].get<std::string>());
      pos = eol + 1;
    }
    return out;
  }
  // Pids are remembered so that TearDown can kill whatever is still running.
  pid_t Spawn(const std::string& command) {
    pid_t pid = testing::SpawnCommand(command, db_.home().File("run.out"), db_.home().File("run.err"));
    spawned_.push_back(pid);
    return pid;
  }
  // Returns the exit status, which the tests compare with 0 after SIGTERM.
  int WaitExit(pid_t pid, int seconds) { return testing::WaitForExit(pid, seconds); }
  // Empty rather than an exception while run.err does not exist yet, so it can be used in failure
  // messages and before the service has started.
  std::string RunErr() {
    try {
      return db_.home().Read("run.err");
    } catch (...) {
      return "";
    }
  }

  // systemd's side of the notification protocol: a datagram socket in the home.
  std::string BindNotifySocket() {
    // The service is told this path through NOTIFY_SOCKET and sends its datagrams here.
    std::string path = db_.home().File("notify.sock");
    notify_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path instead of overflowing it. bind then fails, which
    // the EXPECT reports.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(notify_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    return path;
  }
  struct Message {
    std::string text;
    Clock::time_point at;
  };
  // Takes what has arrived on the socket, without waiting.
  void Receive() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(notify_fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) return;
      messages_.push_back({std::string(buf, static_cast<size_t>(n)), Clock::now()});
    }
  }
  // Receives until `done` holds or `seconds` pass; false on timeout.
  bool ReceiveUntil(const std::function<bool()>& done, double seconds) {
    // The fractional seconds are converted to whole milliseconds, for example 1.5 becomes 1500 ms.
    auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < end) {
      Receive();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // rfind(prefix, 0) == 0 is a prefix test. The window is inclusive at both ends.
  int Count(const std::string& prefix, Clock::time_point from, Clock::time_point to) {
    int n = 0;
    for (const Message& m : messages_) {
      if (m.text.rfind(prefix, 0) == 0 && m.at >= from && m.at <= to) ++n;
    }
    return n;
  }
  // Looks over every message received so far, at any time.
  bool Got(const std::string& prefix) {
    return Count(prefix, Clock::time_point::min(), Clock::time_point::max()) > 0;
  }
  // A *.bak.partial file shows that a dump is in progress; it is gone once the backup has been
  // written. The error_code makes a missing folder give false instead of throwing.
  bool PartialBackupExists() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(db_.home().File("backups"), ec)) {
      if (e.path().filename().string().find(".bak.partial") != std::string::npos) return true;
    }
    return false;
  }

  testing::TestDatabase db_;
  std::vector<pid_t> spawned_;
  int notify_fd_ = -1;
  std::vector<Message> messages_;
};

TEST_F(StatusCliTest, ABackupIsRecordedAndStatusTellsItsAgeUntilItIsTooOld) {
  // The folder name is written in GBK, and the path the binary prints and records comes back in
  // UTF-8.
  Config("Database", "BackupPath", gbk(db_.home().File("备份")));  // GBK in Config.xml
  CommandResult b = Run("backup", "@2024-03-15 10:05:00");
  ASSERT_EQ(b.status, 0) << b.err;
  // The backup prints its path followed by a newline, which is cut off here.
  std::string path = b.out.substr(0, b.out.size() - 1);
  EXPECT_EQ(path, db_.home().File("备份/2024-03-15_10-05.bak"));
  Json s = State();
  EXPECT_EQ(s["backup"]["last_success"]["file"], path);
  EXPECT_EQ(s["backup"]["last_success"]["bytes"].get<uint64_t>(), std::filesystem::file_size(path));
  EXPECT_EQ(s["backup"]["last_success"]["time"].get<std::string>().substr(0, 17), "2024-03-15T10:05:");
  EXPECT_EQ(s["backup"]["consecutive_failures"], 0);
  EXPECT_TRUE(s["backup"]["last_failure"]["time"].is_null());

  CommandResult st = Run("status", "@2024-03-15 12:00:30");
  EXPECT_EQ(st.status, 0) << st.out << st.err;
  EXPECT_NE(st.out.find(": healthy\n"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("Last backup:    2024-03-15 10:05:"), std::string::npos) << st.out;
  // 10:05 to 12:00:30 is 1 hour 55 minutes, plus at most the seconds of the backup's own minute.
  EXPECT_NE(st.out.find("1 hour 55 minutes ago"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find(path), std::string::npos) << st.out;

  CommandResult js = Run("status --json", "@2024-03-15 12:00:30");
  EXPECT_EQ(js.status, 0) << js.err;
  Json j = Json::parse(js.out);
  EXPECT_EQ(j["healthy"], true);
  // From 10:05:00 to 12:00:30 is 6930 s. The tolerance covers the seconds within 10:05 at which
  // the backup finished.
  EXPECT_NEAR(j["seconds_without_backup"].get<double>(), 6930, 30);
  EXPECT_EQ(j["state"]["backup"]["last_success"]["file"], path);
  EXPECT_EQ(j["alert"]["after_hours"], 26);

  // 26 hours later: behind.
  st = Run("status", "@2024-03-16 12:06:00");
  // 10:05 on the 15th to 12:06 on the 16th is 26 hours and a minute, past the 26-hour threshold
  // reported by status --json.
  EXPECT_EQ(st.status, 1) << st.out;
  EXPECT_NE(st.out.find("NOT HEALTHY"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("no successful backup for 26 hours"), std::string::npos) << st.out;
  Config("Alert", "AfterHours", "48");
  // With the threshold raised to 48 hours, the same age counts as healthy again.
  EXPECT_EQ(Run("status", "@2024-03-16 12:06:00").status, 0) << "the threshold is the owner's";
}

TEST_F(StatusCliTest, TheOffsiteCopyOfABackupIsRecordedAndShown) {
  Config("Offsite", "Remote", db_.home().File("remote"));
  CommandResult b = Run("backup", "@2024-03-15 10:05:00");
  ASSERT_EQ(b.status, 0) << b.err;
  Json o = State()["offsite"];
  EXPECT_EQ(o["enabled"], true);
  EXPECT_EQ(o["last_copied"]["file"], "2024-03-15_10-05.bak");
  // The remote folder got the file in the same run, so nothing is queued.
  EXPECT_EQ(o["files_waiting"], 0);
  ASSERT_TRUE(FileExists(db_.home().File("remote/2024-03-15_10-05.bak")));
  CommandResult st = Run("status", "@2024-03-15 10:06:00");
  EXPECT_EQ(st.status, 0) << st.out;
  EXPECT_NE(st.out.find("Off-site copy:  last copied 2024-03-15_10-05.bak at 2024-03-15 10:05:"),
            std::string::npos)
      << st.out;
  EXPECT_NE(st.out.find(", 0 waiting"), std::string::npos) << st.out;
}

TEST_F(StatusCliTest, WithoutAnyStateStatusSaysSoAndFails) {
  CommandResult st = Run("status");
  EXPECT_EQ(st.status, 1);
  EXPECT_NE(st.out.find("no state recorded yet"), std::string::npos) << st.out;
  CommandResult js = Run("status --json");
  EXPECT_EQ(js.status, 1);
  EXPECT_TRUE(Json::parse(js.out)["state"].is_null());
  // An unexpected argument to status gives exit status 2, a usage error distinct from "not
  // healthy".
  EXPECT_EQ(Run("status extra").status, 2);
}

TEST_F(StatusCliTest, AServiceThatCannotReachTheDatabaseLeavesTheReasonForStatus) {
  ASSERT_EQ(Run("backup", "@2024-03-15 10:05:00").status, 0);
  // The earlier backup leaves a state.json; the port change then makes every connection fail.
  Config("Database", "Port", "1");
  CommandResult r = Run("run", "@2024-03-15 10:30:00");
  EXPECT_EQ(r.status, 1) << r.err;
  Json s = State();
  EXPECT_EQ(s["backup"]["last_failure"]["reason"], "No connection to the membership database");
  EXPECT_EQ(s["backup"]["last_failure"]["time"].get<std::string>().substr(0, 16), "2024-03-15T10:30");
  // daily fails for the same reason and records its own "failed" result, separate from the
  // backup's.
  EXPECT_EQ(Run("daily", "@2024-03-15 10:31:00").status, 1);
  EXPECT_EQ(State()["daily"]["result"], "failed");
  CommandResult st = Run("status", "@2024-03-15 10:32:00");
  EXPECT_EQ(st.status, 1);
  EXPECT_NE(st.out.find("the last backup failed (1 in a row): No connection to the membership database"),
            std::string::npos)
      << st.out;
}

TEST_F(StatusCliTest, FailedBackupsAreRecordedTextedOnceAndTheirEndTooWithoutAFileLeft) {
  Config("BranchNumber", "BranchNumber", "12");
  Config("Alert", "Phone", "13900000000");
  // "afile" is a regular file, so no folder can be created under it and every backup exits 3.
  db_.home().Write("afile", "x");
  Config("Database", "BackupPath", db_.home().File("afile/backups"));
  const char* times[] = {"@2024-03-15 10:00:00", "@2024-03-15 10:05:00", "@2024-03-15 10:10:00",
                         "@2024-03-15 10:15:00"};
  for (const char* t : times) {
    CommandResult r = Run("backup", t);
    EXPECT_EQ(r.status, 3) << r.err;
  }
  Json s = State();
  EXPECT_EQ(s["backup"]["consecutive_failures"], 4);
  EXPECT_NE(s["backup"]["last_failure"]["reason"].get<std::string>().find("Cannot create folder"),
            std::string::npos);
  // Four failures yield one text: it is sent at the third failure (10:10), which matches the
  // "texted 10:10" line below; the fourth sends nothing.
  EXPECT_EQ(Outbox("2024-03-15"),
            std::vector<std::string>{
                "13900000000 自动备份提醒：门店12的自动备份已连续3次失败，最近错误：无法创建备份目录。"});
  CommandResult st = Run("status", "@2024-03-15 10:16:00");
  EXPECT_EQ(st.status, 1);
  EXPECT_NE(st.out.find("the last backup failed (4 in a row)"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("texted 2024-03-15 10:10:"), std::string::npos) << st.out;

  // Restoring a usable path: the first success after the failures sends a recovery text, and later
  // successes send none.
  Config("Database", "BackupPath", db_.home().File("backups"));
  CommandResult ok = Run("backup", "@2024-03-15 10:20:00");
  ASSERT_EQ(ok.status, 0) << ok.err;
  std::vector<std::string> texts = Outbox("2024-03-15");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "13900000000 自动备份提醒：门店12的自动备份已恢复正常，最近一次成功备份：3月15日 10:20。");
  EXPECT_EQ(Run("status", "@2024-03-15 10:21:00").status, 0);
  EXPECT_EQ(Run("backup", "@2024-03-15 10:25:00").status, 0);
  EXPECT_EQ(Outbox("2024-03-15").size(), 2u) << "nothing more to say";
}

TEST_F(StatusCliTest, TheDailyWorkIsRecordedWithItsCounts) {
  db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsBirthday', 0, 'True'), "
           "('smsBirthday', 1, '0')");
  db_.admin().Execute("INSERT INTO MemberInfo (id, realName, sex) VALUES (1, :p0, '')", {gbk("张三")});
  db_.Exec("INSERT INTO MemberExInfo (id, telephone, birthday) VALUES (1, '13800138000', '1980-03-15')");
  CommandResult r = Run("daily", "@2024-03-15 16:00:00");
  ASSERT_EQ(r.status, 0) << r.err;
  Json d = State()["daily"];
  EXPECT_EQ(d["time"].get<std::string>().substr(0, 13), "2024-03-15T16");
  // The member exists only for the birthday text; no inactive cards are set up, so none move.
  EXPECT_EQ(d["cards_moved"], 0);
  EXPECT_EQ(d["texts"], Json({{"birthday", 1}, {"insurance", 0}, {"maintenance", 0}}));
  EXPECT_EQ(d["result"], "ok");

  // An unparsable regulation makes the next daily run fail, and its error text is kept in the
  // state.
  db_.Exec("INSERT INTO CardType (id, name, level, regulation) VALUES (1, 'x', 1, '<Rules>')");
  EXPECT_EQ(Run("daily", "@2024-03-16 16:00:00").status, 1);
  d = State()["daily"];
  EXPECT_EQ(d["result"], "failed");
  EXPECT_EQ(d["error"], "加载xml规则失败");
  CommandResult st = Run("status", "@2024-03-16 16:01:00");
  EXPECT_EQ(st.status, 1);
  EXPECT_NE(st.out.find("failed: 加载xml规则失败"), std::string::npos) << st.out;
}

TEST_F(StatusCliTest, UnattendedFailingBackupsTextTheOwnerOnceWhileStatusReadsAlong) {
  Config("Alert", "Phone", "13900000000");
  db_.home().Write("afile", "x");
  Config("Database", "BackupPath", db_.home().File("afile/backups"));
  // Five minutes of service time in half a second: a failed backup every half second.
  pid_t pid = Spawn(Command("run", "@2024-03-15 10:00:00 x600"));
  // Returns 0 while state.json is missing or being rewritten, instead of letting the parse error
  // end the test.
  auto failures = [&] {
    try {
      return State()["backup"]["consecutive_failures"].get<int>();
    } catch (...) {
      return 0;
    }
  };
  // Polls for up to 30 real seconds.
  for (int i = 0; i < 300 && failures() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(failures(), 5) << RunErr();
  CommandResult st = Run("status");
  // status exits 1 here because of the failures: it still reads the state while run holds the
  // home, whereas other commands get status 4 in that case.
  EXPECT_EQ(st.status, 1) << "read while run holds the home: " << st.err;
  EXPECT_NE(st.out.find("running since 2024-03-15 10:00:"), std::string::npos) << st.out;
  EXPECT_NE(st.out.find("(pid " + std::to_string(pid) + ")"), std::string::npos) << st.out;
  ::kill(pid, SIGTERM);
  ASSERT_EQ(WaitExit(pid, 30), 0) << RunErr();
  std::vector<std::string> texts = Outbox("2024-03-15");
  ASSERT_EQ(texts.size(), 1u) << RunErr();
  EXPECT_EQ(texts[0], "13900000000 自动备份提醒：本店的自动备份已连续3次失败，最近错误：无法创建备份目录。");
  EXPECT_NE(RunErr().find("Alert: 自动备份提醒"), std::string::npos) << "the balloon's log line";
  // A stopped service leaves no next due time in its state.
  EXPECT_TRUE(State()["backup"]["next_due"].is_null()) << "stopped";
}

TEST_F(StatusCliTest, SystemdHearsReadyStatusWatchdogFedByTheBackupNotByAHungOneAndStopping) {
  // A table of some MiB, so that its dump reports progress a number of times.
  db_.Exec("CREATE TABLE zz_big (id INT PRIMARY KEY, t TEXT) ENGINE=InnoDB");
  // 20,000 rows of 30 repeated MD5 strings each.
  db_.Exec("INSERT INTO zz_big SELECT seq, REPEAT(MD5(seq), 30) FROM seq_1_to_20000");
  std::string socket = BindNotifySocket();
  // The backup will hang on this lock until the test lets it go.
  db_.Exec("LOCK TABLES zz_big WRITE");
  // Each second of service time is 10 ms: the first backup comes after 3 s; the watchdog period
  // of 2 s of service time allows a ping every 5 ms.
  pid_t pid = Spawn(Command("run", "@2024-03-15 10:00:00 x100",
                            "NOTIFY_SOCKET=" + ShellQuote(socket) + " WATCHDOG_USEC=2000000"));
  // READY=1 must be the very first datagram, before any STATUS or WATCHDOG.
  ASSERT_TRUE(ReceiveUntil([&] { return Got("READY=1"); }, 30)) << RunErr();
  EXPECT_EQ(messages_.front().text, "READY=1");
  ASSERT_TRUE(ReceiveUntil([&] { return Got("STATUS=No backup yet; next 2024-03-15 10:05:"); }, 5));
  ASSERT_TRUE(ReceiveUntil([&] { return Got("WATCHDOG=1"); }, 5)) << "the idle loop feeds it";

  // The partial file shows that the dump has started and is now blocked by the write lock.
  ASSERT_TRUE(ReceiveUntil([&] { return PartialBackupExists(); }, 30)) << RunErr();
  Clock::time_point hung = Clock::now();
  // Only collects messages for 1.5 s; the condition never holds.
  ReceiveUntil([] { return false; }, 1.5);
  EXPECT_TRUE(PartialBackupExists()) << "still waiting for the lock";
  // The first 200 ms after the hang is seen are left out, so pings already on their way do not
  // count.
  EXPECT_EQ(Count("WATCHDOG=1", hung + std::chrono::milliseconds(200), Clock::now()), 0)
      << "a backup that hangs must starve the watchdog";

  Clock::time_point released = Clock::now();
  db_.Exec("UNLOCK TABLES");
  ASSERT_TRUE(ReceiveUntil([&] { return !PartialBackupExists(); }, 30)) << RunErr();
  Clock::time_point written = Clock::now();
  // Between unlocking and the file being finished, the dump's progress reports must have fed the
  // watchdog at least twice.
  EXPECT_GE(Count("WATCHDOG=1", released, written), 2) << "its progress feeds it while it runs";
  ASSERT_TRUE(ReceiveUntil([&] { return Got("STATUS=Last backup 2024-03-15 10:0"); }, 5));

  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30), 0) << RunErr();
  // Takes whatever arrived between the last poll and the exit.
  Receive();
  EXPECT_EQ(messages_.back().text, "STOPPING=1");
  // Every datagram must be one of the four kinds the protocol uses here.
  for (const Message& m : messages_) {
    EXPECT_TRUE(m.text == "READY=1" || m.text == "WATCHDOG=1" || m.text == "STOPPING=1" ||
                m.text.rfind("STATUS=", 0) == 0)
        << m.text;
  }
}

TEST_F(StatusCliTest, WithoutNotifySocketTheServiceRunsAsBefore) {
  // "-u NOTIFY_SOCKET" makes env remove the variable, so the service runs with no socket to talk
  // to.
  pid_t pid = Spawn(Command("run", "@2024-03-15 10:00:00 x600", "-u NOTIFY_SOCKET"));
  // A state.json file shows that the service got as far as recording state; the wait gives up
  // after 30 s.
  for (int i = 0; i < 300 && !FileExists(db_.home().File("state.json")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30), 0) << RunErr();
  // Running without a notify socket must not be logged as an error.
  EXPECT_EQ(RunErr().find("ERROR"), std::string::npos) << RunErr();
}

}  // namespace
}  // namespace ab
