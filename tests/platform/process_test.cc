/*
 * Checks that LaunchProcess drops the service manager's notify, watchdog and socket-activation
 * variables from a child's environment while passing the others on. It runs env with its output
 * sent to a log file and reads the log back.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace ab {
namespace {

TEST(ProcessTest, ALaunchedProgramDoesNotInheritTheServiceManagersVariables) {
  testing::TempDir dir;
  ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
  ::setenv("WATCHDOG_USEC", "300000000", 1);
  ::setenv("WATCHDOG_PID", "1", 1);
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("AB_PROCESS_TEST", "kept", 1);
  LaunchOptions options;
  options.argv = {"/usr/bin/env"};
  options.output_log = dir.File("env.log");
  pid_t pid = LaunchProcess(options);
  // The loop polls up to 100 times every 50 ms, about five seconds, for env to exit before its log
  // is read.
  for (int i = 0; i < 100 && ProcessAlive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "LISTEN_FDS"}) {
    ::unsetenv(name);
  }
  ::unsetenv("AB_PROCESS_TEST");
  std::string env = dir.Read("env.log");
  EXPECT_NE(env.find("AB_PROCESS_TEST=kept\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("NOTIFY_SOCKET"), std::string::npos) << env;
  EXPECT_EQ(env.find("WATCHDOG_"), std::string::npos) << env;
  EXPECT_EQ(env.find("LISTEN_FDS"), std::string::npos) << env;
}

}  // namespace
}  // namespace ab
