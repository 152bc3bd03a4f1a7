/*
 * Drives the database setup dialog through a fake UI against a real server. It checks what the
 * dialog shows, what it writes to Config.xml under the Database element, and what it creates from
 * a chosen SQL script. Each test gets a fresh temporary program directory and a reset
 * configuration singleton, so Saved() reads only what that test's dialog wrote. Dialog() seeds the
 * stored port and fills in the server account. The fake UI supplies queued button answers, a file
 * choice and an input answer, and it logs every box and call for the assertions.
 */
#include "config/setup_dialog.h"

#include <gtest/gtest.h>

#include "config/config_file.h"
#include "config/des_cipher.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "support/fake_ui.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::FakeUi;

// Tests that create a database store its name in created_, so TearDown can drop it even when an
// assertion stops the test early.
class SetupDialogTest : public ::testing::Test {
 protected:
  // The program directory is pointed at the temp dir before the reset, so Config.xml and Help.ini
  // land there. The section is chosen before any WriteString in a test, because Saved() looks the
  // keys up under the Database element.
  void SetUp() override {
    SetProgramDir(home_.path());
    config().Reset(home_.File("Config.xml"));
    config().SelectSection("Database");  // as the registry does before opening the dialog
  }
  // The configuration is reset first so no later test sees this one's values. The created database
  // is then dropped over a fresh connection with the server's own account. IF EXISTS keeps a
  // create that never happened from failing the teardown.
  void TearDown() override {
    config().Reset();
    if (!created_.empty()) {
      db::Connection c(testing::ServerSettings());
      c.Open();
      c.Execute("DROP DATABASE IF EXISTS `" + created_ + "`");
    }
  }
  // The dialog and the test share this one instance, so a WriteString here is what the dialog's
  // FormShow reads.
  static TConfigFile& config() { return TConfigFile::GetInstance(); }
  // Reads the file on disk, not the in-memory configuration, so it shows only what was written
  // out. A missing file or element reads as "<missing>", which tells an absent key apart from an
  // empty one.
  std::string Saved(const std::string& key) {
    if (!FileExists(home_.File("Config.xml"))) return "<missing>";
    XmlDocument doc = XmlDocument::LoadFile(home_.File("Config.xml"));
    XmlElement e = doc.DocumentElement().Child("Database").Child(key);
    return e ? e.Text() : "<missing>";
  }
  // A dialog filled with the test server's account.
  TfrmDBConfig Dialog() {
    // The port is written before the dialog is built so that FormShow picks it up. Server, user
    // and password are set after FormShow, because FormShow fills those fields with stored or
    // default values.
    db::ConnectionSettings s = testing::ServerSettings();
    config().WriteString("Port", std::to_string(s.port));
    TfrmDBConfig dialog(ui_, config());
    dialog.FormShow();
    dialog.cbbServer = s.server;
    dialog.edtUserName = s.user;
    dialog.edtPassword = s.password;
    return dialog;
  }

  testing::TempDir home_;
  FakeUi ui_;
  // Name of a database this test created; empty when there is none, and then TearDown drops
  // nothing.
  std::string created_;
};

// With nothing stored, FormShow falls back to the dialog's own values. OK writes the database name
// under both the Database and DBName keys. Even the empty password goes through encryption, so the
// stored value is hex text rather than empty.
TEST_F(SetupDialogTest, WithoutADatabaseKeyItProposesTheDialogsOwnDefault) {
  TfrmDBConfig dialog(ui_, config());
  dialog.FormShow();
  EXPECT_EQ(dialog.cbbServer, "localhost");
  EXPECT_EQ(dialog.edtDBName, "DiderUvor");
  EXPECT_EQ(dialog.edtUserName, "root");
  EXPECT_EQ(dialog.edtPassword, "");
  dialog.btnOkClick();
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kOk);
  EXPECT_EQ(Saved("Database"), "DiderUvor");
  EXPECT_EQ(Saved("DBName"), "DiderUvor");
  EXPECT_EQ(Saved("Password").size(), 16u) << "an empty password is stored encrypted";
  EXPECT_EQ(DES_DecryptHex(Saved("Password"), kCredentialKey), "");
}

