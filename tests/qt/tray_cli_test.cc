// Black-box tests of the built tray program (Qt's offscreen platform) against a fresh test
// database: a second start in the same home brings the running tray forward and ends with 0; with
// the console service holding the home, the tray says so in Chinese.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;

class TrayCliTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.UseThroughRegistry(); }
  void TearDown() override {
    for (pid_t pid : spawned_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }
  std::string Tray() const {
    return "env QT_QPA_PLATFORM=offscreen " + std::string(AB_TRAY_BIN) + " --home " +
           ShellQuote(db_.home().path()) + " --no-autostart";
  }
  std::string Console(const std::string& args) const {
    return std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(db_.home().path()) + " " +
           args;
  }
  // Starts `command` in the background with its standard error in `<home>/<name>.err`.
  pid_t Spawn(const std::string& command, const std::string& name) {
    pid_t pid = testing::SpawnCommand(command, db_.home().File(name + ".out"),
                                      db_.home().File(name + ".err"));
    spawned_.push_back(pid);
    return pid;
  }
  std::string Err(const std::string& name) const {
    std::string path = db_.home().File(name + ".err");
    return FileExists(path) ? ReadFile(path) : "";
  }
  // Waits up to `seconds` until `<name>.err` holds `text`.
  bool WaitForLog(const std::string& name, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (Err(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  testing::TestDatabase db_;
  std::vector<pid_t> spawned_;
};

TEST_F(TrayCliTest, ASecondStartBringsTheRunningTrayForward) {
  pid_t first = Spawn(Tray(), "first");
  ASSERT_TRUE(WaitForLog("first", "AutoBackup is running in", 20)) << Err("first");

  CommandResult second = RunCommand("timeout 20 " + Tray());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("brought forward"), std::string::npos) << second.err;
  EXPECT_TRUE(WaitForLog("first", "started again in this home", 5)) << Err("first");

  // A tray that died leaves its socket behind: the next one takes the socket over.
  ::kill(-first, SIGKILL);
  EXPECT_EQ(testing::WaitForExit(first, 10), -1);
  pid_t third = Spawn(Tray(), "third");
  ASSERT_TRUE(WaitForLog("third", "AutoBackup is running in", 20)) << Err("third");
  CommandResult fourth = RunCommand("timeout 20 " + Tray());
  EXPECT_EQ(fourth.status, 0) << fourth.err;
  EXPECT_TRUE(WaitForLog("third", "started again in this home", 5)) << Err("third");

  ::kill(third, SIGTERM);
  EXPECT_EQ(testing::WaitForExit(third, 20), 0) << "a stop signal is a confirmed Exit: "
                                                << Err("third");
}

TEST_F(TrayCliTest, WithTheConsoleServiceInTheHomeTheTraySaysSoInChinese) {
  pid_t service = Spawn(Console("run"), "service");
  ASSERT_TRUE(WaitForLog("service", "AutoBackup is running", 20)) << Err("service");
  // The tray's box waits for an answer nobody gives here: its text is in the log.
  pid_t tray = Spawn(Tray(), "tray");
  EXPECT_TRUE(WaitForLog("tray",
                         "自动备份服务已经在后台运行（进程号 " + std::to_string(service) +
                             "），本目录的备份由它完成",
                         20))
      << Err("tray");
  ::kill(-tray, SIGKILL);
  ::kill(service, SIGTERM);
  EXPECT_EQ(testing::WaitForExit(service, 20), 0) << Err("service");
}

}  // namespace
}  // namespace ab
