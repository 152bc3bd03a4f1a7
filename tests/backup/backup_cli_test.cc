// Black-box tests of the console's backup, restore and verify commands: the built binary, run
// with --home on a temporary folder whose Config.xml points at a fresh test database.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "config/des_cipher.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/home_lock.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "support/dump_fixture.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
using testing::TestDatabase;

class BackupCliTest : public ::testing::Test {
 protected:
  // Inserts two CardType rows, one of them named by two raw bytes, so later restores can be
  // checked to give those bytes back unchanged. Then writes a config with the folder "backups"
  // under the home, a SaveDays of "2" and the test server's port.
  void SetUp() override {
    db_.Exec("INSERT INTO CardType (name, price) VALUES ('\xD5\x5C', 0.1), ('b', 2)");
    WriteConfig(home_.File("backups"), "2", port());
  }

  // The test server's port, passed back to WriteConfig by tests that rewrite the config but keep
  // the same server.
  unsigned port() const { return db_.settings().port; }

  // Config.xml for the test database; `folder` and `days` as given ("-" leaves the key out).
  void WriteConfig(const std::string& folder, const std::string& days, unsigned server_port) {
    // Starts from the test database's own settings, so the config reaches the same server, user
    // and database. Only the port comes from the argument, which lets a test point the program at
    // a port where the database cannot be reached.
    db::ConnectionSettings s = db_.settings();
    // The password is stored as the hex of DES_EncryptHex with kCredentialKey, not as plain text.
    // Folder text is spliced in byte for byte under a GB2312 declaration, with no conversion.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig><Database>"
        "<Server>" +
        s.server + "</Server><Port>" + std::to_string(server_port) + "</Port><UserName>" + s.user +
        "</UserName><Password>" + DES_EncryptHex(s.password, kCredentialKey) +
        "</Password><Database>" + db_.name() + "</Database>";
    // With "-" no BackupPath element is written at all. With "" an empty element is written, which
    // the AnEmptyBackupPath test expects the program to fill with the home.
    if (folder != "-") xml += "<BackupPath>" + folder + "</BackupPath>";
    xml += "</Database>";
    // Days sits in its own SaveDays element after Database, and "-" leaves out the whole element.
    if (days != "-") xml += "<SaveDays><Days>" + days + "</Days></SaveDays>";
    xml += "</SysConfig>";
    // Written into the home that Run passes to the binary with --home.
    home_.Write("Config.xml", xml);
  }

  // Runs the built binary (path from AB_AUTOBACKUP_BIN) with the temporary home quoted for the
  // shell. `args` is appended as it is, so callers quote paths themselves with ShellQuote.
  CommandResult Run(const std::string& args) {
    return RunCommand(std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home_.path()) + " " +
                      args);
  }

  // Runs `backup` and returns the path it printed.
  std::string Backup() {
    // A failed backup is recorded, but the test goes on with whatever was printed.
    CommandResult r = Run("backup");
    EXPECT_EQ(r.status, 0) << r.err;
    // The output must end in a newline. For empty output ' ' stands in, so back() is never called
    // on an empty string and the check simply fails.
    EXPECT_EQ(r.out.empty() ? ' ' : r.out.back(), '\n');
    // Strips that final newline, so "…/backups/<date>_10-00.bak\n" gives the path alone. Empty
    // output gives an empty path.
    return r.out.empty() ? "" : r.out.substr(0, r.out.size() - 1);
  }

  // The date `days_back` days ago, in the yyyy-mm-dd form that backup names start with. Now()
  // minus a whole number steps back in days here, so Today(1) is yesterday.
  static std::string Today(int days_back) {
    return FormatDateTime("yyyy-mm-dd", RealClock().Now() - days_back);
  }

  TestDatabase db_;
  TempDir home_;
};

TEST_F(BackupCliTest, BackupPrintsThePathOfTheCompleteFileItWrote) {
  std::string path = Backup();
  // rfind(prefix, 0) == 0 is a starts-with test: the path begins with the backup folder, a slash,
  // today's date and an underscore.
  EXPECT_EQ(path.rfind(home_.File("backups") + "/" + Today(0) + "_", 0), 0u) << path;
  // 20 characters follow the folder and its slash: 10 for the date, 1 underscore, 5 for "hh-nn"
  // and 4 for ".bak", the shape of the "_10-00.bak" names the retention test writes.
  EXPECT_EQ(path.size(), home_.File("backups").size() + 1 + 20);
  // The printed file must pass verify, whose report names the database the file holds.
  CommandResult v = Run("verify " + ShellQuote(path));
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_NE(v.out.find(": OK: database `" + db_.name() + "`"), std::string::npos) << v.out;
}

TEST_F(BackupCliTest, AnEmptyBackupPathBecomesTheHomeAndIsSaved) {
  // An empty BackupPath element, which the program must replace with the home.
  WriteConfig("", "2", port());
  std::string path = Backup();
  // The home and the date are joined directly, because home_.path() already ends in a separator.
  EXPECT_EQ(path.rfind(home_.path() + Today(0) + "_", 0), 0u)
      << "the home ends in a separator, and no second one follows it: " << path;
  // The chosen folder is written back into Config.xml, so the next run reads it from there.
  XmlDocument doc = XmlDocument::LoadFile(home_.File("Config.xml"));
  EXPECT_EQ(doc.DocumentElement().Child("Database").Child("BackupPath").Text(), home_.path());
}

// Paths are GBK text in Config.xml and UTF-8 names on disk; iconv gives the GBK form.
std::string GbkOf(const std::string& utf8_text) {
  // printf '%s' writes the text with no trailing newline and no escape handling, so iconv gets
  // exactly the bytes of the text. A failed conversion is recorded and its partial output
  // returned.
  CommandResult r = RunCommand("printf '%s' " + ShellQuote(utf8_text) + " | iconv -f UTF-8 -t GBK");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(BackupCliTest, AChineseFolderNameIsTheFolderTheOperatorSees) {
  const std::string folder = home_.File("备份/每日");
  // The folder is set through the settings command, not by writing Config.xml, so the program
  // itself must do the conversion to GBK.
  CommandResult set = Run("settings --folder " + ShellQuote(folder));
  ASSERT_EQ(set.status, 0) << set.err;
  // The stored form must be the GBK bytes of the whole path.
  EXPECT_NE(home_.Read("Config.xml").find("<BackupPath>" + GbkOf(folder) + "</BackupPath>"),
            std::string::npos)
      << "Config.xml does not hold the folder as GBK text";

  // The backup must land in the folder named in UTF-8 on disk, which is what the printed path
  // starts with.
  std::string path = Backup();
  EXPECT_EQ(path.rfind(folder + "/" + Today(0) + "_", 0), 0u) << path;
  // Exactly one entry may be listed, the backup file itself; anything else would break the
  // equality below.
  CommandResult ls = RunCommand("ls " + ShellQuote(folder));
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, path.substr(folder.size() + 1) + "\n");
  // -A includes hidden names too. No name in the home may contain the GBK bytes of the folder's
  // first part.
  CommandResult home = RunCommand("ls -A " + ShellQuote(home_.path()));
  EXPECT_EQ(home.out.find(GbkOf("备份")), std::string::npos)
      << "a folder named with the GBK bytes was made: " << home.out;
}

