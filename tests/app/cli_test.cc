// Black-box tests of the console front end: the built binary, run with --home on a temporary
// folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <utility>
#include <vector>

#include "config/des_cipher.h"
#include "platform/home_lock.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;

// Each test runs the binary AB_AUTOBACKUP_BIN against its own fresh temporary home, then reads
// back the Config.xml it saved.
class CliTest : public ::testing::Test {
 protected:
  // --home always comes before the other arguments; `input` is fed to the command's standard
  // input.
  CommandResult Run(const std::string& args, const std::string& input = "") {
    return RunCommand(std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home_.path()) +
                          " " + args,
                      input);
  }
  std::string ConfigValue(const std::string& section, const std::string& key) {
    XmlDocument doc = XmlDocument::LoadFile(home_.File("Config.xml"));
    // Section names a child of the document element and key a child of that; the text comes back
    // as UTF-8 so it compares with plain literals.
    return utf8(doc.DocumentElement().Child(section).Child(key).Text());
  }

  testing::TempDir home_;
};

// `setup` on a terminal (a pseudo-terminal the test types into), with stored settings.
class SetupOnATerminalTest : public CliTest {
 protected:
  // The text goes in unchanged, so a test can store an encrypted password or text that does not
  // decrypt at all.
  void Store(const std::string& password_text) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig><Database><Server>db1</Server>"
        "<Database>shop</Database><UserName>clerk</UserName><Password>";
    home_.Write("Config.xml", xml + password_text + "</Password></Database></SysConfig>");
  }
  // Runs setup, typing `password` at the password prompt and Enter at the three others.
  CommandResult Setup(const std::string& password) {
    // The answers file goes to the AB_PTY_RUN script; each line holds a prompt and, after a tab,
    // what to type, and the empty answers press Enter.
    home_.Write("answers", "服务器:\t\n数据库:\t\n登录名:\t\n登录密码:\t" + password + "\n");
    return RunCommand("python3 " + ShellQuote(AB_PTY_RUN) + " " +
                      ShellQuote(home_.File("answers")) + " -- " + AB_AUTOBACKUP_BIN + " --home " +
                      ShellQuote(home_.path()) + " setup");
  }
  std::string StoredPassword() {
    // Decrypted with the key the program uses, so an empty result means no password is stored.
    return DES_DecryptHex(ConfigValue("Database", "Password"), kCredentialKey);
  }
};

// The stored server db1 does not answer: setup saves, says so and exits 1.
TEST_F(SetupOnATerminalTest, EnterKeepsEverySettingTheStoredPasswordIncluded) {
  Store(DES_EncryptHex("s3cret", kCredentialKey));
  // An empty answer presses Enter at the password prompt.
  CommandResult r = Setup("");
  ASSERT_EQ(r.status, 1) << r.out;
  // Status 1 together with this message shows the settings were saved even though db1 is
  // unreachable.
  EXPECT_NE(r.out.find("cannot be reached with these settings"), std::string::npos) << r.out;
  EXPECT_EQ(StoredPassword(), "s3cret") << r.out;
  EXPECT_EQ(ConfigValue("Database", "Server"), "db1");
  EXPECT_EQ(ConfigValue("Database", "Database"), "shop");
  EXPECT_EQ(ConfigValue("Database", "UserName"), "clerk");
  EXPECT_NE(r.out.find("登录密码: (Enter keeps the stored one, \"-\" clears it)"),
            std::string::npos)
      << "the prompt does not say how to keep or clear the password: " << r.out;
  // The stored password must never appear on the terminal.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << "the password was shown";
}

TEST_F(SetupOnATerminalTest, TheWayShownInThePromptClearsThePasswordAndTypingReplacesIt) {
  Store(DES_EncryptHex("s3cret", kCredentialKey));
  // "-" at the prompt clears the password.
  CommandResult cleared = Setup("-");
  ASSERT_EQ(cleared.status, 1) << "saved, but db1 does not answer: " << cleared.out;
  EXPECT_EQ(StoredPassword(), "");
  // A second run on the same home replaces the password that was just cleared.
  CommandResult typed = Setup("n3w-pa55");
  ASSERT_EQ(typed.status, 1) << "saved, but db1 does not answer: " << typed.out;
  EXPECT_EQ(StoredPassword(), "n3w-pa55");
}

