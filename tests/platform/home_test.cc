/*
 * Checks how the program finds its home folder. It covers the mapping from the executable's place,
 * the order of the --home option, AUTOBACKUP_HOME and the default, the single trailing slash
 * SetProgramDir keeps, and root taking on the identity of the home's owner.
 */
#include "platform/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace ab {
namespace {

TEST(HomeTest, AnInstalledProgramKeepsItsFilesInTheInstalledHome) {
  const struct {
    const char* executable;
    const char* home;
  } cases[] = {
      {"/usr/bin/autobackup", "/var/lib/autobackup"},
      {"/usr/local/bin/autobackup", "/var/lib/autobackup"},
      {"/usr/sbin/autobackup", "/var/lib/autobackup"},
      {"/bin/autobackup", "/var/lib/autobackup"},
      // The portable layout: program and files in one folder.
      {"/opt/shop/autobackup", "/opt/shop/"},
      {"/home/op/build/src/app/console/autobackup", "/home/op/build/src/app/console/"},
      {"/usr/bin/sub/autobackup", "/usr/bin/sub/"},
      {"/usr/lib/autobackup/autobackup", "/usr/lib/autobackup/"},
  };
  // Only an executable directly in one of these bin or sbin folders maps to /var/lib/autobackup,
  // without a slash. Anywhere else, even a subfolder of /usr/bin, the home is the executable's own
  // folder with its slash.
  for (const auto& c : cases) EXPECT_EQ(DefaultProgramDir(c.executable), c.home) << c.executable;
}

TEST(HomeTest, TheOptionThenTheEnvironmentThenTheDefaultNameTheHome) {
  // The variable is restored at the end so later tests see it unchanged, and an empty value falls
  // through to the default.
  const char* saved = std::getenv("AUTOBACKUP_HOME");
  std::string restore = saved != nullptr ? saved : "";
  ::setenv("AUTOBACKUP_HOME", "/env/home", 1);
  EXPECT_EQ(ResolveProgramDir("/option/home"), "/option/home");
  EXPECT_EQ(ProgramDirSource("/option/home"), "--home");
  EXPECT_EQ(ResolveProgramDir(""), "/env/home");
  EXPECT_EQ(ProgramDirSource(""), "$AUTOBACKUP_HOME");
  ::setenv("AUTOBACKUP_HOME", "", 1);
  EXPECT_EQ(ResolveProgramDir(""), DefaultProgramDir(ExecutablePath()));
  if (saved != nullptr) {
    ::setenv("AUTOBACKUP_HOME", restore.c_str(), 1);
  } else {
    ::unsetenv("AUTOBACKUP_HOME");
  }
}

TEST(HomeTest, AProgramDirectoryEndsInOneSlash) {
  SetProgramDir("/var/lib/autobackup");
  EXPECT_EQ(ProgramDir(), "/var/lib/autobackup/");
  SetProgramDir("/var/lib/autobackup/");
  EXPECT_EQ(ProgramDir(), "/var/lib/autobackup/");
}

// Root on a home of another user becomes that user; anyone else stays who they are.
TEST(HomeTest, RootWorksAsTheOwnerOfTheHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::TempDir home;
  // The home goes to a non-root uid and gid, and the child must end up with both in all four of
  // its ids.
  ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
  // The switch is tried in a forked child because it cannot be undone, and the parent still needs
  // root for the checks after it.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto name = RunAsOwnerOf(home.path());
    bool switched = name.has_value() && ::geteuid() == 65534 && ::getuid() == 65534 &&
                    ::getegid() == 65534 && ::getgid() == 65534;
    // And no way back to root.
    bool for_good = ::setuid(0) != 0;
    ::_exit(switched && for_good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  testing::TempDir own;  // root's own home: nothing changes
  // A home root owns, or one that does not exist, gives nullopt and leaves the process as root.
  EXPECT_EQ(RunAsOwnerOf(own.path()), std::nullopt);
  EXPECT_EQ(::geteuid(), 0u);
  EXPECT_EQ(RunAsOwnerOf(home.File("missing")), std::nullopt);
}

}  // namespace
}  // namespace ab
