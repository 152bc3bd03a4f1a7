// The tray tells the truth, in Chinese, one box at a time: a failed backup in a warning balloon,
// the warning icon and the status line until a good one; Qt's own texts and the buttons of our
// boxes in Chinese; no box over the start-up's connection question; a window that repaints and
// serves events during a long backup; settings saved beside those `autobackup settings` saved.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cstdlib>

#include <unistd.h>

#include "app/qt/balloon_window.h"
#include "app/qt/qt_text.h"
#include "app/qt/qt_ui.h"
#include "app/qt/tray_start.h"
#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "modal.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/log.h"
#include "shell/service_monitor.h"
#include "support/test_database.h"
#include "tray_fixture.h"

namespace ab {
namespace {

using testing::Child;
using testing::ModalScript;
using testing::Utf8;

// Whether `icon` shows the same picture as the style's `standard` icon.
bool SameIcon(const QIcon& icon, QStyle::StandardPixmap standard) {
  QImage expected = QApplication::style()->standardIcon(standard).pixmap(32, 32).toImage();
  return !expected.isNull() && icon.pixmap(32, 32).toImage() == expected;
}

// A tray after a real start-up against the test server, with the service monitor of the
// service and a backup that fails while `fail` holds (as a full disk fails it).
class TrayTruthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.UseThroughRegistry();
    SetProgramDir(db_.home().path());
    SetLogSink([this](const std::string& line) { log_ += line + "\n"; });
  }
  void TearDown() override {
    app_.reset();
    SetLogSink(nullptr);
  }
  void Start() {
    ServicesFactory services = [this](Ui& ui) {
      ShellServices s;
      s.monitor = std::make_shared<ServiceMonitor>(
          ui, clock_, TConfigFile::GetInstance(), StateFile::InHome(),
          [](const std::string&, const std::string&) { return std::nullopt; });
      s.do_backup = [this, monitor = s.monitor](int32_t,
                                                const std::function<void(int, int)>& progress) {
        ++runs_;
        if (during_) during_(progress);
        BackupResult r;
        r.written = !fail_;
        if (fail_) r.error = "Cannot write \"/srv/b/x.bak\": No space left on device";
        r.path = "/srv/b/2024-03-15_10-07.bak";
        r.file_bytes = 1258291;
        monitor->BackupEnded(r, clock_.Now());
        return r.written;
      };
      return s;
    };
    app_ = std::make_unique<TrayApp>(TConfigFile::GetInstance(), clock_, services, 10);
    ASSERT_TRUE(app_->Start());
  }
  QLabel* Status() { return Child<QLabel>(app_->window(), "lblStatus"); }
  // The balloon of a desktop without a notification area (the offscreen platform has none).
  std::string Balloon() {
    BalloonWindow* b = app_->ui().balloon_window();
    if (b == nullptr || !b->isVisible()) return "<none>";
    return Utf8(b->title() + QStringLiteral(": ") + b->text());
  }
  // Lets the event loop serve the ticks of the clock moved so far, then runs the countdown out.
  void ExpireCountdown() {
    QTest::qWait(50);
    app_->form().countdown = 1;
    int before = runs_;
    clock_.AdvanceSeconds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs_ > before && app_->form().backupButtonEnabled; },
                                5000))
        << "Timer1 made no backup";
  }

  testing::TestDatabase db_;
  FakeClock clock_{EncodeDate(2024, 3, 15) + EncodeTime(10, 0, 0)};
  std::unique_ptr<TrayApp> app_;
  bool fail_ = false;
  int runs_ = 0;
  std::function<void(const std::function<void(int, int)>&)> during_;
  std::string log_;
};