TEST_F(SetupOnATerminalTest, AStoredPasswordThatCannotBeDecryptedStartsEmptyWithAWarning) {
  // Neither text is valid DES_EncryptHex output: "ABC" has an odd length and the other holds
  // non-hex letters.
  for (const char* broken : {"ABC", "ZZZZZZZZZZZZZZZZ"}) {
    Store(broken);
    CommandResult r = Setup("");
    ASSERT_EQ(r.status, 1) << "saved, but db1 does not answer: " << broken << ": " << r.out;
    EXPECT_NE(r.out.find("WARNING The stored password"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("登录密码: (none; Enter keeps it empty)"), std::string::npos) << r.out;
    // Enter at the empty prompt saves an empty password, so the broken text is gone from the file.
    EXPECT_EQ(StoredPassword(), "") << broken;
    EXPECT_EQ(ConfigValue("Database", "Server"), "db1");
  }
}

// Typed at the prompt, the server may carry its port, which the prompt shows with it; settings
// that reach the database make setup say so and exit 0.
TEST_F(SetupOnATerminalTest, TheServerPromptShowsAndTakesThePortAndAWorkingSetupSaysSo) {
  Store(DES_EncryptHex("s3cret", kCredentialKey));
  db::ConnectionSettings server = testing::ServerSettings();
  // The first line waits for the server prompt showing the stored server with a port, then types
  // the test server's host:port.
  home_.Write("answers", "服务器: [db1:3309]\t" + server.server + ":" + std::to_string(server.port) +
                             "\n数据库:\tmysql\n登录名:\t" + server.user + "\n登录密码:\t" +
                             server.password + "\n");
  CommandResult r = RunCommand("python3 " + ShellQuote(AB_PTY_RUN) + " " +
                               ShellQuote(home_.File("answers")) + " -- " + AB_AUTOBACKUP_BIN +
                               " --home " + ShellQuote(home_.path()) + " setup");
  // Status 0 only because the test server really answers.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ConfigValue("Database", "Server"), server.server);
  // A port typed with the server is saved in its own Port element.
  EXPECT_EQ(ConfigValue("Database", "Port"), std::to_string(server.port));
  EXPECT_EQ(StoredPassword(), server.password);
  EXPECT_NE(r.out.find("Connected: the database mysql on " + server.server + ":" +
                       std::to_string(server.port)),
            std::string::npos)
      << r.out;
}

TEST_F(CliTest, SetupWithoutATerminalAndWithoutSettingsIsAUsageErrorAndSavesNothing) {
  // Without a terminal, neither plain setup nor --yes supplies settings, so both are usage errors.
  for (const char* args : {"setup", "setup --yes"}) {
    CommandResult r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    // rfind with position 0 tests a prefix: the message must begin the error output.
    EXPECT_EQ(r.err.rfind("autobackup: setup asks for the settings on a terminal; without one, "
                          "give them: --server HOST[:PORT]",
                          0),
              0u)
        << r.err;
    // A usage error must leave the home without a Config.xml.
    EXPECT_FALSE(std::filesystem::exists(home_.File("Config.xml"))) << args << ": defaults saved";
  }
}

TEST_F(CliTest, SetupRefusesAPortThatIsNoPortAndSavesNothing) {
  // Ports 0, 65536 and non-numeric ones, a port in --server that contradicts --port, an empty
  // server and a port with no host are all refused before anything is saved.
  for (const char* args : {"setup --port 0", "setup --port 65536", "setup --port abc",
                           "setup --server db1:99999", "setup --server db1:x",
                           "setup --server db1:3306 --port 3307", "setup --server ''",
                           "setup --server :3306"}) {
    CommandResult r = Run(args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    EXPECT_EQ(r.err.rfind("autobackup: ", 0), 0u) << args << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(home_.File("Config.xml"))) << args;
  }
}

// The settings are saved whatever the test of them says; the status is 0 only when they reach the
// database, and the log says what to do when they do not.
TEST_F(CliTest, SetupSavesEitherWayAndExitsZeroOnlyWhenTheDatabaseAnswers) {
  db::ConnectionSettings s = testing::ServerSettings();
  const std::string where = s.server + ":" + std::to_string(s.port);
  // Each case holds the setup arguments, the Port then saved, the password it should decrypt to,
  // the exit status, and a text expected on stdout or stderr.
  struct Case {
    std::string args, port, password;
    int status;
    const char* said;
  } cases[] = {
      {"--server " + where + " --user " + s.user + " --password " + ShellQuote(s.password) +
           " --database mysql",
       std::to_string(s.port), s.password, 0, "Connected: the database mysql on"},
      {"--password not-the-password", std::to_string(s.port), "not-the-password", 1,
       "Access denied"},
      {"--password " + ShellQuote(s.password) + " --database abt_no_such_db",
       std::to_string(s.port), s.password, 1,
       "The server answers but has no database `abt_no_such_db`: create it with 'autobackup "
       "setup --create SCRIPT'"},
      {"--port 1", "1", s.password, 1,
       "Check the server and the port (--server HOST:PORT or --port)"},
  };
  // The cases share one home and run in order; a later case that gives no --server keeps the
  // server the first case saved.
  for (const auto& c : cases) {
    CommandResult r = Run("setup " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.args << ": " << r.out << r.err;
    // Still the first case's server, since no later case gives --server.
    EXPECT_EQ(ConfigValue("Database", "Server"), s.server) << c.args;
    // The last case's --port 1 points at a port where nothing is expected to listen.
    EXPECT_EQ(ConfigValue("Database", "Port"), c.port) << c.args;
    EXPECT_EQ(DES_DecryptHex(ConfigValue("Database", "Password"), kCredentialKey), c.password)
        << c.args;
    // Failing cases must report the save as well.
    EXPECT_NE(r.out.find("Saved in " + home_.File("Config.xml")), std::string::npos) << r.out;
  }
}

TEST_F(CliTest, SetupCreateUnattendedNeedsYesAndAMissingScriptIsNoSuchFile) {
  // A script that names the CarShop database; the refusal must name it too.
  home_.Write("shop.sql", "CREATE DATABASE IF NOT EXISTS `CarShop`;\nUSE `CarShop`;\n");
  CommandResult r = Run("setup --server 127.0.0.1 --create " + ShellQuote(home_.File("shop.sql")));
  // With no terminal and no --yes, the run stops with status 1 before changing anything.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("which creates (or replaces) the database `CarShop`; confirm on a terminal "
                       "or give --yes. Nothing was changed"),
            std::string::npos)
      << r.err;
  // Even with --yes, a script that does not exist is reported as no such file.
  CommandResult missing = Run("setup --yes --create " + ShellQuote(home_.File("nope.sql")));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("setup --create " + home_.File("nope.sql") + ": no such file"),
            std::string::npos)
      << missing.err;
  // Neither run saved any settings.
  EXPECT_FALSE(std::filesystem::exists(home_.File("Config.xml"))) << "nothing was saved";
}