TEST_F(BackupCliTest, AChineseHomeBecomesTheBackupFolderAsGbkText) {
  // The nested home ends in a slash, like home_.path(), and holds non-ASCII characters.
  const std::string shop = home_.File("门店/");
  CreateDirectories(shop);
  // An empty-folder config is written into the main home and then copied into the nested one, so
  // the nested home reaches the same database.
  WriteConfig("", "2", port());
  home_.Write("门店/Config.xml", home_.Read("Config.xml"));
  // Run() always uses home_, so the command for the nested home is built by hand.
  CommandResult r =
      RunCommand(std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(shop) + " backup");
  ASSERT_EQ(r.status, 0) << r.err;
  // The printed path is the home followed directly by the date: the home's trailing slash is the
  // only separator.
  EXPECT_EQ(r.out.rfind(shop + Today(0) + "_", 0), 0u) << "one separator after the home: " << r.out;
  EXPECT_NE(home_.Read("门店/Config.xml").find("<BackupPath>" + GbkOf(shop) + "</BackupPath>"),
            std::string::npos)
      << "the home is not stored as GBK text";
  // grep -c counts the listed lines ending in .bak, so "1" means exactly one backup file in the
  // nested home.
  CommandResult ls = RunCommand("ls " + ShellQuote(shop) + " | grep -c '[.]bak$'");
  EXPECT_EQ(ls.out, "1\n") << "the backup is not in the home the operator sees";
}

TEST_F(BackupCliTest, ARetentionOfZeroKeepsTodayAndYesterday) {
  // A retention of "0" days.
  WriteConfig(home_.File("backups"), "0", port());
  CreateDirectories(home_.File("backups"));
  // Old backups dated yesterday and the day before. After the backup only the older one may be
  // gone: a retention of 0 still keeps yesterday.
  home_.Write("backups/" + Today(1) + "_10-00.bak", "x");
  home_.Write("backups/" + Today(2) + "_10-00.bak", "x");
  Backup();
  EXPECT_TRUE(FileExists(home_.File("backups/" + Today(1) + "_10-00.bak")));
  EXPECT_FALSE(FileExists(home_.File("backups/" + Today(2) + "_10-00.bak")));
}

TEST_F(BackupCliTest, AHeldHomeGivesStatusFourAndNoBackup) {
  // The lock file is held by this test for its whole body. The binary must give status 4 and an
  // error containing "holds".
  HomeLock held(home_.File("autobackup.lock"));
  CommandResult r = Run("backup");
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("holds"), std::string::npos) << r.err;
  // The refusal comes before any work: not even the backup folder is created.
  EXPECT_FALSE(DirectoryExists(home_.File("backups")));
  // restore is refused with status 4 too, even though the file does not exist, so the lock is
  // checked before the file is looked at.
  EXPECT_EQ(Run("--yes restore " + ShellQuote(home_.File("none.bak"))).status, 4);
}

TEST_F(BackupCliTest, NoDatabaseGivesStatusThreeAndPurgesNothing) {
  // The config points at port 1 instead of the test server's port, so the database cannot be
  // reached.
  WriteConfig(home_.File("backups"), "2", 1);
  CreateDirectories(home_.File("backups"));
  // A file far older than the 2 days kept. It must survive because nothing is purged when the
  // backup itself fails.
  home_.Write("backups/2001-01-01_10-00.bak", "x");
  CommandResult r = Run("backup");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(FileExists(home_.File("backups/2001-01-01_10-00.bak")));
}

TEST_F(BackupCliTest, AFolderThatCannotBeCreatedGivesStatusThree) {
  // file.txt is a regular file, so no folder can be created beneath it.
  home_.Write("file.txt", "x");
  WriteConfig(home_.File("file.txt/backups"), "2", port());
  CommandResult r = Run("backup");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("Cannot create folder"), std::string::npos) << r.err;
}

TEST_F(BackupCliTest, RestoreWithoutATerminalNeedsYes) {
  std::string path = Backup();
  // The table is emptied after the backup, so its row count shows whether a restore ran.
  db_.Exec("DELETE FROM CardType");
  // Without --yes the restore is refused with status 1 and a message naming --yes.
  CommandResult refused = Run("restore " + ShellQuote(path));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM CardType"), 0) << "nothing ran";

  // --yes placed after the path is accepted, just as before the command (as in the next test).
  CommandResult r = Run("restore " + ShellQuote(path) + " --yes");
  EXPECT_EQ(r.status, 0) << r.err;
  // Selects the database again before the unqualified query below, since the restore ran on its
  // own connections.
  db_.Exec("USE `" + db_.name() + "`");
  // Both rows are back in id order, the raw two-byte name unchanged.
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM CardType"), "\xD5\x5C,b");
}

TEST_F(BackupCliTest, ABackupRestoresIntoAServerThatLostTheDatabase) {
  std::string path = Backup();
  // The whole database is dropped, not just emptied, so the restore must create it.
  db_.Exec("DROP DATABASE `" + db_.name() + "`");
  CommandResult r = Run("--yes restore " + ShellQuote(path));
  EXPECT_EQ(r.status, 0) << r.err;
  db_.Exec("USE `" + db_.name() + "`");
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(name ORDER BY id) FROM CardType"), "\xD5\x5C,b");
}

TEST_F(BackupCliTest, TheManualBackupAnnouncesItselfAsTheButtonDoes) {
  CommandResult r = Run("backup");
  ASSERT_EQ(r.status, 0) << r.err;
  // The completion message is looked for on stderr; stdout carries only the path, as Backup relies
  // on.
  EXPECT_NE(r.err.find("[自动备份] 数据自动备份完成！..."), std::string::npos) << r.err;
}

