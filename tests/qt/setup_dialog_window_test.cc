// The setup dialog "数据库设置,帮助请按F1": its controls, OK and Escape, F1, the creation of a
// database from a script against the test server, and the registry opening it at start-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "app/qt/db_config_dialog.h"
#include "app/qt/qt_ui.h"
#include "config/config_file.h"
#include "config/des_cipher.h"
#include "modal.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/ini.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "tray_fixture.h"

namespace ab {
namespace {

using testing::Child;
using testing::ModalScript;
using testing::Utf8;

// Shorthand for the single config instance that every dialog here reads and saves.
TConfigFile& Config() { return TConfigFile::GetInstance(); }

void TypeInto(QLineEdit* field, const char* text) {
  // Clearing first means the keys replace the text the dialog filled in rather than adding to it.
  field->clear();
  QTest::keyClicks(field, QString::fromUtf8(text));
}

// Types `path` into a file chooser's name field and confirms, as the operator does.
void ChooseInDialog(QWidget* modal, const std::string& path) {
  auto* chooser = qobject_cast<QFileDialog*>(modal);
  // qobject_cast yields null when the modal is not a file chooser; the class name in the message
  // shows what opened instead.
  ASSERT_NE(chooser, nullptr) << modal->metaObject()->className();
  // The field is found by object name, so this only works with Qt's widget-based file dialog,
  // which has a child by that name.
  auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(path));
  // Queued so the chooser accepts inside its own event loop, after this callback has returned.
  QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
}

// Runs without a database server: a fresh home and Config.xml with the Database section selected,
// and one QtUi shared by the dialogs of a test.
class SetupDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramDir(home_.path());
    Config().Reset(home_.File("Config.xml"));
    Config().SelectSection("Database");  // as the registry does before opening the dialog
  }
  void TearDown() override { Config().Reset(); }
  // Reads a Database key from the saved file, so only what the dialog actually wrote shows up.
  std::string Saved(const char* key) {
    return testing::SavedKey(home_.File("Config.xml"), "Database", key);
  }

  testing::TempDir home_;
  QtUi ui_;
};

TEST_F(SetupDialogWindowTest, TheDialogShowsTheDesignedControlsWithTheirTexts) {
  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  EXPECT_EQ(Utf8(dialog.windowTitle()), "数据库设置,帮助请按F1");
  EXPECT_EQ(dialog.size(), QSize(337, 226));
  // Equal minimum and maximum sizes make the dialog fixed-size.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  const char* labels[][2] = {{"Label1", "服务器:"},  {"Label2", "数据库:"},
                             {"Label3", "登录名:"},  {"Label4", "登录密码:"},
                             {"Label5", "端口:"}};
  for (const auto& l : labels) EXPECT_EQ(Utf8(Child<QLabel>(dialog, l[0])->text()), l[1]);
  QComboBox* server = Child<QComboBox>(dialog, "cbbServer");
  EXPECT_TRUE(server->isEditable());
  ASSERT_EQ(server->count(), 1);
  EXPECT_EQ(server->itemText(0), "localhost");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtPassword")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Child<QProgressBar>(dialog, "pb1")->isVisible()) << "hidden until a creation";
  EXPECT_EQ(Utf8(Child<QPushButton>(dialog, "btnTest")->text()), "创建(&C)");
  EXPECT_EQ(Utf8(Child<QPushButton>(dialog, "btnOk")->text()), "确定(&O)");
  EXPECT_EQ(Utf8(Child<QPushButton>(dialog, "btnCancel")->text()), "取消(&X)");
  // FormShow's defaults without a Database section.
  EXPECT_EQ(server->currentText(), "localhost");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtDBName")->text(), "DiderUvor");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtUserName")->text(), "root");
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtPort")->text(), "3309") << "the registry's default port";
  // Every control lies inside the client area, none over another.
  std::vector<QWidget*> controls;
  for (const char* name : {"cbbServer", "edtPort", "edtDBName", "edtUserName", "edtPassword",
                           "Label1", "Label5", "btnTest", "btnOk", "btnCancel"}) {
    controls.push_back(dialog.findChild<QWidget*>(QString::fromLatin1(name)));
    ASSERT_NE(controls.back(), nullptr) << name;
    EXPECT_TRUE(dialog.rect().contains(controls.back()->geometry())) << name;
  }
  // j starts past i, so each pair is compared once: ten controls give 45 checks.
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << Utf8(controls[i]->objectName()) << " and " << Utf8(controls[j]->objectName());
    }
  }
}

