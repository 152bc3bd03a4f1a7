// The off-site copier against real rclone: a local-folder remote, a crypt remote over a local
// folder and an SFTP server started by the test. The clock is the test's: backoff and timeouts
// are reached by moving it, never by sleeping; the test only waits for rclone to end.

#include "offsite/offsite_copier.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "offsite/rclone_setup.h"
#include "offsite_fixture.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/home_lock.h"
#include "platform/process.h"
#include "platform/log.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::SftpServer;
using testing::ShellQuote;
using testing::TempDir;

// A DateTime at a whole minute, with zero seconds and milliseconds.
DateTime At(int year, int month, int day, int hour, int minute) {
  return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

// The same seed always gives the same n bytes, taken from the low byte of each draw, so copies can
// be compared byte for byte.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Returns the names ls -A prints, hidden ones included, one per line. An empty folder gives an
// empty set.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  CommandResult r = RunCommand("ls -A " + ShellQuote(folder));
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    names.insert(r.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

class CopierTest : public ::testing::Test {
 protected:
  // Each test starts with an empty local folder, a plain local path as remote, seven days kept and
  // a sink that gathers every log line into log_.
  void SetUp() override {
    CreateDirectories(Local());
    settings_.rclone_config = dir_.File("rclone.conf");
    SetRemote(dir_.File("remote"));
    settings_.days = 7;
    SetLogSink([this](const std::string& line) { log_.push_back(line); });
  }
  // The sink's lambda captures this, so it is cleared before the fixture goes away.
  void TearDown() override { SetLogSink({}); }

  std::string Local() const { return dir_.File("local"); }
  // Keeps remote and its GBK form remote_text in step, so tests change the remote only through
  // here.
  void SetRemote(const std::string& remote) {
    settings_.remote = remote;
    settings_.remote_text = gbk(remote);
  }
  std::unique_ptr<OffsiteCopier> MakeCopier() {
    // Settings and the local folder are read through callbacks, so changes to settings_ reach a
    // copier already built. State and lock are files in dir_, so a new copier sees what an earlier
    // one recorded.
    return std::make_unique<OffsiteCopier>(
        [this] { return settings_; }, [this] { return Local(); }, clock_,
        OffsiteCopier::Paths{dir_.File("offsite.state"), dir_.File("offsite.lock")});
  }
  // A backup file in the local folder.
  std::string Backup(const std::string& name, const std::string& content) {
    dir_.Write("local/" + name, content);
    return content;
  }
  // Polls until the round is over. rclone is a real process: this waits for it to end, and
  // never moves the clock.
  static void Settle(OffsiteCopier& copier) {
    // At most 6000 polls 10 ms apart, about a minute. Poll moves the round on, and the sleep
    // happens only while the round is still busy.
    for (int i = 0; i < 6000 && copier.Busy(); ++i) {
      copier.Poll();
      if (copier.Busy()) ::usleep(10000);
    }
    ASSERT_FALSE(copier.Busy()) << "the round did not end within a minute";
  }
  // The backups the log reports as copied, in order.
  std::vector<std::string> Copied() const {
    std::vector<std::string> names;
    for (const std::string& line : log_) {
      size_t at = line.find("Off-site copy of ");
      if (at != std::string::npos && line.find(" done") != std::string::npos) {
        names.push_back(line.substr(at + 17, 20));
      }
    }
    return names;
  }
  std::string LogText() const {
    std::string all;
    for (const std::string& l : log_) all += l + "\n";
    return all;
  }

  TempDir dir_;
  FakeClock clock_{At(2024, 3, 15, 10, 0)};
  OffsiteSettings settings_;
  std::vector<std::string> log_;
};

TEST_F(CopierTest, CopiesEveryBackupOldestFirstAndTheCopiesAreIdentical) {
  // Names are written out of time order and sizes range from 70000 bytes down to 1. notes.txt is
  // not a backup and must not be copied.
  std::string a = Backup("2024-03-15_09-05.bak", RandomBytes(70000, 1));
  std::string b = Backup("2024-03-14_23-55.bak", RandomBytes(5, 2));
  std::string c = Backup("2024-03-15_10-00.bak", RandomBytes(1, 3));
  dir_.Write("local/notes.txt", "not a backup");
  auto copier = MakeCopier();
  // RequestRound only asks for a round. The following Poll starts rclone and returns while rclone
  // runs.
  copier->RequestRound();
  copier->Poll();
  EXPECT_TRUE(copier->Busy()) << "the round runs in the background";
  Settle(*copier);

  // Copies go in name order, which is the time order of the names, not the order the files were
  // written.
  EXPECT_EQ(Copied(), (std::vector<std::string>{"2024-03-14_23-55.bak", "2024-03-15_09-05.bak",
                                                "2024-03-15_10-00.bak"}))
      << LogText();
  EXPECT_EQ(dir_.Read("remote/2024-03-15_09-05.bak"), a);
  EXPECT_EQ(dir_.Read("remote/2024-03-14_23-55.bak"), b);
  EXPECT_EQ(dir_.Read("remote/2024-03-15_10-00.bak"), c);
  EXPECT_FALSE(FileExists(dir_.File("remote/notes.txt")));
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("remote/2024-03-15_09-05.bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the copy holds personal data: no access for others";
  OffsiteStatus s = copier->Status();
  // After a full round the status names the newest backup and nothing waits.
  EXPECT_EQ(s.last_copied, "2024-03-15_10-00.bak");
  EXPECT_TRUE(s.waiting.empty());
  EXPECT_EQ(s.failures, 0);

  log_.clear();
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  EXPECT_TRUE(Copied().empty()) << "nothing is sent twice: " << LogText();
}

TEST_F(CopierTest, APartlyWrittenCopyOnTheRemoteIsSentAgain) {
  std::string a = Backup("2024-03-15_09-05.bak", RandomBytes(4096, 4));
  CreateDirectories(dir_.File("remote"));
  // The remote holds only the first 1000 of 4096 bytes, and the copier counts the backup as
  // waiting even before any round.
  dir_.Write("remote/2024-03-15_09-05.bak", a.substr(0, 1000));
  auto copier = MakeCopier();
  EXPECT_EQ(copier->Status().waiting, std::vector<std::string>{"2024-03-15_09-05.bak"});
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  EXPECT_EQ(dir_.Read("remote/2024-03-15_09-05.bak"), a);
}

TEST_F(CopierTest, TheRemoteRetentionFollowsTheLocalPurgesNameRuleAndKeepsTheNewest) {
  struct Case {
    std::vector<std::string> remote;
    std::set<std::string> kept;
  } cases[] = {
      // 15 March, two days: 13 March and earlier go, judged by the date characters and the
      // extension only.
      {{"2024-03-13_10-00.bak", "2024-03-14_10-00.BAK", "notes.txt", "2024-03-1x_10-00.bak",
        "2024-03-01_backup-copy.bak", "2024-03-15_09-05.bak"},
       {"2024-03-14_10-00.BAK", "notes.txt", "2024-03-1x_10-00.bak", "2024-03-15_09-05.bak"}},
      // Only old backups there: the newest one stays.
      {{"2024-03-01_10-00.bak", "2024-03-02_10-00.bak", "2024-03-02_09-00.bak"},
       {"2024-03-02_10-00.bak"}},
  };
  // With two days kept and the clock on the 15th, names dated the 13th or earlier go. A name whose
  // date part does not parse, or that does not end in .bak, stays whatever follows the date.
  settings_.days = 2;
  for (const Case& c : cases) {
    TempDir remote;
    SetRemote(remote.path() + "store");
    CreateDirectories(remote.File("store"));
    for (const std::string& name : c.remote) remote.Write("store/" + name, "x");
    // The local folder is empty, so the round only prunes the remote, and pruning must not count
    // as a failure.
    auto copier = MakeCopier();
    copier->RequestRound();
    copier->Poll();
    Settle(*copier);
    EXPECT_EQ(Entries(remote.File("store")), c.kept) << LogText();
    EXPECT_EQ(copier->Status().failures, 0) << LogText();
  }
}

TEST_F(CopierTest, CopiesOverSftpArriveIdenticalByHash) {
  SftpServer server;
  // RcloneSection writes an rclone.conf section named nas for this server, so the remote is nas:
  // plus the server folder.
  dir_.Write("rclone.conf", server.RcloneSection("nas"));
  SetRemote("nas:" + server.Folder("store"));
  Backup("2024-03-15_09-05.bak", RandomBytes(300000, 5));
  auto copier = MakeCopier();
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  ASSERT_EQ(copier->Status().failures, 0) << LogText();
  CommandResult local = RunCommand("sha256sum < " + ShellQuote(Local() + "/2024-03-15_09-05.bak"));
  CommandResult remote =
      RunCommand("sha256sum < " + ShellQuote(server.Folder("store") + "/2024-03-15_09-05.bak"));
  ASSERT_EQ(remote.status, 0) << remote.err;
  EXPECT_EQ(local.out, remote.out);
  // ListRemote reports the remote's backups with their byte sizes.
  std::vector<RemoteEntry> listed = copier->ListRemote();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "2024-03-15_09-05.bak");
  EXPECT_EQ(listed[0].size, 300000);
}

TEST_F(CopierTest, WhileTheServerIsDownBackupsWaitWithBackoffThenAllArriveInOrder) {
  SftpServer server;
  dir_.Write("rclone.conf", server.RcloneSection("nas"));
  SetRemote("nas:" + server.Folder("store"));
  auto copier = MakeCopier();
  // The server goes down before the first round, so that round fails at once.
  server.Down();

  // Three backups while the server is away; the first one's round fails at once.
  Backup("2024-03-15_10-00.bak", RandomBytes(100, 6));
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  OffsiteStatus s = copier->Status();
  EXPECT_EQ(s.failures, 1);
  EXPECT_NE(s.last_error.find("connection refused"), std::string::npos) << s.last_error;
  EXPECT_NE(LogText().find("connection refused"), std::string::npos) << "rclone's own error";
  for (const char* name : {"2024-03-15_10-05.bak", "2024-03-15_10-10.bak"}) {
    // Each new backup comes 20 seconds later, inside the one-minute wait, so RequestRound must not
    // bypass the pending retry.
    clock_.AdvanceSeconds(20);
    Backup(name, RandomBytes(100, 7));
    copier->RequestRound();
    copier->Poll();
    EXPECT_FALSE(copier->Busy()) << "a new backup waits for the pending retry";
  }
  EXPECT_EQ(copier->Status().waiting,
            (std::vector<std::string>{"2024-03-15_10-00.bak", "2024-03-15_10-05.bak",
                                      "2024-03-15_10-10.bak"}));

  // Retries after 1, 5, 15, 60 and again 60 minutes, counted from each failure.
  DateTime failed_at = copier->Status().last_error_at;
  for (int minutes : {1, 5, 15, 60, 60}) {
    // DateTime counts days, so multiplying by 1440 gives minutes. The wait grows from 1 to 5, 15
    // and 60 minutes, then stays at 60.
    EXPECT_NEAR((copier->Status().next_attempt - failed_at) * 1440, minutes, 1e-6);
    // One second before the due time nothing starts; one second later the retry begins.
    clock_.Set(copier->Status().next_attempt - 1.0 / 86400);
    copier->Poll();
    EXPECT_FALSE(copier->Busy()) << "not before " << minutes << " minutes";
    clock_.AdvanceSeconds(1);
    copier->Poll();
    EXPECT_TRUE(copier->Busy());
    Settle(*copier);
    failed_at = copier->Status().last_error_at;
    // The fake clock does not move while rclone runs, so each failure is stamped with the current
    // time.
    EXPECT_EQ(failed_at, clock_.Now());
  }
  // One first failure plus five retries.
  EXPECT_EQ(copier->Status().failures, 6);
  EXPECT_TRUE(Copied().empty());

  server.Up();
  log_.clear();
  // Once the server is up, the next due retry sends all three in order and resets the status: no
  // failures, no next attempt, nothing waiting, no error.
  clock_.Set(copier->Status().next_attempt);
  copier->Poll();
  Settle(*copier);
  EXPECT_EQ(Copied(), (std::vector<std::string>{"2024-03-15_10-00.bak", "2024-03-15_10-05.bak",
                                                "2024-03-15_10-10.bak"}))
      << LogText();
  for (const char* name : {"2024-03-15_10-00.bak", "2024-03-15_10-05.bak", "2024-03-15_10-10.bak"}) {
    EXPECT_EQ(ReadFile(server.Folder("store") + "/" + name), dir_.Read(std::string("local/") + name));
  }
  s = copier->Status();
  EXPECT_EQ(s.failures, 0);
  EXPECT_EQ(s.next_attempt, 0);
  EXPECT_TRUE(s.waiting.empty());
  EXPECT_TRUE(s.last_error.empty());
}

TEST_F(CopierTest, ACryptRemoteKeepsNoReadableBackupOnDiskAndReadsBackIdentical) {
  // A crypt remote over the local folder store. The password line holds the rclone-obscured form
  // of the passphrase.
  dir_.Write("rclone.conf", "[vault]\ntype = crypt\nremote = " + dir_.File("store") +
                                "\npassword = " + ObscureSecret("rclone", "correct horse") + "\n");
  SetRemote("vault:");
  // The backup is a compressed SQL script, so a readable copy on disk would show either the plain
  // text or a valid zlib stream.
  std::string script = "CREATE TABLE t (a INT);\r\n" + std::string(5000, 'x');
  std::string zlib(compressBound(script.size()), '\0');
  uLongf zlen = zlib.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(zlib.data()), &zlen,
                      reinterpret_cast<const Bytef*>(script.data()), script.size(), 9),
            Z_OK);
  zlib.resize(zlen);
  Backup("2024-03-15_09-05.bak", zlib);
  auto copier = MakeCopier();
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  ASSERT_EQ(copier->Status().failures, 0) << LogText();

  std::set<std::string> stored = Entries(dir_.File("store"));
  ASSERT_EQ(stored.size(), 1u);
  std::string on_disk_name = *stored.begin();
  // Neither name nor content is readable: the name has no date, the bytes hold no SQL text and do
  // not inflate.
  EXPECT_EQ(on_disk_name.find("2024"), std::string::npos) << "the name is encrypted too";
  std::string on_disk = dir_.Read("store/" + on_disk_name);
  EXPECT_EQ(on_disk.find("CREATE TABLE"), std::string::npos);
  std::string inflated(script.size() + 16, '\0');
  uLongf ilen = inflated.size();
  EXPECT_NE(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &ilen,
                       reinterpret_cast<const Bytef*>(on_disk.data()), on_disk.size()),
            Z_OK)
      << "the file on disk is no readable zlib stream";

  // rclone cat through the crypt remote decrypts the copy back to the exact bytes that were sent.
  CommandResult back = RunCommand("rclone --config=" + ShellQuote(dir_.File("rclone.conf")) +
                                  " cat -- vault:2024-03-15_09-05.bak");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, zlib);
  std::vector<RemoteEntry> listed = copier->ListRemote();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "2024-03-15_09-05.bak");
}