TEST_F(CliTest, AHomeThatDoesNotExistIsSaidToBeMissingWithStatusTwo) {
  // A home path beneath the temporary folder that does not exist.
  const std::string home = home_.File("no/such/home");
  // x.bak lies in the real temporary home, giving verify a file to read.
  home_.Write("x.bak", "");
  for (const char* args : {"settings", "status", "setup --server db1", "backup", "daily", "run",
                           "offsite list", "restore x.bak"}) {
    CommandResult r = RunCommand(std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home) +
                                 " " + args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.err;
    // The exact message, which names where the home came from, here "from --home".
    EXPECT_EQ(r.err, "autobackup: the home " + home +
                         "/ (from --home) does not exist: create it, or name another with "
                         "--home DIR\n")
        << args;
  }
  // The same check with the home taken from AUTOBACKUP_HOME.
  CommandResult from_env = RunCommand("AUTOBACKUP_HOME=" + ShellQuote(home) + " " +
                                      AB_AUTOBACKUP_BIN + " status");
  EXPECT_EQ(from_env.status, 2);
  EXPECT_NE(from_env.err.find("(from $AUTOBACKUP_HOME) does not exist"), std::string::npos)
      << from_env.err;
  // None of the failing commands may create the missing home.
  EXPECT_FALSE(std::filesystem::exists(home_.File("no"))) << "nothing was created";
  // Commands that do not work in the home need none.
  CommandResult verify = RunCommand(std::string(AB_AUTOBACKUP_BIN) + " --home " + ShellQuote(home) +
                                    " verify " + ShellQuote(home_.File("x.bak")));
  // verify needs no home: it reads the empty file, reports BAD and exits with 1.
  EXPECT_EQ(verify.status, 1) << verify.err;
  EXPECT_NE(verify.out.find("BAD"), std::string::npos) << verify.out;
}