// This is a round trip through the hex DES helpers with the shared key: FormShow decrypts the
// stored value and OK encrypts it again. The quote in the new password checks that it survives
// storage, and the find check shows the stored text does not begin with the plain password.
TEST_F(SetupDialogTest, TheStoredPasswordIsShownDecryptedAndSavedEncrypted) {
  config().WriteString("Password", DES_EncryptHex("s3cret", kCredentialKey));
  TfrmDBConfig dialog(ui_, config());
  dialog.FormShow();
  EXPECT_EQ(dialog.edtPassword, "s3cret");
  dialog.edtPassword = "new'pass";
  dialog.btnOkClick();
  EXPECT_EQ(DES_DecryptHex(Saved("Password"), kCredentialKey), "new'pass");
  EXPECT_NE(Saved("Password").find("new"), 0u);
}

// ScriptDatabaseName takes the backquoted name of the first upper-case USE statement only. A
// lower-case use, an unclosed backquote or no USE at all gives an empty name, and later USE lines
// are ignored.
TEST_F(SetupDialogTest, TheDatabaseNameComesFromTheFirstUseStatement) {
  struct Case {
    const char* script;
    const char* name;
  } cases[] = {
      {"CREATE DATABASE x;\nUSE `CarShop`;\nUSE `Other`;", "CarShop"},
      {"use `lower`;", ""},
      {"USE `name without end", ""},
      {"-- nothing here", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TfrmDBConfig::ScriptDatabaseName(c.script), c.name) << c.script;
  }
  // With a 120-character name, the closing backquote lies beyond the search window, so even a
  // well-formed name comes out empty.
  std::string far = "USE `" + std::string(120, 'a') + "`;";
  EXPECT_EQ(TfrmDBConfig::ScriptDatabaseName(far), "") << "the end is looked for in 100 characters";
}

// This is the whole create path: btnTestClick asks for a file, confirms with the name read from
// the script, runs the script and saves that name. The script begins with a UTF-8 byte order mark,
// uses CRLF endings and holds a non-ASCII literal, so each of these must reach the server intact.
TEST_F(SetupDialogTest, CreatingRunsTheScriptAndSavesTheScriptsName) {
  // The process id keeps the name apart from runs happening at the same time. Storing the name
  // before anything else lets TearDown drop the database even if a later assertion fails.
  created_ = "abt_create_" + std::to_string(::getpid());
  home_.Write("create.sql", "\xEF\xBB\xBF-- shop database\r\nCREATE DATABASE `" + created_ +
                                "` DEFAULT CHARACTER SET gbk;\r\nUSE `" + created_ +
                                "`;\r\nCREATE TABLE t (name VARCHAR(10));\r\n"
                                "INSERT INTO t VALUES ('会员');\r\n");
  TfrmDBConfig dialog = Dialog();
  dialog.edtDBName = "typed";
  // The single queued answer confirms the create. The success report after it needs no answer.
  ui_.answers = {MsgResult::kOk};
  ui_.file_answer = home_.File("create.sql");
  dialog.btnTestClick();
  ASSERT_GE(ui_.boxes.size(), 2u);
  // The confirmation names the database from the script, not the "typed" value in the field.
  EXPECT_EQ(ui_.boxes[0].text, "确认要创建名称为 '" + created_ + "' 的会员数据库吗？\r\n\r\n确认数据库登录密码正确吗...");
  EXPECT_EQ(ui_.boxes[1].text, "数据库创建成功！") << ui_.boxes[1].text;
  EXPECT_EQ(ui_.boxes[1].caption, "创建数据库");
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kOk);
  EXPECT_EQ(dialog.pb1Position, 100);
  EXPECT_EQ(Saved("Database"), created_) << "the script's name replaces what was typed";
  db::ConnectionSettings s = testing::ServerSettings();
  s.database = created_;
  db::Connection c(s);
  c.Open();
  // The script creates a GBK database, so the expected value is the GBK form of the same
  // characters the UTF-8 script held.
  EXPECT_EQ(c.OpenQuery("SELECT name FROM t")->AsString("name"), gbk("会员"))
      << "the UTF-8 script's text arrives as the same characters";
  // The fake UI logs the chooser's filter as a "file" call. It is searched for anywhere in the
  // call list because other calls come before and after it.
  EXPECT_NE(std::find(ui_.calls.begin(), ui_.calls.end(),
                      "file EXCEL文件(*.sql)|*.sql|文本文件(*.Txt)|*.Txt *.sql"),
            ui_.calls.end());
}