TEST_F(BackupCliTest, ADamagedBackupIsNeitherVerifiedNorRestored) {
  std::string path = Backup();
  std::string bytes = ReadFile(path);
  // The copy lacks only its last byte.
  home_.Write("cut.bak", bytes.substr(0, bytes.size() - 1));
  // A row added after the backup. If any statement of the cut file had run, the restore would have
  // replaced the data and this row would be gone.
  db_.Exec("INSERT INTO CardType (name) VALUES ('kept')");

  CommandResult v = Run("verify " + ShellQuote(home_.File("cut.bak")));
  // verify exits 1 with BAD, and restore exits 1 with an error saying "truncated".
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.out.find("BAD"), std::string::npos) << v.out;
  CommandResult r = Run("--yes restore " + ShellQuote(home_.File("cut.bak")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM CardType WHERE name = 'kept'"), 1)
      << "a damaged file is refused before its first statement";
}

TEST_F(BackupCliTest, AStatementThatFailsInOneTableStopsTheRestoreAndNamesItsTableAndLine) {
  // Two rows, so the backup holds an INSERT into membercard.
  db_.Exec("INSERT INTO MemberCard (serial) VALUES ('a'), ('b')");
  const std::string path = Backup();
  // The backup with one INSERT that the server refuses: a value too many.
  CommandResult inflated = RunCommand("pigz -dz < " + ShellQuote(path));
  ASSERT_EQ(inflated.status, 0) << inflated.err;
  std::string script = inflated.out;
  const std::string insert = "INSERT INTO `membercard` VALUES (";
  const size_t at = script.find(insert);
  ASSERT_NE(at, std::string::npos);
  // "0," inserted right after the opening parenthesis adds one leading value to the first row, so
  // the server rejects the statement with a column-count error.
  script.insert(at + insert.size(), "0,");
  const size_t line = 1 + static_cast<size_t>(std::count(script.begin(), script.begin() + at, '\n'));
  home_.Write("bad.sql", script);
  // Recompressed at level 9 as one zlib stream, like a backup.
  ASSERT_EQ(RunCommand("pigz -9 -z < " + ShellQuote(home_.File("bad.sql")) + " > " +
                       ShellQuote(home_.File("bad.bak")))
                .status,
            0);
  // Plain verify checks only the stream and the script, and both are still sound; only the server
  // refuses the statement.
  ASSERT_EQ(Run("verify " + ShellQuote(home_.File("bad.bak"))).status, 0)
      << "the file itself is sound";

  // Shared parts of the expected error. One connection writes "(line N) "; several connections add
  // ", table `membercard`" before the parenthesis closes.
  const std::string failed = "(line " + std::to_string(line);
  const std::string message = "failed: Column count doesn't match value count at row 1 "
                              "[statement: INSERT INTO `membercard` VALUES (0,";
  // One stream, and no safety backup.
  CommandResult one = Run("--yes restore " + ShellQuote(home_.File("bad.bak")) +
                          " --threads 1 --no-safety-backup");
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find(failed + ") " + message), std::string::npos) << one.err;
  // Two connections with a safety backup, so the error must also name the safety backup in the
  // backups folder.
  CommandResult two = Run("--yes restore " + ShellQuote(home_.File("bad.bak")) + " --threads 2");
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find(failed + ", table `membercard`) " + message), std::string::npos)
      << two.err;
  EXPECT_NE(two.err.find("The database `" + db_.name() + "` is incomplete; the database as it "
                         "was before is in the safety backup " + home_.File("backups/")),
            std::string::npos)
      << two.err;
  // The same statement as the single stream names.
  const size_t n1 = one.err.find("Statement "), n2 = two.err.find("Statement ");
  ASSERT_NE(n1, std::string::npos);
  ASSERT_NE(n2, std::string::npos);
  // From each error, the text "Statement N" is cut out. "Statement " is 10 characters, so the
  // first space found after n+10 ends the number, and both runs must name the same statement.
  EXPECT_EQ(one.err.substr(n1, one.err.find(' ', n1 + 10) - n1),
            two.err.substr(n2, two.err.find(' ', n2 + 10) - n2));
  // A failed parallel restore must not print "restored" on stdout.
  EXPECT_EQ(two.out.find("restored"), std::string::npos) << "no success is reported: " << two.out;
}

// The standard client, as the README's recipe runs it, against the test server.
std::string PlainClient(const db::ConnectionSettings& s) {
  // The password is joined to -p with no space, as the client requires for a password given on the
  // command line. --no-defaults keeps option files from changing the connection.
  return "mariadb --no-defaults --protocol=tcp -h " + ShellQuote(s.server) + " -P " +
         std::to_string(s.port) + " -u " + ShellQuote(s.user) + " -p" + ShellQuote(s.password);
}

TEST_F(BackupCliTest, ABackupGivesEverythingBackThroughRestoreAndThroughThePlainClient) {
  // Fills the database with the shared fixture and snapshots it. Every restorer below must
  // reproduce that snapshot exactly.
  testing::CreateEveryKindFixture(db_);
  const testing::Snapshot before = testing::TakeSnapshot(db_.name());
  const std::string path = Backup();
  CommandResult v = Run("verify " + ShellQuote(path));
  ASSERT_EQ(v.status, 0) << v.out << v.err;

  // Prefix that decompresses the backup into a pipe for the plain client.
  const std::string inflate = "pigz -dz < " + ShellQuote(path) + " | ";
  // Each entry pairs a label for failure messages with a complete shell command that must rebuild
  // the database from the backup.
  const struct {
    const char* how;
    std::string command;
  } restorers[] = {
      {"autobackup restore",
       std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home_.path()) + " --yes restore " +
           ShellQuote(path)},
      {"autobackup restore on three connections",
       std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home_.path()) + " --yes restore " +
           ShellQuote(path) + " --threads 3"},
      {"autobackup restore as one stream",
       std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home_.path()) + " --yes restore " +
           ShellQuote(path) + " --threads 1"},
      {"mariadb on a UTF-8 terminal", inflate + "LC_ALL=C.UTF-8 " + PlainClient(db_.settings())},
      {"mariadb under the C locale", inflate + "LC_ALL=C " + PlainClient(db_.settings())},
      {"mariadb told gbk", inflate + PlainClient(db_.settings()) + " --default-character-set=gbk"},
  };
  // The database is dropped before each restorer, so every one starts from a server without it and
  // nothing left by the previous one can hide a loss.
  for (const auto& r : restorers) {
    db_.Exec("DROP DATABASE `" + db_.name() + "`");
    // ASSERT stops at the first restorer that exits non-zero.
    CommandResult result = RunCommand(r.command);
    ASSERT_EQ(result.status, 0) << r.how << ": " << result.err;
    // Differences returns an empty string when the two snapshots agree.
    EXPECT_EQ(testing::Differences(before, testing::TakeSnapshot(db_.name())), "") << r.how;
  }
}

