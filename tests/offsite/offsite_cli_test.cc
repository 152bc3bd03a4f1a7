// Black-box tests of the off-site copies: the built binary against a fresh test database, a
// local-folder remote, an encrypting crypt remote and an SFTP server started by the test.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "offsite_fixture.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

// Returns backup names in lexical order: 20 characters, ending in .bak. A missing folder sets ec
// and gives an empty list instead of throwing.
std::vector<std::string> Backups(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string n = e.path().filename();
    if (n.size() == 20 && n.substr(16) == ".bak") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class OffsiteCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.UseThroughRegistry();
    db_.Exec("INSERT INTO CardType (name, price) VALUES ('gold', 1)");
    // The binary itself sets the local backup folder and seven days of retention, so each test
    // starts from a working configuration.
    ASSERT_EQ(Run("settings --folder " + ShellQuote(Folder()) + " --days 7").status, 0);
  }
  void TearDown() override {
    // The service test puts its child in its own process group, so killing the negated pid stops
    // the whole group, rclone included. WNOHANG keeps teardown from blocking.
    for (pid_t pid : spawned_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }
  const TempDir& home() const { return db_.home(); }
  std::string Folder() const { return home().File("backups"); }
  // Builds a shell command line: an optional env prefix for variables such as PATH, then the built
  // binary with the quoted test home.
  std::string Command(const std::string& args, const std::string& env = "") const {
    return (env.empty() ? "" : "env " + env + " ") + std::string(AB_AUTOBACKUP_BIN) + " --home " +
           ShellQuote(home().path()) + " " + args;
  }
  CommandResult Run(const std::string& args, const std::string& env = "") const {
    return RunCommand(Command(args, env));
  }
  std::string Offsite(const std::string& key) const {
    // Reads Offsite/<key> from Config.xml as UTF-8. "(none)" tells a missing element apart from an
    // empty one.
    XmlDocument doc = XmlDocument::LoadFile(home().File("Config.xml"));
    XmlElement e = doc.DocumentElement().Child("Offsite").Child(key);
    return e ? utf8(e.Text()) : "(none)";
  }
  // One backup; returns the path printed.
  std::string Backup() {
    CommandResult r = Run("backup");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string path = r.out;
    // Only one trailing newline is stripped, so any second line still fails the check below.
    if (!path.empty() && path.back() == '\n') path.pop_back();
    EXPECT_EQ(path.find('\n'), std::string::npos) << "standard output is the path alone";
    return path;
  }

  testing::TestDatabase db_;
  std::vector<pid_t> spawned_;
};

TEST_F(OffsiteCliTest, BackupCopiesTheNewFileToAChineseFolderAndListShowsIt) {
  TempDir remote;
  // A non-ASCII folder name must survive the settings command, Config.xml and the call to rclone.
  const std::string target = remote.File("异地备份");
  ASSERT_EQ(Run("settings --offsite-remote " + ShellQuote(target)).status, 0);
  EXPECT_EQ(Offsite("Remote"), target);

  CommandResult r = Run("backup");
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output is the new backup's path plus one newline.
  std::string path = r.out.substr(0, r.out.size() - 1);
  EXPECT_NE(r.err.find("Copying the new backup to the off-site remote"), std::string::npos) << r.err;
  std::string name = BaseName(path);
  EXPECT_EQ(ReadFile(target + "/" + name), ReadFile(path)) << "in the folder ls shows";

  CommandResult list = Run("offsite list");
  ASSERT_EQ(list.status, 0) << list.err;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Each list line starts with the 20-character name and holds the size between one blank and two.
  // One backup gives exactly one line.
  EXPECT_EQ(list.out.substr(0, 20), name) << list.out;
  EXPECT_NE(list.out.find(" " + std::to_string(st.st_size) + "  "), std::string::npos) << list.out;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
}

