// Child programs run with an argument vector, fed and read through pipes, watched without
// blocking, and stopped with everything they started.

#include "platform/subprocess.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

using testing::TempDir;

// Builds Options from only an argument vector and optional standard-input text, so every test runs
// with whatever defaults the other Options fields carry.
std::unique_ptr<Subprocess> Start(std::vector<std::string> argv, std::string input = "") {
  Subprocess::Options o;
  o.argv = std::move(argv);
  o.input = std::move(input);
  return Subprocess::Start(std::move(o));
}

// Waits in 50 ms slices at most 1000 times, about 50 seconds in all, so a child that hangs fails
// the assertion instead of blocking the whole suite.
void WaitEnd(Subprocess& p) {
  for (int i = 0; i < 1000 && !p.Wait(50); ++i) {
  }
  ASSERT_TRUE(p.finished());
}

TEST(SubprocessTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  // Each argument holds a space, a substitution, a leading dash or a command separator; getting
  // them back verbatim shows no shell split, expanded or ran them.
  auto p = Start({"printf", "%s|", "a b", "$(echo x)", "-n", "; rm -rf /"});
  WaitEnd(*p);
  EXPECT_EQ(p->exit_code(), 0);
  EXPECT_EQ(p->output(), "a b|$(echo x)|-n|; rm -rf /|");
}

TEST(SubprocessTest, FeedsStandardInputAndKeepsBothOutputsApart) {
  // One megabyte is more than a pipe usually buffers, so the input must be fed while the output is
  // read, or parent and child would block on each other.
  std::string big(1 << 20, 'x');
  auto p = Start({"sh", "-c", "wc -c; echo oops >&2; exit 3"}, big);
  WaitEnd(*p);
  EXPECT_EQ(p->exit_code(), 3);
  EXPECT_EQ(p->output(), std::to_string(big.size()) + "\n");
  EXPECT_EQ(p->error_output(), "oops\n");
}

TEST(SubprocessTest, AChildThatReadsNothingDoesNotEndThisProcess) {
  // The child exits without reading its four megabytes, so writes to its pipe fail; reaching the
  // expectation at all shows the failed write did not kill the test process.
  auto p = Start({"true"}, std::string(4 << 20, 'x'));
  WaitEnd(*p);
  EXPECT_EQ(p->exit_code(), 0) << "no SIGPIPE here: the test is still running";
}

TEST(SubprocessTest, AMissingProgramSaysNotFound) {
  try {
    Start({"autobackup-test-no-such-program"});
    FAIL() << "started";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("\"autobackup-test-no-such-program\": program not found"),
              std::string::npos)
        << e.what();
  }
}

TEST(SubprocessTest, PollNeverWaitsAndTerminateStopsTheWholeGroup) {
  TempDir dir;
  auto p = Start({"sh", "-c", "sleep 600 & echo $! > " + dir.File("grandchild") + "; wait"});
  while (!FileExists(dir.File("grandchild")) || dir.Read("grandchild").empty()) ::usleep(5000);
  pid_t grandchild = std::stoi(dir.Read("grandchild"));
  auto start = std::chrono::steady_clock::now();
  // A thousand calls must finish in well under half a second while the child still runs, so Poll
  // cannot be waiting on the child.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(p->Poll());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  p->Terminate(1000);
  EXPECT_TRUE(p->finished());
  EXPECT_TRUE(p->signaled());
  for (int i = 0; i < 200 && ProcessAlive(grandchild); ++i) ::usleep(5000);
  EXPECT_FALSE(ProcessAlive(grandchild)) << "the child's own child went with it";
}

TEST(SubprocessTest, FilesTheChildMakesAreItsOwnerOnly) {
  TempDir dir;
  auto p = Start({"touch", dir.File("made")});
  WaitEnd(*p);
  struct stat st;
  ASSERT_EQ(::stat(dir.File("made").c_str(), &st), 0);
  // touch asks for 0666, so seeing 0600 means the child ran with a creation mask that removes
  // every group and other bit.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace ab