TEST_F(TrayTruthTest, AFailedBackupWarnsInABalloonTheIconAndTheStatusLineUntilAGoodOne) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
  Start();
  app_->ShowMainWindow();
  EXPECT_EQ(Utf8(Status()->text()), "最近成功备份：无\n下次备份：2024/3/15 10:05:00");
  EXPECT_TRUE(SameIcon(app_->tray().icon(), QStyle::SP_DriveHDIcon));

  fail_ = true;
  clock_.AdvanceSeconds(4 * 60 + 59);
  ExpireCountdown();
  EXPECT_EQ(Balloon(), "自动备份: 数据自动备份失败：磁盘已满！\n下次自动备份：2024/3/15 10:10:00")
      << "the automatic run is no longer silent";
  EXPECT_TRUE(app_->ui().tray_warning());
  EXPECT_TRUE(SameIcon(app_->tray().icon(), QStyle::SP_MessageBoxWarning));
  EXPECT_TRUE(SameIcon(app_->window().windowIcon(), QStyle::SP_MessageBoxWarning));
  EXPECT_EQ(Utf8(app_->tray().toolTip()),
            "自动备份\n最近备份：无\n下次备份：2024/3/15 10:10:00\n最近一次备份失败：磁盘已满");
  EXPECT_EQ(Utf8(Status()->text()),
            "最近成功备份：无\n最近一次备份失败：磁盘已满\n下次备份：2024/3/15 10:10:00");
  EXPECT_NE(Status()->styleSheet().indexOf(QStringLiteral("color")), -1) << "in the warning colour";

  clock_.AdvanceSeconds(60);
  QTest::mouseClick(Child<QPushButton>(app_->window(), "cxButton3"), Qt::LeftButton);
  EXPECT_EQ(Balloon(),
            "自动备份: 数据自动备份失败（已连续2次）：磁盘已满！\n下次自动备份：2024/3/15 10:11:00")
      << "the manual run too";
  EXPECT_TRUE(app_->ui().tray_warning());

  fail_ = false;
  clock_.AdvanceSeconds(60);
  QTest::mouseClick(Child<QPushButton>(app_->window(), "cxButton3"), Qt::LeftButton);
  EXPECT_EQ(Balloon(), "自动备份: 数据自动备份完成！...");
  EXPECT_FALSE(app_->ui().tray_warning());
  EXPECT_TRUE(SameIcon(app_->tray().icon(), QStyle::SP_DriveHDIcon));
  EXPECT_EQ(Utf8(Status()->text()),
            "最近成功备份：2024/3/15 10:07:00（1.2 MB）\n下次备份：2024/3/15 10:12:00");
  EXPECT_EQ(Status()->styleSheet(), "");
  EXPECT_EQ(Utf8(app_->tray().toolTip()),
            "自动备份\n最近备份：2024/3/15 10:07:00\n下次备份：2024/3/15 10:12:00");
  EXPECT_NE(log_.find("自动备份: 数据自动备份失败：磁盘已满！"), std::string::npos)
      << "every balloon is in the log too";
}

// The window stays alive during a long backup: the progress reports let events through, so it
// repaints, its progress bar and caption move, and a timer of the event loop runs meanwhile.
TEST_F(TrayTruthTest, TheWindowServesEventsWhileABackupRuns) {
  Start();
  app_->ShowMainWindow();
  int timer_ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++timer_ticks; });
  std::vector<std::string> seen;
  during_ = [&](const std::function<void(int, int)>& progress) {
    ticker.start(1);
    for (int position = 0; position <= kRowProgressMaximum; position += kRowProgressMaximum / 4) {
      QTest::qSleep(5);
      progress(kRowProgressMaximum, position);
      QProgressBar* bar = app_->window().progressBar();
      seen.push_back(std::to_string(bar->value() * 100 / bar->maximum()) + "% " +
                     Utf8(app_->window().windowTitle()));
    }
    ticker.stop();
    EXPECT_FALSE(Child<QPushButton>(app_->window(), "cxButton1")->isEnabled())
        << "保存设置 waits for the backup's end";
  };
  QTest::mouseClick(Child<QPushButton>(app_->window(), "cxButton3"), Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<std::string>{"0% 正在备份: 0%", "25% 正在备份: 25%",
                                            "50% 正在备份: 50%", "75% 正在备份: 75%",
                                            "100% 正在备份: 100%"}));
  EXPECT_GE(timer_ticks, 3) << "the event loop ran between the reports";
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(Child<QPushButton>(app_->window(), "cxButton1")->isEnabled());
  EXPECT_EQ(app_->window().progressBar()->value(), 0) << "back to 0 at the end";
}