TEST_F(BackupCliTest, NothingThatMariadbDumpKeepsIsMissingFromABackup) {
  testing::CreateEveryKindFixture(db_);
  const testing::Snapshot before = testing::TakeSnapshot(db_.name());
  const std::string path = Backup();
  const db::ConnectionSettings s = db_.settings();

  // What its round trips keep, each going on past its errors: with its own character set
  // (utf8mb4) into the client of a UTF-8 terminal, and with GBK into a client told GBK. An item
  // counts as kept when either keeps it.
  // (In GBK it cannot even read the table whose name ends in 0x60: it goes on without it.)
  const std::vector<std::string> charsets = {"utf8mb4", "gbk"};
  // Dumps the fixture once per character set into utf8mb4.sql and gbk.sql in the home. --force
  // makes mariadb-dump go on past errors.
  for (const auto& charset : charsets) {
    CommandResult dumped = RunCommand(
        "mariadb-dump --no-defaults --protocol=tcp -h " + ShellQuote(s.server) + " -P " +
        std::to_string(s.port) + " -u " + ShellQuote(s.user) + " -p" + ShellQuote(s.password) +
        " --default-character-set=" + charset +
        " --routines --events --triggers --force --databases " + ShellQuote(db_.name()) + " > " +
        ShellQuote(home_.File(charset + ".sql")));
    // Only the gbk dump may exit non-zero.
    ASSERT_TRUE(dumped.status == 0 || charset == "gbk") << dumped.err;
  }
  // The items that at least one of the two round trips gave back unchanged.
  std::set<std::string> kept;
  for (const auto& charset : charsets) {
    // IF EXISTS, because a previous load may not have created the database.
    db_.Exec("DROP DATABASE IF EXISTS `" + db_.name() + "`");
    // Each dump is loaded with --force through a client in a UTF-8 locale, told gbk only for the
    // gbk dump. Its status is not checked, since errors are expected.
    RunCommand("LC_ALL=C.UTF-8 " + PlainClient(s) +
               (charset == "gbk" ? " --default-character-set=gbk" : "") + " --force < " +
               ShellQuote(home_.File(charset + ".sql")));
    const testing::Snapshot theirs = testing::TakeSnapshot(db_.name());
    // A Snapshot iterates as item-value pairs. An item counts as kept when the reloaded snapshot
    // has it with the same value.
    for (const auto& [item, value] : before) {
      auto t = theirs.find(item);
      if (t != theirs.end() && t->second == value) kept.insert(item);
    }
  }

  // The program's own backup, taken before the dumps, is then restored into a freshly dropped
  // database.
  db_.Exec("DROP DATABASE IF EXISTS `" + db_.name() + "`");
  CommandResult r = Run("--yes restore " + ShellQuote(path));
  ASSERT_EQ(r.status, 0) << r.err;
  const testing::Snapshot ours = testing::TakeSnapshot(db_.name());
  // Every item kept by either dump must also come back from the backup. Items neither dump kept
  // are not checked.
  for (const auto& item : kept) {
    auto o = ours.find(item);
    EXPECT_TRUE(o != ours.end() && o->second == before.at(item))
        << item << ": mariadb-dump keeps it, the backup does not";
  }
  // More than half the items must be kept, so the loop above compared a real set rather than an
  // almost empty one.
  EXPECT_GT(kept.size(), before.size() / 2) << "the comparison compared something";
}