TEST_F(SetupDialogWindowTest, OkStoresTheFieldsWithThePasswordEncrypted) {
  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  QComboBox* server = Child<QComboBox>(dialog, "cbbServer");
  server->lineEdit()->clear();
  QTest::keyClicks(server->lineEdit(), "db.shop.lan");
  TypeInto(Child<QLineEdit>(dialog, "edtDBName"), "CarShop");
  TypeInto(Child<QLineEdit>(dialog, "edtUserName"), "shop");
  TypeInto(Child<QLineEdit>(dialog, "edtPassword"), "s3cret'x");
  // db.shop.lan does not answer: the saved settings are said not to work; Cancel closes.
  ModalScript script;
  script.Then(testing::Answer(QMessageBox::Cancel));
  QTest::mouseClick(Child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  ASSERT_EQ(script.seen().size(), 1u);
  // rfind from position 0 is a starts-with test: only the opening sentence of the message is
  // fixed.
  EXPECT_EQ(script.seen()[0].text.rfind("设置已保存，但用这些设置连接不上数据库。", 0), 0u)
      << script.seen()[0].text;
  // Answering the box with Cancel still leaves the dialog Accepted and closed, since the settings
  // were saved before the connection attempt.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(Saved("Server"), "db.shop.lan");
  EXPECT_EQ(Saved("Database"), "CarShop");
  // The database name is saved under both keys.
  EXPECT_EQ(Saved("DBName"), "CarShop");
  EXPECT_EQ(Saved("UserName"), "shop");
  std::string stored = Saved("Password");
  EXPECT_NE(stored, "s3cret'x");
  // The same text and key always give the same hex, so the expected value can be computed here,
  // and decryption restores the typed password.
  EXPECT_EQ(stored, DES_EncryptHex("s3cret'x", kCredentialKey));
  EXPECT_EQ(DES_DecryptHex(stored, kCredentialKey), "s3cret'x");
}

TEST_F(SetupDialogWindowTest, EscapeClosesWithCancelAndSavesNothing) {
  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  TypeInto(Child<QLineEdit>(dialog, "edtDBName"), "Typed");
  QTest::keyClick(Child<QLineEdit>(dialog, "edtDBName"), Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.form().modalResult, TfrmDBConfig::Result::kCancel);
  // Escape leaves Config.xml without the key, so nothing was saved.
  EXPECT_EQ(Saved("Database"), "<missing>");
}

TEST_F(SetupDialogWindowTest, F1AsksForTheHelpTopicAndStoresTheAnswer) {
  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  dialog.activateWindow();
  // The wait makes sure the dialog is the active window before F1 is sent, as it is when the
  // operator presses the key.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  std::string prompt, proposed;
  ModalScript script;
  script.Then([&](QWidget* modal) {
    auto* input = qobject_cast<QInputDialog*>(modal);
    ASSERT_NE(input, nullptr);
    prompt = Utf8(input->labelText());
    proposed = Utf8(input->textValue());
    input->setTextValue(QStringLiteral("setup.html"));
    QMetaObject::invokeMethod(input, "accept", Qt::QueuedConnection);
  });
  QTest::keyClick(Child<QLineEdit>(dialog, "edtDBName"), Qt::Key_F1);
  ASSERT_EQ(script.seen().size(), 1u);
  EXPECT_EQ(script.seen()[0].title, "帮助内容");
  EXPECT_EQ(prompt, "没有发现相对应帮助,请指定对应帮助文档名");
  EXPECT_EQ(proposed, "xxxx.html");
  // The file name given in the box is written to Help.ini in the program directory, under the
  // section and key read back here.
  EXPECT_EQ(IniFile::Load(home_.File("Help.ini")).ReadString("HelpID", "213659", ""), "setup.html");
  EXPECT_TRUE(dialog.isVisible()) << "help leaves the dialog open";
}

// Needs the live test server from TestDatabase; the dialog reaches it through the registry
// settings, and any database a test creates is dropped afterwards.
class SetupDialogServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.UseThroughRegistry();
    SetProgramDir(db_.home().path());
    Config().SelectSection("Database");
  }
  void TearDown() override {
    // Only a test that set created_ connects here; IF EXISTS covers a creation that failed before
    // the database existed.
    if (!created_.empty()) {
      db::Connection c(testing::ServerSettings());
      c.Open();
      c.Execute("DROP DATABASE IF EXISTS `" + created_ + "`");
    }
  }
  std::string Saved(const char* key) {
    return testing::SavedKey(db_.home().File("Config.xml"), "Database", key);
  }

  testing::TestDatabase db_;
  QtUi ui_;
  std::string created_;
};