TEST_F(OffsiteCliTest, WithoutRcloneTheBackupIsWrittenAndTheCopyIsAWarning) {
  TempDir remote;
  ASSERT_EQ(Run("settings --offsite-remote " + ShellQuote(remote.File("copies"))).status, 0);
  // With this PATH rclone cannot be found. The backup still exits 0, and only the copy fails, with
  // an install hint and a warning on standard error.
  CommandResult r = Run("backup", "PATH=/nonexistent");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string path = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(FileExists(path)) << r.out;
  EXPECT_NE(r.err.find("\"rclone\": program not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("install the Debian package rclone"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("WARNING The backup was written, but not copied off-site"), std::string::npos)
      << r.err;

  // Without rclone, sync itself exits 1. Once rclone is found again, sync sends the backup the
  // earlier run missed.
  CommandResult sync = Run("offsite sync", "PATH=/nonexistent");
  EXPECT_EQ(sync.status, 1);
  CommandResult again = Run("offsite sync");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(remote.File("copies/" + BaseName(path))), ReadFile(path));
}

TEST_F(OffsiteCliTest, SetupOfAnEncryptedFolderThenSyncSendsEveryBackupNotYetThere) {
  // This backup exists before the remote is set up, so the later sync has exactly one backup to
  // send.
  std::string first = Backup();
  std::this_thread::sleep_for(std::chrono::seconds(0));
  TempDir usb;
  // Sets up an encrypting layer over a local folder. Setup tests the remote, writes Remote as
  // offsite-crypt: and Days as 30, and leaves the folder empty.
  CommandResult setup = Run("offsite setup --type local --folder " + ShellQuote(usb.File("vault")) +
                            " --passphrase 'correct horse' --days 30");
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_NE(setup.err.find("test: the remote works"), std::string::npos) << setup.err;
  EXPECT_EQ(Offsite("Remote"), "offsite-crypt:");
  EXPECT_EQ(Offsite("Days"), "30");
  struct stat st;
  ASSERT_EQ(::stat(home().File("rclone.conf").c_str(), &st), 0);
  // rclone.conf is readable by its owner only and does not hold the passphrase in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(home().Read("rclone.conf").find("correct horse"), std::string::npos);
  EXPECT_TRUE(Backups(usb.File("vault")).empty());

  CommandResult sync = Run("offsite sync");
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.out, "1 backup(s) copied; the off-site remote is up to date\n");
  // A second sync finds the backup already there and copies nothing.
  EXPECT_EQ(Run("offsite sync").out, "0 backup(s) copied; the off-site remote is up to date\n");
  std::vector<std::string> on_disk;
  for (const auto& e : std::filesystem::directory_iterator(usb.File("vault"))) {
    on_disk.push_back(e.path().filename());
  }
  ASSERT_EQ(on_disk.size(), 1u);
  // The single file on disk does not end in .bak. offsite list still shows the plain name, so it
  // reads through the decrypting layer.
  EXPECT_EQ(on_disk[0].find(".bak"), std::string::npos) << "names are encrypted";
  EXPECT_NE(ReadFile(usb.File("vault/" + on_disk[0])).substr(0, 1), "\x78");
  CommandResult list = Run("offsite list");
  EXPECT_EQ(list.out.substr(0, 20), BaseName(first)) << list.out << list.err;
}

TEST_F(OffsiteCliTest, SetupOfAnSftpServerRecordsItsHostKeyAndTheCopiesArrive) {
  testing::SftpServer server;
  // --no-encrypt stores a plain remote named offsite with the server folder. The host key seen
  // during setup is written to offsite_known_hosts in the home.
  CommandResult setup =
      Run("offsite setup --no-encrypt --type sftp --host 127.0.0.1 --port " +
          std::to_string(server.port()) + " --user " + testing::CurrentUser() + " --key-file " +
          ShellQuote(server.key_file()) + " --folder " + ShellQuote(server.Folder("nas")));
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(Offsite("Remote"), "offsite:" + server.Folder("nas"));
  std::string known = home().Read("offsite_known_hosts");
  std::string host_key = ReadFile(server.known_hosts());
  // Compares 60 characters after the first blank of the server's known_hosts line, which skips the
  // host field.
  EXPECT_NE(known.find(host_key.substr(host_key.find(' ') + 1, 60)), std::string::npos) << known;
  // After setup, a plain backup reaches the server without any offsite command.
  std::string path = Backup();
  EXPECT_EQ(ReadFile(server.Folder("nas") + "/" + BaseName(path)), ReadFile(path));
}