// The script of a backup file, and a file made of a script (one zlib stream, as a backup).
std::string Inflate(const std::string& path) {
  // Decompresses the whole backup into memory. A failure is recorded and the partial output
  // returned.
  CommandResult r = RunCommand("pigz -dz < " + ShellQuote(path));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
void Deflate(const std::string& script, const std::string& path) {
  // The script reaches pigz on stdin through RunCommand's second argument. An ASSERT in a void
  // function returns only from Deflate, so callers go on after a failure.
  CommandResult r = RunCommand("pigz -9 -z > " + ShellQuote(path), script);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Adds background processes and extra databases to the backup fixture; TearDown cleans up both.
class RestoreCliTest : public BackupCliTest {
 protected:
  void TearDown() override {
    // Any spawned process still listed is killed and reaped, so no binary outlives its test.
    // WaitExit removes the processes it has already reaped.
    for (pid_t pid : spawned_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Copies made with --into are dropped. IF EXISTS covers tests that failed before creating
    // them.
    for (const auto& name : extra_databases_) db_.Exec("DROP DATABASE IF EXISTS `" + name + "`");
  }
  // The scratch databases that the command whose log is `err` used (tests run side by side
  // on one server, so others may be there) which still exist.
  int64_t ScratchDatabases(const std::string& err) {
    // Each scratch name found in the log is looked up on the server, so only the ones still
    // present are counted.
    int64_t left = 0;
    std::smatch m;
    // The names are autobackup_verify_ followed by digits and underscores, quoted in the log.
    const std::regex named("the scratch database `(autobackup_verify_[0-9_]+)`");
    // Each search resumes after the previous match, so a name that appears twice in the log is
    // counted twice.
    for (auto it = err.cbegin(); std::regex_search(it, err.cend(), m, named); it = m[0].second) {
      left += db_.Count("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                        m[1].str() + "'");
    }
    return left;
  }
  // The safety backups in the backup folder.
  std::vector<std::string> SafetyBackups() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing backups folder give an empty list instead of
    // throwing.
    for (const auto& e : std::filesystem::directory_iterator(home_.File("backups"), ec)) {
      std::string n = e.path().filename();
      // Safety backups are told apart from regular backups by "-before-restore" in the name. The
      // sort puts the names in order, so index 0 is the first by name.
      if (n.find("-before-restore") != std::string::npos) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts the binary with `args` in the background, unattended, output into files of the home.
  pid_t Spawn(const std::string& args) {
    // In the child, "exec" makes the shell replace itself with the binary, so pid is the binary's
    // and signals sent to it reach the binary, not sh. stdin is /dev/null, so there is no
    // terminal. If execl fails, _exit(127) ends the child without running the parent's exit
    // handlers.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c",
              ("exec " + std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home_.path()) +
               " " + args + " </dev/null >" + ShellQuote(home_.File("spawn.out")) + " 2>" +
               ShellQuote(home_.File("spawn.err")))
                  .c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Recorded so that TearDown kills the process if the test never waits for it.
    spawned_.push_back(pid);
    return pid;
  }
  // Contents of spawn.out or spawn.err ("out" or "err"). Any exception from the read gives "", so
  // polling callers simply retry until the file is there.
  std::string Spawned(const std::string& which) {
    try {
      return home_.Read("spawn." + which);
    } catch (...) {
      return "";
    }
  }
  // Whether the spawned command logged a percentage of `label` between 10 and 99.
  bool Begun(const std::string& label) {
    // "restore: 42 %" matches the pattern; "restore: 5 %" and "restore: 100 %" do not. The whole
    // log is searched, so any earlier progress line counts.
    return std::regex_search(Spawned("err"), std::regex(label + ": [1-9][0-9] %"));
  }
  bool WaitFor(const std::function<bool()>& condition, int seconds) {
    // seconds*20 checks 50 ms apart, about `seconds` seconds plus the time the checks take. The
    // condition is tested before each sleep, so a condition already true returns at once.
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The exit status, -1 for a signal; a process still there after a minute is killed.
  int WaitExit(pid_t pid) {
    int status = 0;
    // Polls every 50 ms, up to 1200 times: about a minute.
    for (int i = 0; i < 1200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the process is still running, it is killed and reaped with a blocking wait. Its status
    // then shows a signal, which gives -1, as any exit by signal does.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    // Removed from spawned_, so TearDown never signals a pid that was already reaped and may
    // belong to another process by then.
    spawned_.erase(std::remove(spawned_.begin(), spawned_.end(), pid), spawned_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A table large enough that its restore takes seconds.
  void BigTable() {
    // A gbk table, like the data the program normally handles.
    db_.Exec("CREATE TABLE big (id INT PRIMARY KEY, t VARCHAR(200)) DEFAULT CHARSET=gbk");
    // seq_1_to_300000 is the MariaDB Sequence engine's table of 1 to 300000. Each row holds "row
    // N" twelve times; for N = 300000 that is 10 × 12 = 120 characters, within VARCHAR(200).
    db_.Exec("INSERT INTO big SELECT seq, REPEAT(CONCAT('row ', seq), 12) FROM seq_1_to_300000");
  }

  std::vector<pid_t> spawned_;
  std::vector<std::string> extra_databases_;
};

TEST_F(RestoreCliTest, VerifyRestorePassesASoundBackupAndNamesTheTableOfAnAlteredRow) {
  const std::string path = Backup();
  // verify --restore loads the backup into a scratch database and compares each table with the
  // checksums recorded in the backup.
  CommandResult sound = Run("verify " + ShellQuote(path) + " --restore");
  EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
  EXPECT_NE(sound.out.find("table `cardtype`: rows 2, match\n"), std::string::npos) << sound.out;
  EXPECT_NE(sound.out.find(path + ": OK: 16 tables match"), std::string::npos) << sound.out;

  // One value of one row changed, and the stream made sound again.
  std::string script = Inflate(path);
  // "(2,'b'," starts the second CardType row as the backup writes it.
  const std::string row = "(2,'b',";
  // find equal to rfind means at most one occurrence; the next check makes sure there is one.
  ASSERT_EQ(script.find(row), script.rfind(row)) << "the row is in the script once";
  ASSERT_NE(script.find(row), std::string::npos) << script;
  // Changing 'b' to 'c' alters the data but not the row count, and the recompressed file is a
  // sound stream and script. Only the checksum comparison can notice it.
  script.replace(script.find(row), row.size(), "(2,'c',");
  Deflate(script, home_.File("altered.bak"));
  CommandResult plain = Run("verify " + ShellQuote(home_.File("altered.bak")));
  EXPECT_EQ(plain.status, 0) << "the file is sound as a stream and as a script: " << plain.out;
  CommandResult restored = Run("verify " + ShellQuote(home_.File("altered.bak")) + " --restore");
  EXPECT_EQ(restored.status, 1) << restored.out << restored.err;
  EXPECT_NE(restored.out.find("table `cardtype`: MISMATCH: backup rows 2, checksum "),
            std::string::npos)
      << restored.out;
  // The other tables still match, and the summary names only `cardtype`.
  EXPECT_NE(restored.out.find("table `membercard`: rows 0, match\n"), std::string::npos);
  EXPECT_NE(restored.out.find(": BAD: 1 of 16 tables differ from the backup's checksums "
                              "(`cardtype`)"),
            std::string::npos)
      << restored.out;
  // The log names the scratch database it used. None of the scratch databases named in either log
  // may remain.
  EXPECT_NE(sound.err.find("the scratch database `autobackup_verify_"), std::string::npos)
      << sound.err;
  EXPECT_EQ(ScratchDatabases(sound.err + restored.err), 0) << "the scratch databases are dropped";
}

TEST_F(RestoreCliTest, AnObjectThatIsNotCreatedFailsVerifyRestore) {
  db_.Exec("CREATE VIEW cheap AS SELECT id FROM CardType");
  std::string script = Inflate(Backup());
  const size_t create = script.find("VIEW `cheap` AS");
  ASSERT_NE(create, std::string::npos) << script;
  // Script lines end in "\r\n". rfind finds the break before the view's line, +2 is its first
  // character, and the erase runs past the next "\r\n", removing that whole line.
  const size_t begin = script.rfind("\r\n", create) + 2;
  script.erase(begin, script.find("\r\n", create) + 2 - begin);
  Deflate(script, home_.File("no-view.bak"));
  CommandResult r = Run("verify " + ShellQuote(home_.File("no-view.bak")) + " --restore");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The missing view is reported as NOT CREATED and counted in the BAD summary.
  EXPECT_NE(r.out.find("view `cheap`: NOT CREATED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": BAD: 1 objects were not created (view `cheap`)"), std::string::npos)
      << r.out;
}

TEST_F(RestoreCliTest, AnOlderBackupWithoutChecksumsRestoresAndIsReportedAsNotChecksummed) {
  std::string script = Inflate(Backup());
  // The checksum block lies between these two marker lines.
  size_t begin = script.find("-- AutoBackup checksums 1\r\n");
  size_t end = script.find("-- end of checksums\r\n");
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << script;
  // 21 is the length of "-- end of checksums\r\n" (19 characters plus CR LF), so the erase removes
  // the whole block, end marker included.
  script.erase(begin, end + 21 - begin);
  Deflate(script, home_.File("old.bak"));

  CommandResult v = Run("verify " + ShellQuote(home_.File("old.bak")));
  EXPECT_EQ(v.status, 0) << v.out;
  // A file without the block still passes plain verify and is reported as not checksummed.
  // --restore then gives row counts only, with status 0.
  EXPECT_NE(v.out.find(", not checksummed\n"), std::string::npos) << v.out;
  CommandResult r = Run("verify " + ShellQuote(home_.File("old.bak")) + " --restore");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("table `cardtype`: rows 2, not checksummed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": OK: not checksummed"), std::string::npos) << r.out;
  EXPECT_EQ(ScratchDatabases(r.err), 0);
}

TEST_F(RestoreCliTest, ACheckOfTheTrailerReadsNoTrailerInsideAStatement) {
  // A view whose text holds the trailer's lines in a literal: no trailer of the file's own.
  db_.Exec("CREATE VIEW fake AS SELECT '\n-- AutoBackup checksums 1\n-- table `x` rows 9 "
           "crc32-sum 9\n-- end of checksums\n' AS t");
  std::string script = Inflate(Backup());
  // rfind takes the last markers, the file's own trailer. Once it is removed, the only such lines
  // left are those inside the view's literal.
  size_t begin = script.rfind("-- AutoBackup checksums 1\r\n");
  size_t end = script.rfind("-- end of checksums\r\n");
  script.erase(begin, end + 21 - begin);
  Deflate(script, home_.File("old.bak"));
  CommandResult v = Run("verify " + ShellQuote(home_.File("old.bak")));
  // verify must not take the lines inside the statement for a trailer.
  EXPECT_NE(v.out.find(", not checksummed\n"), std::string::npos) << v.out;
}

TEST_F(RestoreCliTest, RestoreIntoACopyLeavesTheOriginalUntouchedAndGivesTheBackupsData) {
  testing::CreateEveryKindFixture(db_);
  // The copy's name is registered, so TearDown drops it.
  const std::string copy = db_.name() + "_copy";
  extra_databases_.push_back(copy);
  const std::string path = Backup();
  // The snapshot at backup time; a row is then added, so the original differs from the backup.
  const testing::Snapshot at_backup = testing::TakeSnapshot(db_.name());
  db_.Exec("INSERT INTO CardType (name) VALUES ('after the backup')");
  const testing::Snapshot original = testing::TakeSnapshot(db_.name());

  // No --yes is given: restoring into a database that does not exist yet goes ahead without it.
  CommandResult r = Run("restore " + ShellQuote(path) + " --into " + copy);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("restored `" + copy + "`"), std::string::npos) << r.out;
  EXPECT_EQ(testing::Differences(original, testing::TakeSnapshot(db_.name())), "")
      << "the original is as it was, byte for byte";
  EXPECT_TRUE(SafetyBackups().empty()) << "a new database needs no safety backup";

  testing::Snapshot restored = testing::TakeSnapshot(copy);
  testing::Snapshot renamed;
  // Items of the copy name the copy wherever they name their own database. Each occurrence is
  // replaced by the original's name before comparing, so for "d", "`d_copy`.`CardType`" becomes
  // "`d`.`CardType`".
  for (auto [item, value] : restored) {
    // The search resumes at the replacement point. The original's name is shorter and holds no
    // copy name, so the loop ends.
    for (size_t at = value.find(copy); at != std::string::npos; at = value.find(copy, at)) {
      value.replace(at, copy.size(), db_.name());
    }
    renamed[item] = value;
  }
  EXPECT_EQ(testing::Differences(at_backup, renamed), "") << "the copy is the backup's data";

  // Into the copy again: it exists now, so it is asked for and kept first.
  CommandResult again = Run("--yes restore " + ShellQuote(path) + " --into " + copy);
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(SafetyBackups().size(), 1u);
  EXPECT_NE(again.out.find("safety backup: " + home_.File("backups/") + SafetyBackups()[0]),
            std::string::npos)
      << again.out;
  // The original is still exactly as it was after the extra row.
  EXPECT_EQ(testing::Differences(original, testing::TakeSnapshot(db_.name())), "");
}

// The snapshot of `copy` with its name written as `original`'s, as a copy's definitions name it.
testing::Snapshot AsIfNamed(const std::string& copy, const std::string& original) {
  // The same renaming as in the previous test, applied to a fresh snapshot of `copy`.
  testing::Snapshot renamed;
  for (auto [item, value] : testing::TakeSnapshot(copy)) {
    for (size_t at = value.find(copy); at != std::string::npos; at = value.find(copy, at)) {
      value.replace(at, copy.size(), original);
    }
    renamed[item] = value;
  }
  return renamed;
}

TEST_F(RestoreCliTest, OneStreamAndSeveralConnectionsGiveTheSameDatabaseAlsoIntoACopy) {
  testing::CreateEveryKindFixture(db_);
  // A trigger, which loads with its table, that names the database: a copy's names the copy.
  const std::string own = "`" + db_.name() + "`";
  // The trigger's body names the database, which a restore into a copy must rewrite to the copy's
  // name.
  db_.Exec("CREATE TRIGGER qualified_bi BEFORE INSERT ON MemberCard FOR EACH ROW SET "
           "NEW.description = (SELECT COUNT(*) FROM " + own + ".`CardType`)");
  const std::string path = Backup();
  const testing::Snapshot at_backup = testing::TakeSnapshot(db_.name());
  std::string summary;
  // One connection and three, each into its own copy.
  for (const char* threads : {"1", "3"}) {
    const std::string copy = db_.name() + "_t" + threads;
    extra_databases_.push_back(copy);
    CommandResult r = Run("restore " + ShellQuote(path) + " --into " + copy + " --threads " +
                          threads);
    ASSERT_EQ(r.status, 0) << threads << ": " << r.out << r.err;
    EXPECT_EQ(testing::Differences(at_backup, AsIfNamed(copy, db_.name())), "")
        << threads << " connections: the copy holds the backup's tables, checksums and objects";
    // No trigger of the copy may mention the original's quoted name, and exactly one must mention
    // the copy's `CardType`.
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
                        copy + "' AND LOCATE('" + own + "', ACTION_STATEMENT) > 0"),
              0)
        << threads << ": no trigger of the copy names the original";
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = '" +
                        copy + "' AND LOCATE('`" + copy + "`.`CardType`', ACTION_STATEMENT) > 0"),
              1)
        << threads;

    // The proof restores the same way and finds every checksum recorded in the backup.
    CommandResult v = Run("verify " + ShellQuote(path) + " --restore --threads " + threads);
    EXPECT_EQ(v.status, 0) << threads << ": " << v.out << v.err;
    const size_t ok = v.out.find(path + ": OK: ");
    ASSERT_NE(ok, std::string::npos) << v.out;
    // The first summary is stored, and the other thread count must print it word for word.
    if (summary.empty()) summary = v.out.substr(ok);
    EXPECT_EQ(v.out.substr(ok), summary) << threads;

    // The original is then dropped and restored in place with the same thread count.
    db_.Exec("DROP DATABASE `" + db_.name() + "`");
    CommandResult in_place = Run("--yes restore " + ShellQuote(path) + " --threads " + threads);
    ASSERT_EQ(in_place.status, 0) << threads << ": " << in_place.err;
    EXPECT_EQ(testing::Differences(at_backup, testing::TakeSnapshot(db_.name())), "") << threads;
  }
  // What the server itself counts in the original.
  const std::string in = "WHERE %s = '" + db_.name() + "'";
  auto count = [&](const std::string& table, const std::string& column) {
    std::string where = in;
    where.replace(where.find("%s"), 2, column);
    return db_.Count("SELECT COUNT(*) FROM information_schema." + table + " " + where);
  };
  // information_schema.TABLES lists views as well, so views are subtracted to count base tables.
  // Views are then counted with triggers, routines and events as the other objects.
  const int64_t tables = count("TABLES", "TABLE_SCHEMA") - count("VIEWS", "TABLE_SCHEMA");
  const int64_t objects = count("VIEWS", "TABLE_SCHEMA") + count("TRIGGERS", "TRIGGER_SCHEMA") +
                          count("ROUTINES", "ROUTINE_SCHEMA") + count("EVENTS", "EVENT_SCHEMA");
  // The stored summary must state exactly the counts the server gives.
  EXPECT_NE(summary.find(": OK: " + std::to_string(tables) + " tables match, " +
                         std::to_string(objects) + " other objects created"),
            std::string::npos)
      << summary;
  // --threads without --restore is a usage error, status 2.
  EXPECT_EQ(Run("verify " + ShellQuote(path) + " --threads 2").status, 2)
      << "--threads without --restore is a mistake";
}

TEST_F(RestoreCliTest, ACopyOnSeveralConnectionsHasTheTriggersThatLoadWithTheirTablesRenamed) {
  // In a database of the server's default collation a trigger loads with its table, on the
  // table's connection; its body names the database.
  const std::string own = "`" + db_.name() + "`";
  // A trigger whose body names this database explicitly.
  db_.Exec("CREATE TRIGGER qualified_bi BEFORE INSERT ON MemberCard FOR EACH ROW SET "
           "NEW.description = (SELECT COUNT(*) FROM " + own + ".`CardType`)");
  // Two cards in the original before the backup.
  db_.Exec("INSERT INTO MemberCard (serial) VALUES ('a'), ('b')");
  const std::string path = Backup();
  // A third card type after the backup: the original now has three, while the backup has two.
  db_.Exec("INSERT INTO CardType (name) VALUES ('after the backup')");
  for (const char* threads : {"1", "3"}) {
    const std::string copy = db_.name() + "_t" + threads;
    extra_databases_.push_back(copy);
    CommandResult r = Run("restore " + ShellQuote(path) + " --into " + copy + " --threads " +
                          threads);
    ASSERT_EQ(r.status, 0) << threads << ": " << r.out << r.err;
    // The insert fires the copy's trigger, which must count the copy's CardType (2, as in the
    // backup), not the original's 3.
    db_.Exec("INSERT INTO `" + copy + "`.MemberCard (serial) VALUES ('c')");
    EXPECT_EQ(db_.Scalar("SELECT description FROM `" + copy + "`.MemberCard WHERE serial = 'c'"),
              "2")
        << threads << ": the copy's trigger counts the copy's two card types, not the original's "
        << db_.Count("SELECT COUNT(*) FROM CardType");
    // Three cards in the copy: the backup's two plus this one.
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM `" + copy + "`.MemberCard"), 3) << threads;
  }
  // The original keeps its own two cards.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard"), 2) << "the original is untouched";
}

TEST_F(RestoreCliTest, UnsafeOrOwnNamesAreRefusedForInto) {
  const std::string path = Backup();
  // Each name must be refused with status 2 and an "--into: " message: empty, with a hyphen, a
  // space or a backtick, two system schemas, the database's own name also in upper case, 65
  // characters (one more than the 64 MariaDB allows), the scratch prefix, and non-ASCII letters.
  for (const std::string& name :
       {std::string("''"), std::string("'a-b'"), std::string("'a b'"), std::string("mysql"),
        std::string("INFORMATION_SCHEMA"), db_.name(), UpperCase(db_.name()),
        std::string(65, 'x'), std::string("autobackup_verify_1"), std::string("'a`b'"),
        std::string("名字")}) {
    // The names are not passed through ShellQuote. Those written in single quotes in the list,
    // such as "'a b'", reach the binary as one argument without the quotes.
    CommandResult r = Run("--yes restore " + ShellQuote(path) + " --into " + name);
    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
    EXPECT_NE(r.err.find("--into: "), std::string::npos) << r.err;
  }
  // Neither refused run touched the original's two rows.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM CardType"), 2);
}

TEST_F(RestoreCliTest, ARestoreOntoADatabaseWithTablesWritesASafetyBackupFirst) {
  const std::string path = Backup();
  // A row added after the backup, so the safety backup is the only file that holds it.
  db_.Exec("INSERT INTO CardType (name) VALUES ('kept')");
  // Files that a safety backup of this minute or the next would be named as are never replaced.
  const std::string now = FormatDateTime("yyyy-mm-dd_hh-nn", RealClock().Now());
  // 1.0/1440 is one minute in the day units of Now(), so `next` is the name a safety backup would
  // get in the following minute.
  const std::string next = FormatDateTime("yyyy-mm-dd_hh-nn", RealClock().Now() + 1.0 / 1440);
  // Both names are taken, so whichever minute the restore runs in, its plain name exists and the
  // "-2" name is expected instead.
  home_.Write("backups/" + now + "-before-restore.bak", "taken");
  home_.Write("backups/" + next + "-before-restore.bak", "taken");

  CommandResult r = Run("--yes restore " + ShellQuote(path));
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("safety backup: (.*)\n"))) << r.out;
  const std::string safety = m[1];
  EXPECT_TRUE(std::regex_match(
      safety, std::regex(home_.File("backups/") +
                         "\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-before-restore-2\\.bak")))
      << safety;
  EXPECT_EQ(home_.Read("backups/" + now + "-before-restore.bak"), "taken");
  EXPECT_EQ(home_.Read("backups/" + next + "-before-restore.bak"), "taken");
  // The safety backup is reported before the restore's success.
  EXPECT_LT(r.out.find("safety backup: "), r.out.find("restored `"));
  // 'kept' is gone: the restore replaced the data with the backup's.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM CardType WHERE name = 'kept'"), 0);

  // Restoring the safety backup itself, without writing another.
  CommandResult back = Run("--yes restore " + ShellQuote(safety) + " --no-safety-backup");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM CardType WHERE name = 'kept'"), 1)
      << "the safety backup holds the database as it was before the restore";
  EXPECT_EQ(back.out.find("safety backup: "), std::string::npos) << "none with --no-safety-backup";
  // Three names: the two placeholders and the one safety backup that was written.
  EXPECT_EQ(SafetyBackups().size(), 3u);
}

TEST_F(RestoreCliTest, AFailingStatementIsNamedWithTheSafetyBackup) {
  std::string script = Inflate(Backup());
  const size_t unlock = script.find("UNLOCK TABLES;");
  ASSERT_NE(unlock, std::string::npos);
  // 14 is the length of "UNLOCK TABLES;". The invalid statement has the same length, so no later
  // offset moves.
  script.replace(unlock, 14, "UNLOCK TABLEZ;");
  Deflate(script, home_.File("broken.bak"));
  // The statement's line, counted from 1.
  const uint64_t line = 1 + static_cast<uint64_t>(
                                std::count(script.begin(), script.begin() + unlock, '\n'));

  CommandResult r = Run("--yes restore " + ShellQuote(home_.File("broken.bak")));
  EXPECT_EQ(r.status, 1);
  // The safety backup was written before the failing statement ran.
  ASSERT_EQ(SafetyBackups().size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("Statement \\d+ \\(line " + std::to_string(line) +
                        "\\) failed: .*UNLOCK TABLEZ.*The database `" + db_.name() +
                        "` is incomplete; the database as it was before is in the safety "
                        "backup " + home_.File("backups/") + SafetyBackups()[0])))
      << r.err;
  // The named safety backup brings back the table's two rows.
  CommandResult back =
      Run("--yes restore " + ShellQuote(home_.File("backups/" + SafetyBackups()[0])));
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM CardType"), 2);
}

TEST_F(RestoreCliTest, AStoppedRestoreNamesItsSafetyBackupWhichBringsTheDatabaseBack) {
  // A big table, so the restore takes long enough to be interrupted.
  BigTable();
  const std::string path = Backup();
  db_.Exec("INSERT INTO CardType (name) VALUES ('kept')");
  const testing::Snapshot before = testing::TakeSnapshot(db_.name());

  pid_t pid = Spawn("--yes restore " + ShellQuote(path));
  // Waits up to 120 s for a restore progress line between 10 and 99 %.
  ASSERT_TRUE(WaitFor([&] { return Begun("restore"); },
                      120))
      << Spawned("err");
  ::kill(pid, SIGTERM);
  // SIGTERM asks the restore to stop. The binary exits 1 and names the safety backup, whose path
  // is taken from stdout.
  EXPECT_EQ(WaitExit(pid), 1);
  const std::string err = Spawned("err");
  std::smatch m;
  const std::string out = Spawned("out");
  ASSERT_TRUE(std::regex_search(out, m, std::regex("safety backup: (.*)\n"))) << out;
  const std::string safety = m[1];
  EXPECT_NE(err.find("The restore was stopped on request: the database `" + db_.name() +
                     "` is incomplete; the database as it was before is in the safety backup " +
                     safety),
            std::string::npos)
      << err;
  // Fewer than all rows of `big` are present, so the restore stopped partway.
  EXPECT_LT(db_.Count("SELECT COUNT(*) FROM `" + db_.name() + "`.big"), 300000);

  // Killed outright, a second time: the safety backup is complete before the restore starts.
  pid = Spawn("--yes restore " + ShellQuote(path) + " --no-safety-backup");
  // A second restore, without a safety backup, so the first run's safety backup is the only copy
  // of the earlier state. It is killed with SIGKILL partway through.
  ASSERT_TRUE(WaitFor([&] { return Begun("restore"); },
                      120));
  ::kill(pid, SIGKILL);
  WaitExit(pid);

  // The first run's safety backup must still bring back the snapshot taken before either restore.
  CommandResult back = Run("--yes restore " + ShellQuote(safety) + " --no-safety-backup");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(testing::Differences(before, testing::TakeSnapshot(db_.name())), "");
}

TEST_F(RestoreCliTest, AConnectionKilledWhileItLoadsATableFailsTheParallelRestoreClearly) {
  BigTable();
  const std::string path = Backup();
  // Two connections and no safety backup, so the only failure is the killed connection.
  pid_t pid = Spawn("--yes restore " + ShellQuote(path) + " --threads 2 --no-safety-backup");
  // The connection that loads `big` (the restore's own: it names this test's database nowhere
  // else) is killed as soon as it runs a row.
  std::string id;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Looks for the connection running INSERT INTO `big` in this test's database. An empty
        // result keeps polling for up to 60 s.
        id = db_.Scalar("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + db_.name() +
                        "' AND INFO LIKE 'INSERT INTO `big` VALUES%' LIMIT 1");
        return !id.empty();
      },
      60))
      << Spawned("err");
  // Killing the connection on the server ends it mid-load. The pattern below accepts any of three
  // wordings for the lost connection.
  db_.Exec("KILL CONNECTION " + id);
  EXPECT_EQ(WaitExit(pid), 1);
  const std::string err = Spawned("err");
  EXPECT_TRUE(std::regex_search(
      err, std::regex("ERROR Statement \\d+ \\(line \\d+, table `big`\\) failed: [^\\n]*(Lost "
                      "connection|gone away|killed)[^\\n]*\\[statement: INSERT INTO `big` "
                      "VALUES [^\\n]*\\]\\. The database `" +
                      db_.name() + "` is incomplete")))
      << err;
  // A failed restore prints no success, and `big` is left short of its rows.
  EXPECT_EQ(Spawned("out").find("restored"), std::string::npos) << Spawned("out");
  EXPECT_LT(db_.Count("SELECT COUNT(*) FROM big"), 300000);
}