TEST_F(CopierTest, AHostileRemoteInConfigXmlInjectsNothing) {
  // A stand-in for rclone that leaves a mark when it is run at all.
  dir_.Write("fake-rclone", "#!/bin/sh\ntouch " + ShellQuote(dir_.File("rclone-ran")) + "\n");
  ::chmod(dir_.File("fake-rclone").c_str(), 0755);
  Backup("2024-03-15_09-05.bak", "backup");
  // Remotes that begin with a dash, name an inline backend, carry comma parameters, are relative
  // or contain a newline are refused before any program runs. The round fails once, the error says
  // refused, and the marker file never appears.
  for (const char* remote : {"--config=/tmp/evil:x", "-x:y", ":local:/tmp/x",
                             "nas,type=local:/tmp/x", "relative/folder", "nas:x\n--dry-run"}) {
    // settings_ is restored after each case, so rclone_program is back at its default for the
    // second part.
    OffsiteSettings keep = settings_;
    settings_.rclone_program = dir_.File("fake-rclone");
    SetRemote(remote);
    auto copier = MakeCopier();
    copier->RequestRound();
    copier->Poll();
    Settle(*copier);
    OffsiteStatus s = copier->Status();
    EXPECT_EQ(s.failures, 1) << remote;
    EXPECT_NE(s.last_error.find("refused"), std::string::npos) << s.last_error;
    EXPECT_FALSE(FileExists(dir_.File("rclone-ran"))) << remote;
    settings_ = keep;
  }

  // Texts that are usable stay single arguments: they land where they say, and nothing runs.
  TempDir odd;
  dir_.Write("rclone.conf", "[loc]\ntype = local\n");
  // A local path with blanks, shell syntax and quotes, and a named remote whose path contains
  // --dry-run. Each reaches rclone as one argument, and the backup lands in exactly that folder.
  for (std::string remote : {odd.path() + "a b $(touch pwned); --dry-run 'q\"",
                             "loc:" + odd.path() + "--dry-run"}) {
    SetRemote(remote);
    auto copier = MakeCopier();
    copier->RequestRound();
    copier->Poll();
    Settle(*copier);
    EXPECT_EQ(copier->Status().failures, 0) << remote << "\n" << LogText();
    std::string folder = remote.rfind("loc:", 0) == 0 ? remote.substr(4) : remote;
    EXPECT_EQ(ReadFile(folder + "/2024-03-15_09-05.bak"), "backup") << remote;
  }
  // No shell ran the text: there is no pwned file in the working directory or in odd.
  EXPECT_FALSE(FileExists("pwned"));
  EXPECT_FALSE(FileExists(odd.File("pwned")));
}