TEST_F(OffsiteCliTest, ASetupWhoseTestFailsChangesNothingInConfigXml) {
  // Nothing listens on this port, so setup cannot read the host key and exits 1 without touching
  // Config.xml.
  int closed = testing::FreePort();
  CommandResult setup = Run("offsite setup --type sftp --host 127.0.0.1 --port " +
                            std::to_string(closed) + " --user x --password y");
  EXPECT_EQ(setup.status, 1) << setup.err;
  EXPECT_NE(setup.err.find("cannot read the SSH host key"), std::string::npos) << setup.err;
  EXPECT_EQ(Offsite("Remote"), "(none)");

  TempDir dir;
  dir.Write("file", "x");
  // A folder below a regular file cannot be created, so the setup test fails and Remote stays
  // unset.
  setup = Run("offsite setup --type local --folder " + ShellQuote(dir.File("file/sub")));
  EXPECT_EQ(setup.status, 1) << setup.err;
  EXPECT_NE(setup.err.find("does not work"), std::string::npos) << setup.err;
  EXPECT_EQ(Offsite("Remote"), "(none)");
}

TEST_F(OffsiteCliTest, HostileSettingsAreRefusedBeforeAnythingIsWritten) {
  std::string before = home().Read("Config.xml");
  // Each text is refused with usage status 2: remotes rclone would read as an option, an inline
  // backend or a backend with parameters, a relative path, zero days, and a bandwidth limit
  // starting with dashes. Config.xml must stay byte for byte the same.
  for (const char* args : {"--offsite-remote=--config=/tmp/x:y", "--offsite-remote :local:/tmp",
                           "--offsite-remote nas,type=local:/x", "--offsite-days 0",
                           "--offsite-bwlimit=--dry-run", "--offsite-remote relative"}) {
    CommandResult r = Run(std::string("settings ") + args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
  }
  EXPECT_EQ(home().Read("Config.xml"), before);
  // A named remote with a non-ASCII path and a timetable bandwidth limit are stored as given, and
  // the command prints the resulting settings.
  CommandResult ok = Run("settings --offsite-remote 'nas:店/备份' --offsite-bwlimit '08:00,512k 19:00,off'");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("Offsite/Remote: nas:店/备份\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("Offsite/Days: 7\n"), std::string::npos) << "the local Days: " << ok.out;
  EXPECT_EQ(Offsite("Remote"), "nas:店/备份");
  EXPECT_EQ(Offsite("BandwidthLimit"), "08:00,512k 19:00,off");
}

TEST_F(OffsiteCliTest, SyncAndListSayWhenOffsiteCopiesAreOff) {
  // With no remote set, sync and list exit 1, while an unknown subcommand is a usage error with
  // status 2.
  CommandResult sync = Run("offsite sync");
  EXPECT_EQ(sync.status, 1);
  EXPECT_NE(sync.err.find("Off-site copies are off"), std::string::npos) << sync.err;
  EXPECT_EQ(Run("offsite list").status, 1);
  EXPECT_EQ(Run("offsite bogus").status, 2);
}

// The terminal dialogue: Enter keeps what is shown in brackets.
TEST_F(OffsiteCliTest, SetupAsksOnATerminal) {
  TempDir usb;
  // The script runs the command on a pseudo-terminal. It waits up to 60 s for each prompt ending
  // in ": ", types the next answer plus a carriage return, and marks the answer in the transcript
  // as <<answer>>. It then reads until the terminal closes, prints the transcript and exits with
  // the command's status.
  const std::string script = R"PY(
import os, pty, sys, time
answers = sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.execv("/bin/sh", ["sh", "-c", sys.argv[1]])
out = b""
def read_until(marker, timeout=60):
    global out
    end = time.time() + timeout
    while marker not in out[-400:] and time.time() < end:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        out += chunk
    return marker in out[-400:]
for a in answers:
    if not read_until(b": "):
        break
    out += b"<<" + a.encode() + b">>"
    os.write(fd, a.encode() + b"\r")
    time.sleep(0.05)
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(out.decode("utf-8", "replace"))
sys.exit(os.WEXITSTATUS(status))
)PY";
  TempDir io;
  io.Write("drive.py", script);
  // The answers: type local, the folder, y for encryption, the passphrase twice, then two empty
  // answers that keep the bracketed defaults.
  CommandResult r = RunCommand("python3 " + ShellQuote(io.File("drive.py")) + " " +
                               ShellQuote(Command("offsite setup")) + " local " +
                               ShellQuote(usb.File("盘")) + " y 'pass phrase' 'pass phrase' '' ''");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Days to keep on the remote [7]"), std::string::npos) << r.out;
  // An echoed passphrase would appear followed by CR LF. The only copy in the transcript is the
  // <<...>> marker.
  EXPECT_EQ(r.out.find("pass phrase\r\n"), std::string::npos) << "the passphrase is not echoed";
  EXPECT_EQ(Offsite("Remote"), "offsite-crypt:");
  EXPECT_EQ(Offsite("Days"), "7");
  EXPECT_EQ(Offsite("BandwidthLimit"), "");
}

// The service: backups on schedule go off-site in the background; while the remote is away they
// wait with backoff, and when it is back they all arrive, oldest first. Two minutes of service
// time pass in a real second (the service's timeouts shrink with it, so not faster).
TEST_F(OffsiteCliTest, TheServiceCatchesUpOnEveryBackupWhenTheRemoteComesBack) {
  TempDir remote;
  const std::string target = remote.File("away/copies");
  // A regular file where the remote's parent folder should be makes every copy fail until the file
  // is removed.
  remote.Write("away", "a file where the remote's folder should be");
  ASSERT_EQ(Run("settings --offsite-remote " + ShellQuote(target)).status, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // exec replaces sh with env, and env runs the binary, so pid is the service itself and the
    // SIGTERM below reaches it directly.
    std::string cmd = "exec env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 "
                      "FAKETIME_NO_CACHE=1 FAKETIME='@2024-03-15 10:30:00 x120' " +
                      Command("run") + " >" + home().File("run.out") + " 2>" + home().File("run.err");
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  spawned_.push_back(pid);
  // Polls every 50 ms for up to seconds*20 tries, then checks once more so a condition met during
  // the last sleep still counts.
  auto wait_for = [](const std::function<bool()>& condition, int seconds) {
    for (int i = 0; i < seconds * 20 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  };
  // Three scheduled backups leave time for several failed copy attempts, whose log lines are
  // checked next.
  ASSERT_TRUE(wait_for([&] { return Backups(Folder()).size() >= 3; }, 60)) << home().Read("run.err");
  std::string err = home().Read("run.err");
  EXPECT_NE(err.find("Off-site copy of "), std::string::npos) << err;
  EXPECT_NE(err.find("not a directory"), std::string::npos) << "rclone's own error: " << err;
  EXPECT_NE(err.find("next attempt at"), std::string::npos) << err;

  ASSERT_EQ(::unlink(remote.File("away").c_str()), 0);  // the remote is back
  // These are the backups made while the remote was away. Every one must arrive, not only the ones
  // made later.
  const std::vector<std::string> waiting = Backups(Folder());
  ASSERT_TRUE(wait_for([&] {
    if (home().Read("run.err").find("reachable again") == std::string::npos) return false;
    for (const std::string& name : waiting) {
      if (!FileExists(target + "/" + name)) return false;
    }
    return true;
  }, 90)) << home().Read("run.err");
  ::kill(pid, SIGTERM);
  int status = 0;
  // The service must exit 0 on SIGTERM.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  err = home().Read("run.err");
  std::vector<std::string> order;
  // Gathers names from completed copy lines. 17 is the prefix length and 20 the length of a backup
  // name.
  for (size_t at = err.find("Off-site copy of "); at != std::string::npos;
       at = err.find("Off-site copy of ", at + 1)) {
    size_t eol = err.find('\n', at);
    if (err.substr(at, eol - at).find(" done") != std::string::npos) order.push_back(err.substr(at + 17, 20));
  }
  // Backup names sort in time order, so sorted means oldest first.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "oldest first: " << err;
  for (const std::string& name : waiting) {
    EXPECT_NE(std::find(order.begin(), order.end(), name), order.end()) << name << "\n" << err;
    EXPECT_EQ(ReadFile(target + "/" + name), ReadFile(Folder() + "/" + name)) << name;
  }
}

}  // namespace
}  // namespace ab