// `autobackup settings` changes the branch number and the interval while the window is open;
// the operator changes the retention here and saves: each keeps its change, and the window shows
// the branch number, which lies in its visible area.
TEST_F(TrayTruthTest, SaveKeepsWhatAutobackupSettingsSavedWhileTheWindowWasOpen) {
  TConfigFile& config = TConfigFile::GetInstance();
  config.SelectSection("Alert");
  config.WriteString("Phone", "13900000000");
  config.SelectSection("BranchNumber");
  config.WriteString("BranchNumber", "7");
  config.SelectSection("SaveDays");
  config.WriteString("Days", "3");
  config.Save();
  Start();
  app_->ShowMainWindow();
  QComboBox* days = Child<QComboBox>(app_->window(), "cxComboBox2");
  days->lineEdit()->clear();
  QTest::keyClicks(days->lineEdit(), "9");

  testing::CommandResult r = testing::RunCommand(
      std::string(AB_AUTOBACKUP_BIN) + " --home " + testing::ShellQuote(db_.home().path()) +
      " settings --branch 12 --interval 3 --days 3 --folder " +
      testing::ShellQuote(db_.home().File("backups")));
  ASSERT_EQ(r.status, 0) << r.err;

  QTest::mouseClick(Child<QPushButton>(app_->window(), "cxButton1"), Qt::LeftButton);
  const std::string file = db_.home().File("Config.xml");
  EXPECT_EQ(testing::SavedKey(file, "SaveDays", "Days"), "9") << "the operator's change";
  EXPECT_EQ(testing::SavedKey(file, "BranchNumber", "BranchNumber"), "12");
  EXPECT_EQ(testing::SavedKey(file, "AutoInterval", "AutoInterval"), "3");
  EXPECT_EQ(testing::SavedKey(file, "Database", "BackupPath"), db_.home().File("backups"));
  EXPECT_EQ(testing::SavedKey(file, "Alert", "Phone"), "13900000000");
  QLineEdit* branch = Child<QLineEdit>(app_->window(), "cxTextEdit1");
  EXPECT_EQ(Utf8(branch->text()), "12") << "the window shows what was kept";
  EXPECT_TRUE(app_->window().rect().contains(branch->geometry()));
  EXPECT_EQ(app_->form().countdown, 1200) << "the interval of 20 minutes is in force at once";
  EXPECT_NE(log_.find("参数设置: 参数设置完成,新的设置已生效... 下次自动备份：2024/3/15 10:20:00"),
            std::string::npos)
      << log_;
}

// Started without a database, the connection question is the only box: the hourly work does not
// tick before the connection, and an error box asked for meanwhile (as a timer handler would)
// waits until the question is answered.
TEST(TrayOneBoxTest, NoBoxOpensOverTheConnectionQuestion) {
  testing::TestDatabase db;
  db.UseThroughRegistry();
  SetProgramDir(db.home().path());
  TConfigFile& config = TConfigFile::GetInstance();
  config.SelectSection("Database");
  config.WriteString("Port", "1");
  config.Save();
  FakeClock clock(EncodeDate(2024, 3, 15) + EncodeTime(11, 0, 0));
  testing::FakeBackup backup;
  int daily_runs = 0;
  ServicesFactory services = [&](Ui& ui) {
    ShellServices s = backup.Services()(ui);
    s.daily_work = [&] { ++daily_runs; };
    return s;
  };
  TrayApp app(config, clock, services, 10);
  QWidget* other_box = nullptr;
  ModalScript script;
  script.Then([&](QWidget* question) {
    // Two hours pass while the question is open; then a handler reports an error.
    clock.AdvanceSeconds(7200);
    QTimer::singleShot(100, [&, question] {
      MsgResult answer = app.boxes().MessageBox(gbk("No database connection"), gbk("自动备份"),
                                                MsgButtons::kOk, MsgIcon::kError,
                                                Question::kGeneric);
      EXPECT_EQ(answer, MsgResult::kOk) << "a box that waits does not hold its caller";
      QTimer::singleShot(200, [&, question] {
        other_box = QApplication::activeModalWidget();
        EXPECT_EQ(other_box, question) << "no second box over the question";
        testing::Answer(QMessageBox::Cancel)(question);
      });
    });
  });
  script.Then(testing::Answer(QMessageBox::Ok));
  // Any box beyond those two is a fault: it is closed, so that the test ends and says so.
  int unexpected = 0;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!script.finished() || modal == nullptr || modal->property("ab_unexpected").toBool()) return;
    modal->setProperty("ab_unexpected", true);
    ++unexpected;
    QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
  });
  guard.start(100);
  EXPECT_FALSE(app.Start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, 5000));
  ASSERT_EQ(script.seen().size(), 2u);
  EXPECT_EQ(script.seen()[0].title, "数据库连接");
  EXPECT_EQ(script.seen()[1].text, "没有数据库连接") << "after the question, in Chinese";
  QTest::qWait(300);
  EXPECT_EQ(unexpected, 0) << "a box of the hourly work opened";
  EXPECT_EQ(daily_runs, 0);
}