TEST_F(SetupDialogServerTest, CreateRunsTheChosenScriptWithTheProgressBarMoving) {
  // The process id in the name keeps concurrent runs against one server apart.
  created_ = "abt_qt_create_" + std::to_string(::getpid());
  std::string script_text = "CREATE DATABASE `" + created_ + "` DEFAULT CHARACTER SET gbk;\n" +
                            "USE `" + created_ + "`;\nCREATE TABLE t (n INT);\n";
  // Four hundred inserts give the run enough statements for the bar to show values between its
  // ends.
  for (int i = 0; i < 400; ++i)
    script_text += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  db_.home().Write("create.sql", script_text);

  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  TypeInto(Child<QLineEdit>(dialog, "edtDBName"), "typed");
  QProgressBar* pb1 = Child<QProgressBar>(dialog, "pb1");
  std::vector<int> positions;
  bool visible_while_moving = true;
  // Records every value the bar takes and whether it was visible at each change.
  QObject::connect(pb1, &QProgressBar::valueChanged, [&](int v) {
    positions.push_back(v);
    visible_while_moving = visible_while_moving && pb1->isVisible();
  });
  QStringList filters;
  ModalScript script;
  // The three modals come in order: the file chooser, the confirmation and the result box.
  script
      .Then([&](QWidget* modal) {
        if (auto* chooser = qobject_cast<QFileDialog*>(modal)) filters = chooser->nameFilters();
        ChooseInDialog(modal, db_.home().File("create.sql"));
      })
      .Then(testing::Answer(QMessageBox::Ok))
      .Then(testing::Answer(QMessageBox::Ok));
  QTest::mouseClick(Child<QPushButton>(dialog, "btnTest"), Qt::LeftButton);

  EXPECT_EQ(filters, QStringList({QString::fromUtf8("EXCEL文件(*.sql)"),
                                  QString::fromUtf8("文本文件(*.Txt)")}));
  ASSERT_EQ(script.seen().size(), 3u);
  EXPECT_EQ(script.seen()[1].text,
            "确认要创建名称为 '" + created_ + "' 的会员数据库吗？\n\n确认数据库登录密码正确吗...");
  EXPECT_EQ(script.seen()[1].title, "提示");
  EXPECT_EQ(script.seen()[1].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(script.seen()[2].text, "数据库创建成功！");
  EXPECT_EQ(script.seen()[2].title, "创建数据库");
  EXPECT_EQ(script.seen()[2].icon, QMessageBox::Information);

  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 100);
  EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [](int p) {
    return p > 0 && p < 100;
  })) << "the bar moves during the run, not only at its ends";
  // From the first 0 on the values may never go down; if no 0 was recorded, find returns end and
  // the check passes on an empty range.
  EXPECT_TRUE(std::is_sorted(std::find(positions.begin(), positions.end(), 0), positions.end()));
  EXPECT_TRUE(visible_while_moving);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Utf8(Child<QLineEdit>(dialog, "edtDBName")->text()), created_);
  // The name comes from the script's CREATE DATABASE, so the typed "typed" is replaced in the
  // field and in Config.xml.
  EXPECT_EQ(Saved("Database"), created_) << "the script's name replaces what was typed";
  db::ConnectionSettings s = testing::ServerSettings();
  s.database = created_;
  db::Connection c(s);
  c.Open();
  // Counting the rows shows every statement of the script ran, not only the creation.
  EXPECT_EQ(c.OpenQuery("SELECT COUNT(*) AS n FROM t")->AsInteger("n"), 400);
}

TEST_F(SetupDialogServerTest, AFailingCreationIsReportedAndTheDialogStaysOpen) {
  // The script uses a database that does not exist, so the run fails after the confirmation has
  // been answered.
  db_.home().Write("bad.sql", "USE `abt_qt_missing_db`;\nSELECT 1;\n");
  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  ModalScript script;
  script.Then([&](QWidget* modal) { ChooseInDialog(modal, db_.home().File("bad.sql")); })
      .Then(testing::Answer(QMessageBox::Ok))
      .Then(testing::Answer(QMessageBox::Ok));
  QTest::mouseClick(Child<QPushButton>(dialog, "btnTest"), Qt::LeftButton);
  ASSERT_EQ(script.seen().size(), 3u);
  EXPECT_EQ(script.seen()[2].text.rfind(
                "创建失败！,请检查连接主机是否己安装MySQL或正确输入登录密码...\n\n 失败原因：", 0),
            0u)
      << script.seen()[2].text;
  EXPECT_EQ(script.seen()[2].icon, QMessageBox::Critical);
  EXPECT_TRUE(dialog.isVisible());
  // After a failure the bar stays shown and OK stays enabled, so the operator can correct the
  // settings and go on.
  EXPECT_TRUE(Child<QProgressBar>(dialog, "pb1")->isVisible());
  EXPECT_TRUE(Child<QPushButton>(dialog, "btnOk")->isEnabled());
}