TEST_F(CliTest, AMissingOrUnreadableBackupFileIsSaidSoNotCalledIncomplete) {
  // A two-byte file that exists but is not a complete backup.
  home_.Write("half.bak", "x\x9c");
  const struct {
    std::string file;
    std::string said;
  } cases[] = {
      {home_.File("missing.bak"), "no such file"},
      {home_.path().substr(0, home_.path().size() - 1), "a folder, not a file"},
  };
  for (const auto& c : cases) {
    CommandResult verify = Run("verify " + ShellQuote(c.file));
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, c.file + ": BAD: " + c.said + "\n");
    CommandResult restore = Run("--yes restore " + ShellQuote(c.file));
    EXPECT_EQ(restore.status, 1);
    // restore reports the same cause and says nothing was restored.
    EXPECT_NE(restore.err.find(c.file + ": " + c.said + "; nothing was restored"), std::string::npos)
        << restore.err;
    // A missing file or a folder must not be called an incomplete backup.
    EXPECT_EQ(restore.err.find("not a complete backup"), std::string::npos) << restore.err;
  }
  // A file that is there but incomplete is still called so.
  CommandResult half = Run("--yes restore " + ShellQuote(home_.File("half.bak")));
  EXPECT_EQ(half.status, 1);
  EXPECT_NE(half.err.find("is not a complete backup"), std::string::npos) << half.err;
}

TEST_F(CliTest, TheLockConflictIsSaidOnceWithWhatToDo) {
  // The test process holds the home lock itself, so its own pid is the one the message must
  // report.
  HomeLock held(home_.File("autobackup.lock"));
  for (const char* args : {"backup", "daily", "run"}) {
    CommandResult r = Run(args);
    // Status 4 marks a lock held by another process.
    EXPECT_EQ(r.status, 4) << args;
    size_t first = r.err.find("Another AutoBackup process (pid " + std::to_string(::getpid()) + ")");
    ASSERT_NE(first, std::string::npos) << args << ": " << r.err;
    // Searching again after the first match checks that the message appears only once.
    EXPECT_EQ(r.err.find("Another AutoBackup process", first + 1), std::string::npos)
        << args << ": said twice: " << r.err;
    EXPECT_NE(r.err.find("Try again when it has ended"), std::string::npos) << r.err;
  }
}

// Config.xml holding a password that every user may read is its owner's alone after a save.
TEST_F(CliTest, AConfigFileWithAPasswordThatOthersMayReadBecomesModeSixHundredWhenSaved) {
  // A config with an encrypted password, which chmod then makes readable by every user.
  home_.Write("Config.xml",
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig><Database><Password>" +
                  DES_EncryptHex("s3cret", kCredentialKey) + "</Password></Database></SysConfig>");
  ::chmod(home_.File("Config.xml").c_str(), 0644);
  CommandResult r = Run("settings --days 3");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(home_.File("Config.xml").c_str(), &st), 0);
  // The 07777 mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The earlier, wider permissions are warned about on stderr.
  EXPECT_NE(r.err.find("WARNING Config.xml holds the database password"), std::string::npos)
      << r.err;
  EXPECT_EQ(ConfigValue("SaveDays", "Days"), "3");
}

