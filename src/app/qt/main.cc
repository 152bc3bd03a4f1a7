// autobackup-tray [--home DIR] [--no-autostart]: the service as an icon in the desktop's
// notification area, with its settings window and the database setup dialog.
//
// SIGTERM and SIGINT (the session ending, systemctl --user stop) act as a confirmed Exit: the
// exit sequence runs and the status is 0.
//
// Started again in the same home while a tray runs there, it brings that tray's window to the
// front and ends with status 0. When another program holds the home (the console service, a
// command), a box says so.
//
// Texts: the tray's own are Chinese; Qt's (standard buttons, the file dialog) follow the locale,
// Chinese where none is set.
//
// Exit statuses: 0 after a confirmed Exit, or when a tray already running in the home was asked
// to show itself; 1 when the start-up found no database, failed, or a lost link was given up;
// 2 bad arguments; 4 another process holds the home's lock.
//
// With AB_SCREENSHOT_DIR set, the program saves pictures for the documentation into that folder
// (scripts/screenshots uses it): a connection failure box of the start-up, when one opens
// (connection-box.png, then answered Cancel); else, after the start-up, it makes a backup as
// "立即备份" does and saves the settings window (settings-window.png), the balloon of the
// backup's outcome as desktops without a notification area show it (balloon.png), the whole
// screen (desktop.png) and the setup dialog (setup-dialog.png), and ends.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/balloon_window.h"
#include "app/qt/db_config_dialog.h"
#include "app/qt/qt_text.h"
#include "app/qt/tray_app.h"
#include "app/qt/tray_start.h"
#include "config/config_file.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/home_lock.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLocked = 4;

struct Options {
  std::string home;
  bool autostart = true;
};

const char kUsage[] =
    "usage: autobackup-tray [--home DIR] [--no-autostart]\n"
    "  --home DIR      the program directory (default: $AUTOBACKUP_HOME, else the\n"
    "                  executable's folder); Config.xml and the other files live there\n"
    "  --no-autostart  do not write the desktop's autostart entry\n";

// False with a message on standard error for arguments the program does not know.
bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    if (w == "--home" && i + 1 < argc) {
      options.home = argv[++i];
    } else if (w.rfind("--home=", 0) == 0) {
      options.home = w.substr(7);
    } else if (w == "--no-autostart") {
      options.autostart = false;
    } else if (w == "--help" || w == "-h") {
      help = true;
    } else {
      std::cerr << "autobackup-tray: unknown or incomplete option " << w << "\n" << kUsage;
      return false;
    }
  }
  return true;
}

int g_signal_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  char c = 1;
  // A full socket already holds a wake-up; nothing else can be done inside a signal handler.
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

// The exit sequence as a confirmed Exit runs it; while a backup runs (it lets events through), it
// waits for its end rather than stop the local server under it.
void StopWhenIdle(ab::TrayApp& app) {
  if (!app.form().backupButtonEnabled) {
    QTimer::singleShot(200, &app.window(), [&app] { StopWhenIdle(app); });
    return;
  }
  ab::Log(ab::LogLevel::kInfo, "Stop requested: running the exit sequence");
  try {
    app.form().exitRequested = true;
    if (app.form().FormCloseQuery()) app.ui().Quit();
  } catch (const std::exception& e) {
    ab::ShowUncaughtError(app.boxes(), e);
    app.ui().Quit();
  }
}

// A stop signal reaches the event loop through a socket pair, and is handled there as a
// confirmed Exit from the tray menu would be.
std::unique_ptr<QSocketNotifier> WatchStopSignals(ab::TrayApp& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) return nullptr;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  auto notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
    char c;
    // One byte a signal; however many came, one exit sequence runs.
    [[maybe_unused]] ssize_t n = ::read(g_signal_pipe[0], &c, 1);
    StopWhenIdle(app);
  });
  return notifier;
}

// Asks the tray in this home to show itself. A tray that holds the lock may not listen yet (it
// took the lock a moment ago): it is asked again for a few seconds.
bool AskTrayToShow(const std::vector<std::string>& holder) {
  const bool tray = !holder.empty() && ab::BaseName(holder[0]) == "autobackup-tray";
  for (int attempt = 0;; ++attempt) {
    if (ab::AskRunningTrayToShow(ab::ProgramDir())) return true;
    if (!tray || attempt == 20) return false;
    ::usleep(250 * 1000);
  }
}

// A box of the tray before (or without) its window object: Chinese, with Chinese buttons.
void Box(const std::string& gbk_text, ab::MsgIcon icon) {
  ab::Log(icon == ab::MsgIcon::kError ? ab::LogLevel::kError : ab::LogLevel::kWarning, gbk_text);
  ab::QtUi ui;
  ui.MessageBox(gbk_text, ab::gbk("自动备份"), ab::MsgButtons::kOk, icon, ab::Question::kGeneric);
}