TEST_F(CopierTest, AMissingRcloneGivesAClearErrorAndTheBackupsStay) {
  // A program name that PATH does not resolve.
  settings_.rclone_program = "autobackup-test-no-such-rclone";
  std::string a = Backup("2024-03-15_09-05.bak", "backup");
  auto copier = MakeCopier();
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  OffsiteStatus s = copier->Status();
  EXPECT_EQ(s.failures, 1);
  EXPECT_NE(s.last_error.find("not found"), std::string::npos) << s.last_error;
  EXPECT_NE(s.last_error.find("install the Debian package rclone"), std::string::npos);
  // The first failure sets the next attempt one minute later. The local backup is untouched and
  // still waits.
  EXPECT_NEAR((s.next_attempt - clock_.Now()) * 1440, 1, 1e-6);
  EXPECT_EQ(dir_.Read("local/2024-03-15_09-05.bak"), a);
  EXPECT_EQ(s.waiting, std::vector<std::string>{"2024-03-15_09-05.bak"});
}

TEST_F(CopierTest, AHungRcloneIsStoppedAtItsTimeoutAndPollNeverWaits) {
  // The script records its own pid, then exec turns it into sleep under the same pid, so the file
  // names the process that must be stopped.
  dir_.Write("hung-rclone", "#!/bin/sh\necho $$ > " + ShellQuote(dir_.File("pid")) +
                                "\nexec sleep 600\n");
  ::chmod(dir_.File("hung-rclone").c_str(), 0755);
  settings_.rclone_program = dir_.File("hung-rclone");
  Backup("2024-03-15_09-05.bak", "backup");
  auto copier = MakeCopier();
  copier->RequestRound();
  copier->Poll();
  ASSERT_TRUE(copier->Busy());
  while (!FileExists(dir_.File("pid"))) ::usleep(10000);
  pid_t pid = std::stoi(dir_.Read("pid"));
  auto start = std::chrono::steady_clock::now();
  // A hundred polls within 200 ms show that Poll never waits for rclone, which is still alive
  // afterwards.
  for (int i = 0; i < 100; ++i) copier->Poll();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(copier->Busy());
  EXPECT_EQ(::kill(pid, 0), 0);

  // One second past the call timeout on the fake clock, the next Poll ends the round, records the
  // timeout and stops the process. The loop below allows it up to a second to end.
  clock_.AdvanceSeconds(OffsiteCopier::kCallTimeoutSeconds + 1);
  copier->Poll();
  EXPECT_FALSE(copier->Busy());
  EXPECT_NE(copier->Status().last_error.find("did not finish in time"), std::string::npos);
  for (int i = 0; i < 200 && ProcessAlive(pid); ++i) ::usleep(5000);
  EXPECT_FALSE(ProcessAlive(pid)) << "the hung rclone is gone";
}