// OK saves, then tries the saved settings: a port nobody listens on is reported and the operator
// goes back to the fields (the port typed with the server is in its own field now); settings that
// work close the dialog.
TEST_F(SetupDialogServerTest, OkTestsTheSavedSettingsAndLetsTheOperatorCorrectThem) {
  // The test server's settings, whose port the registry stored for the dialog to show.
  db::ConnectionSettings s = testing::ServerSettings();
  DBConfigDialog dialog(ui_, Config());
  dialog.show();
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtPort")->text().toStdString(), std::to_string(s.port))
      << "the stored port is shown";
  QComboBox* server = Child<QComboBox>(dialog, "cbbServer");
  server->lineEdit()->clear();
  // A port typed after the server name: OK splits it off, so the server box and the port field are
  // saved separately.
  QTest::keyClicks(server->lineEdit(), QString::fromStdString(s.server + ":1"));
  ModalScript script;
  script.Then(testing::Answer(QMessageBox::Ok));
  QTest::mouseClick(Child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  ASSERT_EQ(script.seen().size(), 1u);
  EXPECT_EQ(script.seen()[0].title, "数据库连接");
  EXPECT_EQ(script.seen()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(dialog.isVisible()) << "OK in the box goes back to the fields";
  EXPECT_EQ(server->currentText().toStdString(), s.server);
  EXPECT_EQ(Child<QLineEdit>(dialog, "edtPort")->text(), "1");
  EXPECT_EQ(Saved("Server"), s.server) << "saved either way";
  EXPECT_EQ(Saved("Port"), "1");

  // Retyping the working port makes the second OK connect, so no further box appears.
  TypeInto(Child<QLineEdit>(dialog, "edtPort"), std::to_string(s.port).c_str());
  QTest::mouseClick(Child<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  EXPECT_EQ(script.seen().size(), 1u) << "settings that work close without a box";
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(Saved("Port"), std::to_string(s.port));
}

TEST_F(SetupDialogServerTest, TheStartUpOpensTheDialogWhenTheDatabaseCannotBeReached) {
  Config().SelectSection("Database");
  // A wrong stored password makes the first connection at start-up fail, which leads to the error
  // box and then the setup dialog.
  Config().WriteString("Password", DES_EncryptHex("wrong", kCredentialKey));
  Config().Save();
  FakeClock clock(45000.5);
  testing::FakeBackup backup;
  TrayApp app(Config(), clock, backup.Services(), 10);
  ModalScript script;
  // The error box is answered OK, which opens the setup dialog; the test types the real password
  // there and clicks OK after the callback returns, once the dialog is running.
  script.Then(testing::Answer(QMessageBox::Ok)).Then([&](QWidget* modal) {
    auto* dialog = qobject_cast<DBConfigDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    QLineEdit* password = Child<QLineEdit>(*dialog, "edtPassword");
    EXPECT_EQ(password->text(), "wrong") << "the stored password is shown decrypted";
    password->setText(QString::fromStdString(testing::ServerSettings().password));
    testing::ClickLater(Child<QPushButton>(*dialog, "btnOk"));
  });
  ASSERT_TRUE(app.Start());
  ASSERT_EQ(script.seen().size(), 2u);
  EXPECT_EQ(script.seen()[0].title, "数据库连接");
  EXPECT_EQ(script.seen()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(script.seen()[1].title, "数据库设置,帮助请按F1");
  // Once the corrected settings connect, the start-up finishes and the form counts as started.
  EXPECT_TRUE(app.form().started);
  // The password typed in the dialog replaced the wrong one in Config.xml, stored encrypted.
  EXPECT_EQ(DES_DecryptHex(Saved("Password"), kCredentialKey), testing::ServerSettings().password);
}

}  // namespace
}  // namespace ab