// In screenshot mode: saves the start-up's connection failure box when it opens, and answers it
// Cancel.
std::unique_ptr<QTimer> WatchConnectionBox(const QString& folder) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(100);
  QObject::connect(timer.get(), &QTimer::timeout, [folder] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("ab_shot").toBool()) return;
    box->setProperty("ab_shot", true);
    QDir().mkpath(folder);
    if (box->windowTitle() == QString::fromUtf8("数据库连接")) {
      box->grab().save(folder + QStringLiteral("/connection-box.png"));
    }
    QAbstractButton* answer = box->button(QMessageBox::Cancel);
    if (answer == nullptr) answer = box->button(QMessageBox::No);
    if (answer == nullptr) answer = box->button(QMessageBox::Ok);
    if (answer != nullptr) QMetaObject::invokeMethod(answer, "click", Qt::QueuedConnection);
  });
  timer->start();
  return timer;
}

// Serves events for `ms` milliseconds: windows shown meanwhile are mapped and painted, which a
// picture of the screen needs.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Makes a backup as "立即备份" does, saves the windows as they are drawn, then ends the event
// loop.
void TakeScreenshots(ab::TrayApp& app, ab::TConfigFile& config, const QString& folder) {
  QDir().mkpath(folder);
  app.ShowMainWindow();
  app.window().showNormal();
  if (auto* backup = app.window().findChild<QPushButton*>(QStringLiteral("cxButton3"))) {
    backup->click();
  }
  Settle(500);
  bool ok = app.window().grab().save(folder + QStringLiteral("/settings-window.png"));
  if (ab::BalloonWindow* balloon = app.ui().balloon_window(); balloon && balloon->isVisible()) {
    ok = balloon->grab().save(folder + QStringLiteral("/balloon.png")) && ok;
  }
  // The whole screen: the window and the balloon in its corner, as the owner sees them.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    ok = screen->grabWindow(0).save(folder + QStringLiteral("/desktop.png")) && ok;
  }
  config.SelectSection("Database");  // as the registry does before it opens the dialog
  ab::DBConfigDialog dialog(app.ui(), config);
  dialog.show();
  Settle(200);
  ok = dialog.grab().save(folder + QStringLiteral("/setup-dialog.png")) && ok;
  dialog.hide();
  ab::Log(ok ? ab::LogLevel::kInfo : ab::LogLevel::kError,
          "Screenshots " + std::string(ok ? "saved in " : "failed in ") + folder.toStdString());
  QCoreApplication::exit(ok ? kExitOk : kExitFailed);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) return kExitUsage;
  if (help) {
    std::cout << kUsage;
    return kExitOk;
  }

  QApplication app(argc, argv);
  // The program lives on in the notification area when its window is closed.
  QApplication::setQuitOnLastWindowClosed(false);
  QTranslator qt_texts;
  ab::InstallQtTranslations(qt_texts);

  ab::SetProgramDir(ab::ResolveProgramDir(options.home));
  ab::TConfigFile& config = ab::TConfigFile::GetInstance();
  config.Reset(ab::ProgramDir() + "Config.xml");
  std::unique_ptr<ab::HomeLock> lock;
  try {
    ab::ApplyLocaleSettings(config);
    lock = std::make_unique<ab::HomeLock>(ab::ProgramDir() + "autobackup.lock");
  } catch (const ab::LockedError& e) {
    ab::Log(ab::LogLevel::kInfo, e.message());
    const std::vector<std::string> holder = ab::ProcessArguments(e.holder());
    if (AskTrayToShow(holder)) {
      ab::Log(ab::LogLevel::kInfo, "The tray already running in this home was brought forward");
      return kExitOk;
    }
    Box(ab::HomeHeldText(e.holder(), holder), ab::MsgIcon::kInformation);
    return kExitLocked;
  } catch (const std::exception& e) {
    Box(e.what(), ab::MsgIcon::kError);
    return kExitFailed;
  }

  const char* shots = std::getenv("AB_SCREENSHOT_DIR");
  const QString shot_dir = shots != nullptr ? QString::fromLocal8Bit(shots) : QString();
  ab::Clock& clock = ab::RealClock();
  ab::TrayApp tray(config, clock,
                   ab::TrayServices(config, clock, options.autostart, ab::ExecutablePath()));
  tray.ListenForSecondStarts(ab::ProgramDir());
  std::unique_ptr<QTimer> connection_box;
  if (!shot_dir.isEmpty()) connection_box = WatchConnectionBox(shot_dir);
  try {
    if (!tray.Start() || tray.ui().quit_requested()) return kExitFailed;
  } catch (const std::exception& e) {
    ab::ShowUncaughtError(tray.boxes(), e);
    return kExitFailed;
  }
  connection_box.reset();
  auto stop_signals = WatchStopSignals(tray);
  if (!shot_dir.isEmpty()) {
    QTimer::singleShot(500, &tray.window(), [&] { TakeScreenshots(tray, config, shot_dir); });
    return QApplication::exec();
  }
  QApplication::exec();
  return tray.form().exitRequested ? kExitOk : kExitFailed;
}