// Every box of the tray has Chinese buttons, whatever the locale says, since the texts name them
// (按【确定】…【取消】).
TEST(TrayChineseTest, TheButtonsOfOurBoxesAreChinese) {
  QtUi ui;
  struct Case {
    MsgButtons buttons;
    std::vector<std::pair<QMessageBox::StandardButton, const char*>> texts;
  } cases[] = {
      {MsgButtons::kOk, {{QMessageBox::Ok, "确定"}}},
      {MsgButtons::kOkCancel, {{QMessageBox::Ok, "确定"}, {QMessageBox::Cancel, "取消"}}},
      {MsgButtons::kYesNo, {{QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    ModalScript script;
    script.Then([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      for (const auto& [which, text] : c.texts) {
        ASSERT_NE(box->button(which), nullptr) << text;
        shown.push_back(Utf8(box->button(which)->text()));
      }
      QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    });
    ui.MessageBox(gbk("按【确定】继续"), gbk("提示"), c.buttons, MsgIcon::kQuestion,
                  Question::kGeneric);
    std::vector<std::string> expected;
    for (const auto& t : c.texts) expected.push_back(t.second);
    EXPECT_EQ(shown, expected);
  }
}

// Qt's own texts (the file dialog, standard buttons of Qt's dialogs) follow the locale; where
// none is set, as on a shop's desktop started without one, they are Chinese.
TEST(TrayChineseTest, QtsOwnTextsAreChineseWhereTheLocaleIsNotSet) {
  struct Case {
    const char* lc_all;
    const char* lang;
    const char* locale;
  } cases[] = {
      {"", "", "zh_CN"},
      {"", "C", "zh_CN"},
      {"", "C.UTF-8", "zh_CN"},
      {"POSIX", "en_US.UTF-8", "zh_CN"},
      {"", "en_US.UTF-8", "en_US"},
      {"", "zh_TW.UTF-8", "zh_TW"},
      {"de_DE.UTF-8@euro", "zh_CN.UTF-8", "de_DE"},
  };
  for (const Case& c : cases) {
    ::setenv("LC_ALL", c.lc_all, 1);
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(TrayLocale().name().toStdString(), c.locale) << c.lc_all << " / " << c.lang;
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
  QTranslator translator;
  ASSERT_TRUE(InstallQtTranslations(translator))
      << "qtbase_zh_CN.qm (Debian qt6-translations-l10n) is installed by scripts/deps";
  EXPECT_EQ(QLocale().name().toStdString(), "zh_CN");
  EXPECT_EQ(Utf8(QCoreApplication::translate("QPlatformTheme", "Cancel")), "取消");
  EXPECT_EQ(Utf8(QCoreApplication::translate("QFileDialog", "Look in:")), "查找范围：");
  QCoreApplication::removeTranslator(&translator);
}

// When another program holds the home and no tray answers there, the box names it in Chinese.
TEST(TrayChineseTest, AHeldHomeIsExplainedInChinese) {
  struct Case {
    std::vector<std::string> argv;
    const char* text;
  } cases[] = {
      {{"/usr/bin/autobackup", "--home", "/var/lib/autobackup", "run"},
       "自动备份服务已经在后台运行（进程号 42），本目录的备份由它完成，不需要再启动托盘程序。\n\n"
       "如要改用托盘程序，请先停止后台服务（systemctl stop autobackup）。"},
      {{"autobackup", "restore", "x.bak"},
       "自动备份程序（进程号 42）正在执行“restore”命令，请等它结束后再启动托盘程序。"},
      {{"/usr/bin/autobackup-tray"},
       "另一个自动备份程序（进程号 42）正在使用本目录，托盘程序不能同时启动。"},
      {{}, "另一个自动备份程序（进程号 42）正在使用本目录，托盘程序不能同时启动。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(ToQt(HomeHeldText(42, c.argv))), c.text) << (c.argv.empty() ? "" : c.argv[0]);
  }
  std::vector<std::string> own = ProcessArguments(::getpid());
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own[0].find("qt_test"), std::string::npos) << own[0];
  EXPECT_TRUE(ProcessArguments(999999999).empty());
}

}  // namespace
}  // namespace ab