TEST_F(RestoreCliTest, AStoppedVerifyDropsItsScratchDatabase) {
  BigTable();
  const std::string path = Backup();
  // verify --restore creates a scratch database, which stopping it must remove.
  pid_t pid = Spawn("verify " + ShellQuote(path) + " --restore");
  ASSERT_TRUE(WaitFor([&] {
    // Waits until the scratch database's load reports 10 to 99 %.
    return Begun("scratch database");
  }, 120)) << Spawned("err");
  // While it runs, exactly one scratch database named in the log exists.
  EXPECT_EQ(ScratchDatabases(Spawned("err")), 1) << "while it restores";
  ::kill(pid, SIGINT);
  // SIGINT gives status 1, a STOPPED report, and no scratch database left behind.
  EXPECT_EQ(WaitExit(pid), 1);
  EXPECT_NE(Spawned("out").find(": STOPPED: "), std::string::npos) << Spawned("out");
  EXPECT_EQ(ScratchDatabases(Spawned("err")), 0);
}

TEST_F(RestoreCliTest, AChineseBackupFolderHoldsEveryBackupUnderItsOwnName) {
  // Config.xml holds the folder in GBK; on disk and on the terminal it is UTF-8.
  WriteConfig(gbk(home_.File("备份")), "2", port());
  const std::string path = Backup();
  EXPECT_EQ(path.rfind(home_.File("备份/"), 0), 0u) << path;
  EXPECT_TRUE(FileExists(path)) << path;
  // verify --restore works on a backup at that path.
  CommandResult v = Run("verify " + ShellQuote(path) + " --restore");
  EXPECT_EQ(v.status, 0) << v.out << v.err;

  // The restore's safety backup goes into the same folder and is named both on stdout and in
  // stderr's "Safety backup written" line.
  CommandResult r = Run("--yes restore " + ShellQuote(path));
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("safety backup: (.*)\n"))) << r.out;
  const std::string safety = m[1];
  EXPECT_EQ(safety.rfind(home_.File("备份/"), 0), 0u) << safety;
  EXPECT_TRUE(FileExists(safety)) << safety;
  EXPECT_NE(r.err.find("Safety backup written: " + safety), std::string::npos) << r.err;
}