// A script whose USE names a missing database fails on the server. After the confirmation, the
// second box starts with the fixed failure text and goes on to the server's message. The dialog
// stays open with its progress bar still shown, and no Database key is saved.
TEST_F(SetupDialogTest, AFailingScriptIsReportedAndNothingIsSaved) {
  home_.Write("bad.sql", "USE `abt_missing_db`;\nSELECT 1;\n");
  TfrmDBConfig dialog = Dialog();
  ui_.answers = {MsgResult::kOk};
  // Calls the create step directly with a path, skipping the file chooser.
  dialog.CreateFromScript(home_.File("bad.sql"));
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[1].text.rfind(
                "创建失败！,请检查连接主机是否己安装MySQL或正确输入登录密码...\r\n\r\n 失败原因：", 0),
            0u)
      << ui_.boxes[1].text;
  EXPECT_NE(ui_.boxes[1].text.find("abt_missing_db"), std::string::npos) << "the server's reason";
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kNone) << "the dialog stays open";
  EXPECT_TRUE(dialog.pb1Visible);
  EXPECT_EQ(Saved("Database"), "<missing>");
}

// SplitServer trims spaces and, for a plain host or a bracketed IPv6 address, splits off the text
// after the colon as the port; brackets are removed. A bare IPv6 address stays whole. The port
// text is not checked here.
TEST_F(SetupDialogTest, TheServerFieldMayCarryThePort) {
  const struct {
    const char* text;
    const char* host;
    const char* port;
  } cases[] = {
      {"db1", "db1", ""},
      {"db1:3306", "db1", "3306"},
      {" 192.168.1.5:3310 ", "192.168.1.5", "3310"},
      {"db1:", "db1", ""},
      {"[::1]:3306", "::1", "3306"},
      {"[fe80::1]", "fe80::1", ""},
      {"::1", "::1", ""},                    // an IPv6 address alone: its colons are no port
      {"2001:db8::5", "2001:db8::5", ""},
      {"db1:abc", "db1", "abc"},             // split; the port check refuses it
  };
  for (const auto& c : cases) {
    auto [host, port] = TfrmDBConfig::SplitServer(c.text);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  // ParsePort accepts trimmed decimal text from 1 to 65535 and gives no value otherwise.
  // value_or(0) maps that missing value to 0, which is why "0" itself and every rejected text
  // share the expected 0.
  const struct {
    const char* text;
    int port;  // 0: no port
  } ports[] = {{"3306", 3306}, {"1", 1}, {"65535", 65535}, {" 3309 ", 3309}, {"0", 0},
               {"65536", 0},   {"-1", 0}, {"33o6", 0},     {"", 0},          {"999999", 0}};
  for (const auto& p : ports) {
    EXPECT_EQ(TfrmDBConfig::ParsePort(p.text).value_or(0), static_cast<unsigned>(p.port))
        << "'" << p.text << "'";
  }
}

// The port field shows the stored port, or a default when the stored text is not a number. On OK,
// a port typed into the server field wins over the port field, and both fields are rewritten to
// the split values before saving. A later OK with separate fields saves them as given.
TEST_F(SetupDialogTest, ThePortIsShownAndAPortInTheServerFieldIsSavedAsPort) {
  TfrmDBConfig fresh(ui_, config());
  fresh.FormShow();
  EXPECT_EQ(fresh.edtPort, "3309") << "the registry's default";
  config().WriteString("Port", "not a number");
  // The same dialog is shown again after the stored port changes, so FormShow rereads the
  // configuration on each call.
  fresh.FormShow();
  EXPECT_EQ(fresh.edtPort, "3309") << "a port that is no number counts as missing";
  config().WriteString("Port", "3310");
  TfrmDBConfig dialog(ui_, config());
  dialog.FormShow();
  EXPECT_EQ(dialog.edtPort, "3310");
  dialog.cbbServer = "db.shop.lan:3306";
  dialog.btnOkClick();
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kOk);
  EXPECT_EQ(Saved("Server"), "db.shop.lan");
  EXPECT_EQ(Saved("Port"), "3306");
  EXPECT_EQ(dialog.cbbServer, "db.shop.lan");
  EXPECT_EQ(dialog.edtPort, "3306");
  dialog.cbbServer = "db2";
  dialog.edtPort = "3307";
  dialog.btnOkClick();
  EXPECT_EQ(Saved("Server"), "db2");
  EXPECT_EQ(Saved("Port"), "3307");
}