TEST_F(CopierTest, APurgedBackupThatNeverReachedTheRemoteIsReportedLoudly) {
  Backup("2024-03-15_09-05.bak", "copied");
  auto copier = MakeCopier();
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  log_.clear();

  // A restarted service knows what reached the remote.
  copier = MakeCopier();
  // The new copier reads from the state file what reached the remote, so purging that backup is
  // silent.
  copier->BackupPurged("2024-03-15_09-05.bak");
  EXPECT_EQ(LogText().find("NEVER"), std::string::npos) << LogText();
  EXPECT_EQ(copier->Status().purged_uncopied_count, 0);
  // A backup purged locally that was never copied is logged as a warning and counted.
  copier->BackupPurged("2024-03-14_09-05.bak");
  EXPECT_NE(LogText().find("WARNING"), std::string::npos) << LogText();
  EXPECT_NE(LogText().find("2024-03-14_09-05.bak, which never reached"), std::string::npos);
  OffsiteStatus s = copier->Status();
  EXPECT_EQ(s.purged_uncopied_count, 1);
  EXPECT_EQ(s.purged_uncopied, std::vector<std::string>{"2024-03-14_09-05.bak"});

  log_.clear();
  // With the remote cleared, the copier treats off-site copies as off and logs nothing.
  SetRemote("");
  copier->BackupPurged("2024-03-13_09-05.bak");
  EXPECT_TRUE(log_.empty()) << "off-site copies off: nothing to warn about";
}