TEST_F(BackupCliTest, EveryBackupCommandHasHelp) {
  // Each command's --help exits 0 and prints a usage line naming the command.
  for (const char* command : {"backup", "restore", "verify"}) {
    CommandResult r = Run(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("usage: autobackup [--home DIR] [--yes] ") + command),
              std::string::npos)
        << r.out;
  }
  // restore without a file is a usage error, status 2.
  EXPECT_EQ(Run("restore").status, 2);
  // 0 and 65 lie outside 1 to 64, "x" and "" are not numbers, "-1" is negative and "1.5" is not
  // whole. Each must give status 2 with the same message, here in the "--threads=" form.
  for (const char* threads : {"0", "65", "x", "", "-1", "1.5"}) {
    CommandResult r = Run("--yes restore " + ShellQuote(home_.File("none.bak")) + " --threads=" +
                          threads);
    EXPECT_EQ(r.status, 2) << threads;
    EXPECT_NE(r.err.find("--threads needs a whole number from 1 to 64"), std::string::npos)
        << threads << ": " << r.err;
  }
  // Two files for verify, or an argument to backup, are usage errors with status 2.
  EXPECT_EQ(Run("verify a b").status, 2);
  EXPECT_EQ(Run("backup extra").status, 2);
}

}  // namespace
}  // namespace ab