// For each zero, too-large or non-numeric port, OK shows one error box with the range message and
// writes nothing. Config.xml is still absent afterwards, so the check runs before any write.
TEST_F(SetupDialogTest, APortThatIsNoPortIsShownAndNothingIsSaved) {
  for (const char* bad : {"0", "70000", "abc"}) {
    // Boxes pile up in the shared fake UI across rounds, so they are cleared to count only this
    // round's box.
    ui_.boxes.clear();
    TfrmDBConfig dialog(ui_, config());
    dialog.FormShow();
    dialog.edtPort = bad;
    dialog.btnOkClick();
    EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kNone) << bad;
    ASSERT_EQ(ui_.boxes.size(), 1u) << bad;
    EXPECT_EQ(ui_.boxes[0].text, "端口应为1到65535之间的整数。");
    EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kError);
    EXPECT_FALSE(FileExists(home_.File("Config.xml"))) << bad;
  }
}

// The outcome of a connection with the saved settings, with the server's own error numbers.
TEST_F(SetupDialogTest, TheTestConnectsWithTheSavedSettingsAndNamesTheServersReason) {
  // Each case saves its settings with OK and then calls TestConnection. That returns ok, the
  // server's error number, and a message that is empty only on success. Port 1 is where nothing
  // listens, and either of the two client codes for an unreachable server is accepted for it.
  db::ConnectionSettings s = testing::ServerSettings();
  struct Case {
    const char* what;
    std::string database, password;
    unsigned port;
    bool ok;
    unsigned code;
  } cases[] = {
      {"good", "mysql", s.password, s.port, true, 0},
      {"the database in capitals opens in lower case", "MySQL", s.password, s.port, true, 0},
      {"wrong password", "mysql", "not-the-password", s.port, false, 1045},
      {"no such database", "abt_no_such_db", s.password, s.port, false, 1049},
      {"nothing listens", "mysql", s.password, 1, false, 2002},
  };
  for (const auto& c : cases) {
    TfrmDBConfig dialog(ui_, config());
    dialog.FormShow();
    dialog.cbbServer = s.server;
    dialog.edtPort = std::to_string(c.port);
    dialog.edtUserName = s.user;
    dialog.edtPassword = c.password;
    dialog.edtDBName = c.database;
    dialog.btnOkClick();
    TfrmDBConfig::ConnectionCheck check = dialog.TestConnection();
    EXPECT_EQ(check.ok, c.ok) << c.what << ": " << check.message;
    if (c.code == 2002) {
      EXPECT_TRUE(check.code == 2002 || check.code == 2003) << c.what << ": " << check.code;
    } else {
      EXPECT_EQ(check.code, c.code) << c.what << ": " << check.message;
    }
    EXPECT_EQ(check.message.empty(), c.ok) << c.what;
  }
}