// `sudo autobackup setup` on the service's home: the files it writes belong to the home's owner.
TEST_F(CliTest, RunAsRootOnAnotherUsersHomeTheCommandWorksAsThatUser) {
  // chown to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::chmod(home_.path().c_str(), 0700), 0);
  // The home is given to uid and gid 65534 and closed to everyone else.
  ASSERT_EQ(::chown(home_.path().c_str(), 65534, 65534), 0);
  CommandResult r = Run("setup --server 127.0.0.1 --port 1 --password pw");
  // Nothing listens on port 1, so the settings are saved and the status is 1.
  EXPECT_EQ(r.status, 1) << r.err;  // saved, nothing listens on port 1
  struct stat st;
  ASSERT_EQ(::stat(home_.File("Config.xml").c_str(), &st), 0) << r.err;
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  CommandResult status = Run("status");
  // Any status but 2 means the home was accepted when run as root.
  EXPECT_NE(status.status, 2) << "the home is usable as its owner: " << status.err;
  ASSERT_EQ(::stat(home_.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u) << "the home keeps its owner";
}

TEST_F(CliTest, BadArgumentsGiveStatusTwoAndOneClearLine) {
  // A missing command, an unknown command, an unknown global option, an extra argument, an
  // interval of 21, an option without its value, an unknown option, and base64 with no mode or an
  // invalid one.
  for (const char* args : {"", "bogus", "--bogus settings", "settings extra",
                           "settings --interval 21", "settings --interval", "settings --nope 1",
                           "base64", "base64 both"}) {
    CommandResult r = Run(args);
    EXPECT_EQ(r.status, 2) << "autobackup " << args;
    EXPECT_EQ(r.err.rfind("autobackup: ", 0), 0u) << "autobackup " << args << ": " << r.err;
  }
}

TEST_F(CliTest, TheGlobalOptionsAreTakenAfterTheCommandToo) {
  // --home and --yes are given after the command name.
  CommandResult r = RunCommand(std::string(AB_AUTOBACKUP_BIN) + " settings --days 3 --home " +
                               ShellQuote(home_.path()) + " --yes");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ConfigValue("SaveDays", "Days"), "3")
      << "not saved in the home given after the command";
  // The --home=DIR form is accepted after the command too.
  CommandResult setup = RunCommand(std::string(AB_AUTOBACKUP_BIN) +
                                   " setup --server db1 "
                                   "--database shop --user clerk --password pw --home=" +
                                   ShellQuote(home_.path()) + " --yes");
  ASSERT_EQ(setup.status, 1) << "saved, but db1 does not answer: " << setup.err;
  EXPECT_EQ(ConfigValue("Database", "Server"), "db1");
  // A second, different --home is a usage error.
  CommandResult twice = Run("settings --home /elsewhere");
  EXPECT_EQ(twice.status, 2) << "two different homes: " << twice.err;
}

TEST_F(CliTest, AnUnknownCommandIsNotOfferedAHelpOfItsOwn) {
  for (const char* args : {"bogus", "--bogus settings", "bogus --help"}) {
    CommandResult r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    // The hint must not suggest help for a command that does not exist.
    EXPECT_EQ(r.err.find("bogus --help"), std::string::npos) << args << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'autobackup --help'."), std::string::npos) << args << ": " << r.err;
  }
  CommandResult known = Run("settings --nope");
  // A known command's error also points to that command's own help.
  EXPECT_NE(known.err.find("or 'autobackup settings --help'"), std::string::npos) << known.err;
}