TEST_F(CopierTest, ABackupTheRemotesShorterRetentionDeletedStillCountsAsReached) {
  settings_.days = 2;
  Backup("2024-03-15_09-05.bak", "old");
  auto copier = MakeCopier();
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  ASSERT_TRUE(FileExists(dir_.File("remote/2024-03-15_09-05.bak"))) << LogText();

  // Three days on, with two kept, the remote's own retention deletes the first copy during this
  // round.
  clock_.AdvanceSeconds(3 * 86400);  // 18 March: the remote keeps 16 March on
  Backup("2024-03-18_09-05.bak", "new");
  copier->RequestRound();
  copier->Poll();
  Settle(*copier);
  EXPECT_FALSE(FileExists(dir_.File("remote/2024-03-15_09-05.bak"))) << LogText();
  EXPECT_TRUE(FileExists(dir_.File("remote/2024-03-18_09-05.bak")));

  log_.clear();
  copier = MakeCopier();  // after a restart too
  // The deleted copy still counts as having reached the remote, even for a new copier.
  copier->BackupPurged("2024-03-15_09-05.bak");
  EXPECT_EQ(LogText().find("never reached"), std::string::npos) << LogText();
  EXPECT_EQ(copier->Status().purged_uncopied_count, 0);
}

TEST_F(CopierTest, ARoundWaitsWhileAnotherProcessCopies) {
  Backup("2024-03-15_09-05.bak", "b");
  auto copier = MakeCopier();
  {
    // While another holder has offsite.lock, the round does not start, is not a failure, and
    // RunRound reports not ok.
    HomeLock other(dir_.File("offsite.lock"));
    copier->RequestRound();
    copier->Poll();
    EXPECT_FALSE(copier->Busy());
    EXPECT_EQ(copier->Status().failures, 0) << "not a failure";
    EXPECT_FALSE(copier->RunRound().ok);
  }
  // Releasing the lock does not start the round at once. It starts 60 seconds later on the fake
  // clock.
  copier->Poll();
  EXPECT_FALSE(copier->Busy()) << "again a minute later";
  clock_.AdvanceSeconds(60);
  copier->Poll();
  Settle(*copier);
  EXPECT_EQ(Copied(), std::vector<std::string>{"2024-03-15_09-05.bak"});
}

}  // namespace
}  // namespace ab