// SaveAndTest saves before it tests, and settings that work close the dialog with no box. On
// failure it shows an OK/Cancel box carrying the server's reason: OK keeps the dialog open for
// edits, Cancel closes it, and either way the settings are already saved.
TEST_F(SetupDialogTest, SaveAndTestKeepsTheSettingsAndLetsTheOperatorGoBackWhenTheyFail) {
  db::ConnectionSettings s = testing::ServerSettings();
  TfrmDBConfig dialog = Dialog();
  dialog.edtDBName = "mysql";
  dialog.SaveAndTest();
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kOk);
  EXPECT_TRUE(ui_.boxes.empty()) << "settings that work close the dialog without a box";

  dialog.edtPassword = "not-the-password";
  ui_.answers = {MsgResult::kOk};
  dialog.SaveAndTest();
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "数据库连接");
  EXPECT_EQ(ui_.boxes[0].buttons, MsgButtons::kOkCancel);
  EXPECT_EQ(ui_.boxes[0].text.rfind("设置已保存，但用这些设置连接不上数据库。\r\n\r\n信息为：", 0), 0u)
      << ui_.boxes[0].text;
  EXPECT_NE(ui_.boxes[0].text.find("Access denied"), std::string::npos) << "the server's reason";
  EXPECT_NE(ui_.boxes[0].text.find("按【确定】返回修改设置，按【取消】关闭本窗口"), std::string::npos);
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kNone) << "OK goes back to the fields";
  EXPECT_EQ(DES_DecryptHex(Saved("Password"), kCredentialKey), "not-the-password")
      << "saved either way";

  // The same failing password again, this time answered with Cancel.
  ui_.answers = {MsgResult::kCancel};
  dialog.SaveAndTest();
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kOk) << "Cancel closes, the settings saved";
  EXPECT_EQ(Saved("Port"), std::to_string(s.port));
}

// The stored port of 1 would make the create fail. The server field carries the real port, so a
// successful create shows the split port was used for the connection and then saved as Port.
TEST_F(SetupDialogTest, CreatingUsesThePortOfTheDialogsField) {
  created_ = "abt_create_port_" + std::to_string(::getpid());
  home_.Write("create.sql", "CREATE DATABASE `" + created_ + "`;\nUSE `" + created_ + "`;\n");
  db::ConnectionSettings s = testing::ServerSettings();
  config().WriteString("Port", "1");  // a stored port where nothing listens
  TfrmDBConfig dialog(ui_, config());
  dialog.FormShow();
  dialog.cbbServer = s.server + ":" + std::to_string(s.port);
  dialog.edtUserName = s.user;
  dialog.edtPassword = s.password;
  ui_.answers = {MsgResult::kOk};
  dialog.CreateFromScript(home_.File("create.sql"));
  ASSERT_EQ(dialog.modalResult, TfrmDBConfig::Result::kOk)
      << (ui_.boxes.empty() ? "" : ui_.boxes.back().text);
  EXPECT_EQ(Saved("Server"), s.server);
  EXPECT_EQ(Saved("Port"), std::to_string(s.port));
}

// The first click comes before file_answer is set, so no file is chosen and the click ends there.
// The second click picks a script but cancels the confirmation. Neither click changes the typed
// name, shows progress or closes the dialog.
TEST_F(SetupDialogTest, CancellingTheChooserOrTheConfirmationChangesNothing) {
  home_.Write("s.sql", "USE `CarShop`;");
  TfrmDBConfig dialog = Dialog();
  dialog.edtDBName = "typed";
  dialog.btnTestClick();  // no file chosen
  ui_.file_answer = home_.File("s.sql");
  ui_.answers = {MsgResult::kCancel};
  dialog.btnTestClick();
  EXPECT_EQ(dialog.edtDBName, "typed");
  EXPECT_FALSE(dialog.pb1Visible);
  EXPECT_EQ(dialog.modalResult, TfrmDBConfig::Result::kNone);
}

// With no topic stored, ShowHelp asks for a page name and writes it to Help.ini under the section
// and key the test reads back. The second call finds the stored topic. Since no help.chm is in the
// program directory, it then neither asks nor shows anything.
TEST_F(SetupDialogTest, HelpAsksOnceForTheTopicAndRemembersIt) {
  ui_.input_answer = "setup.html";
  TfrmDBConfig dialog(ui_, config());
  dialog.ShowHelp();
  EXPECT_EQ(ui_.calls.back(), "input 帮助内容: 没有发现相对应帮助,请指定对应帮助文档名 [xxxx.html]");
  EXPECT_EQ(IniFile::Load(home_.File("Help.ini")).ReadString("HelpID", "213659", ""), "setup.html");
  ui_.calls.clear();
  dialog.ShowHelp();
  EXPECT_TRUE(ui_.calls.empty()) << "no help.chm: nothing shown, nothing asked";
}

}  // namespace
}  // namespace ab