TEST_F(CliTest, EveryCommandHasHelp) {
  for (const char* command : {"settings", "base64"}) {
    CommandResult r = Run(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command;
    // The usage line lists the global options first, then the command.
    EXPECT_NE(r.out.find(std::string("usage: autobackup [--home DIR] [--yes] ") + command),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(Run("--help").status, 0);
}

TEST_F(CliTest, SettingsWithoutConfigShowsEmptyValuesAndWritesNothing) {
  CommandResult r = Run("settings");
  EXPECT_EQ(r.status, 0) << r.err;
  // With no Config.xml, every value shows empty except AutoInterval, which shows -1.
  EXPECT_EQ(r.out, "BackupPath: \nAutoInterval: -1\nDays: \nBranchNumber: \n");
  // test -e exits nonzero when the file does not exist.
  EXPECT_NE(RunCommand("test -e " + ShellQuote(home_.File("Config.xml"))).status, 0);
}

TEST_F(CliTest, SettingsSavesAllFourValuesLikeTheSaveButton) {
  // A non-ASCII folder, and a branch number mixed with letters and a dash.
  CommandResult r = Run("settings --folder /srv/备份 --interval 12 --days 7 --branch 0a1-2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ConfigValue("AutoInterval", "AutoInterval"), "12");
  EXPECT_EQ(ConfigValue("Database", "BackupPath"), "/srv/备份");
  EXPECT_EQ(ConfigValue("SaveDays", "Days"), "7");
  // Only the digits are kept, so "0a1-2" becomes "012".
  EXPECT_EQ(ConfigValue("BranchNumber", "BranchNumber"), "012") << "only digits pass";
  EXPECT_NE(r.err.find("[参数设置] 参数设置完成,建议重启 交互程序..."), std::string::npos) << r.err;
  // The stored index is shown together with its entry's text.
  EXPECT_NE(r.out.find("AutoInterval: 12 (90分钟)"), std::string::npos) << r.out;

  // The screen shows the stored values the next time; an entry text selects its index.
  CommandResult again = Run("settings --interval 更大时间");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ConfigValue("AutoInterval", "AutoInterval"), "20");
  // Values not given on this run are saved again as they were stored.
  EXPECT_EQ(ConfigValue("SaveDays", "Days"), "7") << "unchanged values are saved as shown";
}

TEST_F(CliTest, DaysBelowOneAreSavedAsGivenAndShownWithTheRetentionInForce) {
  // 0 and -5 are stored as given and shown with the retention actually applied.
  for (const char* days : {"0", "-5"}) {
    CommandResult r = Run(std::string("settings --days ") + days);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ConfigValue("SaveDays", "Days"), days);
    EXPECT_NE(
        r.out.find(std::string("Days: ") + days + " (a retention below one day is taken as 2)"),
        std::string::npos)
        << r.out;
  }
}

TEST_F(CliTest, DaysThatAreNoNumberFailAfterTheFileWasSaved) {
  // Days that are no number are still saved together with the other values, and the run then exits
  // with 1.
  CommandResult r = Run("settings --days abc --branch 5");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'abc' is not a valid integer value"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The settings were saved, but Days is no whole number"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("backups are kept for 2 days until it is one"), std::string::npos) << r.err;
  // The completion message is not printed once the error has occurred.
  EXPECT_EQ(r.err.find("参数设置完成"), std::string::npos) << "no balloon after the error";
  EXPECT_EQ(ConfigValue("SaveDays", "Days"), "abc");
  EXPECT_EQ(ConfigValue("BranchNumber", "BranchNumber"), "5");
}

TEST_F(CliTest, MalformedConfigIsNotOverwrittenByShowingSettings) {
  // A truncated document that does not parse.
  home_.Write("Config.xml", "<SysConfig><Database>");
  CommandResult r = Run("settings");
  EXPECT_EQ(r.status, 0);
  // Showing the settings leaves the file byte for byte as it was.
  EXPECT_EQ(home_.Read("Config.xml"), "<SysConfig><Database>");
  EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
}

TEST_F(CliTest, Base64PairRoundTripsGbkText) {
  CommandResult enc = Run("base64 encode", "尊敬的会员");
  ASSERT_EQ(enc.status, 0);
  // The expected text is fixed, so encoding is checked on its own, not only the round trip.
  EXPECT_EQ(enc.out, "1/C+tLXEu+HUsQ==") << "the Base64 of the GBK bytes";
  CommandResult dec = Run("base64 decode", enc.out);
  ASSERT_EQ(dec.status, 0);
  EXPECT_EQ(dec.out, "尊敬的会员");
  // For these five characters both counts on stderr are 10.
  EXPECT_NE(dec.err.find("预设:10 返回:10"), std::string::npos) << dec.err;
}

TEST_F(CliTest, Base64RawBreaksLinesAfterSeventySixCharacters) {
  // 57 bytes make 76 Base64 characters, since 57 / 3 * 4 = 76; CR LF follows, 78 bytes in all.
  CommandResult enc = Run("base64 encode --raw", std::string(57, 'x'));
  ASSERT_EQ(enc.status, 0);
  EXPECT_EQ(enc.out.size(), 78u);
  // The line break is CR LF, not a lone LF.
  EXPECT_EQ(enc.out.substr(76), "\r\n");
}

}  // namespace
}  // namespace ab
