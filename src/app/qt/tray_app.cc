/*
 * Assembles the tray application. The services factory is wired against one_box_, and the results
 * build the window object, the settings window, the tray icon with its two-entry menu, the timers
 * and, when there is an off-site copier, a 250 ms poll timer. Start runs the window object's
 * start-up and begins the off-site rounds. A local socket named after the user and the home lets a
 * second start ask this instance to come forward. The destructor stops the timers and the socket
 * first, then clears the connection registry's hooks into this object.
 */
#include "app/qt/tray_app.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStyle>
#include <QTimer>

#include <unistd.h>

#include "app/qt/autostart.h"
#include "app/qt/db_config_dialog.h"
#include "app/qt/qt_text.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "notify/sms_gateway.h"
#include "offsite/offsite_copier.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "shell/service_monitor.h"
#include "shell/service_wiring.h"

namespace ab {

ServicesFactory TrayServices(TConfigFile& config, Clock& clock, bool autostart,
                             std::string program) {
  // config and clock are captured by reference and must outlive every call of the returned
  // factory.
  return [&config, &clock, autostart, program = std::move(program)](Ui& ui) {
    auto sms = std::make_shared<SmsGateway>(ui);
    ShellServices s = WireServices(ui, *sms, config, clock);
    // The gateway lives as long as the services that use it.
    s.release_sms = [sms] { sms->Release(); };
    // Wrapping the daily work keeps the gateway alive for as long as that function exists.
    s.daily_work = [daily = s.daily_work, sms] { daily(); };
    if (autostart) {
      // Registering for automatic start is a convenience; a failure is ignored silently.
      s.register_autostart = [program] {
        (void)RegisterAutostart(kAutostartFile, program, ProgramDir());
      };
    }
    return s;
  };
}

namespace {

constexpr char kShowRequest[] = "show\n";

}  // namespace

QString SecondStartSocketName(const std::string& home) {
  // "/srv/ab", "/srv/ab/" and a link to it are one home.
  QString canonical = QFileInfo(QString::fromStdString(home)).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist; the raw bytes are used then.
  QByteArray path = canonical.isEmpty() ? QByteArray::fromStdString(home) : canonical.toUtf8();
  QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha256);
  // The uid keeps users apart; 16 hex digits are the first 64 bits of the hash.
  return QStringLiteral("autobackup-tray-%1-%2")
      .arg(::getuid())
      .arg(QString::fromLatin1(hash.toHex().left(16)));
}

bool AskRunningTrayToShow(const std::string& home, int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(SecondStartSocketName(home));
  // Each wait is bounded by timeout_ms. False means no tray is listening, the write stalled, no
  // answer came, or the answer was not "ok".
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  // The running tray answers once it has taken the request.
  return socket.waitForReadyRead(timeout_ms) && socket.readAll().startsWith("ok");
}

TrayApp::TrayApp(TConfigFile& config, Clock& clock, const ServicesFactory& services, int poll_ms)
    : config_(config) {
  // The services are wired before the window object is built, because `wired` is moved into it.
  ShellServices wired = services(one_box_);
  // offsite and monitor are copied out first, because `wired` is moved away two lines below.
  offsite_ = wired.offsite;
  monitor_ = wired.monitor;
  form_ = std::make_unique<TFormDiziUpdate>(one_box_, clock, config, std::move(wired));
  window_ = std::make_unique<SettingsWindow>(*form_, one_box_);
  ui_.SetSettingsWindow(window_.get(), window_->progressBar());
  ui_.SetStatusLabel(window_->statusLabel());

  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* show = menu_->addAction(QString::fromUtf8("显示主窗口"));
  show->setObjectName(QStringLiteral("N2"));
  QAction* exit = menu_->addAction(QString::fromUtf8("退出(&X)"));
  exit->setObjectName(QStringLiteral("N1"));
  QObject::connect(show, &QAction::triggered, window_.get(), [this] { ShowMainWindow(); });
  QObject::connect(exit, &QAction::triggered, window_.get(), [this] { ExitClicked(); });

  QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
  ui_.SetTrayIcons(icon, QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
  window_->setWindowIcon(icon);
  tray_ = std::make_unique<QSystemTrayIcon>(icon);
  tray_->setObjectName(QStringLiteral("TrayIcon1"));
  tray_->setToolTip(QString::fromUtf8("自动备份"));
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, window_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Only a double click opens the window; the single click and the context menu
                     // are left to the tray.
                     if (reason == QSystemTrayIcon::DoubleClick) TrayDoubleClick();
                   });
  ui_.SetTray(tray_.get(), menu_.get());
  ui_.SetStateListener([this] { window_->SyncState(); });
  // The icon is there from the first moment; its menu comes with a successful start-up.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();

  timers_ = std::make_unique<TimerDriver>(
      clock, poll_ms, [this](const std::exception& e) { ShowUncaughtError(one_box_, e); });
  timers_->Add(form_->Timer1, [this] {
    form_->Timer1Timer();
    // A Timer1 round may start or end a backup, so the "立即备份" button is re-synced.
    window_->SyncState();
  });
  timers_->Add(form_->tmrTime, [this] { form_->tmrTimeTimer(); });
  if (offsite_) {
    // rclone runs as a child process; this only looks at it and never waits.
    offsite_timer_ = std::make_unique<QTimer>();
    // Created here but started only in Start, after a successful start-up.
    offsite_timer_->setInterval(250);
    QObject::connect(offsite_timer_.get(), &QTimer::timeout, offsite_timer_.get(),
                     [this] {
                       Guarded([this] {
                         offsite_->Poll();
                         // The round's outcome and its alerts (texts read the database) wait
                         // while a backup dumps over the connection.
                         if (monitor_ && form_->backupButtonEnabled) monitor_->OffsitePolled();
                       });
                     });
  }

  ConnectionRegistry::Instance().SetInteractive(
      &one_box_, [this] { return RunSetupDialog(one_box_, config_); });
}

TrayApp::~TrayApp() {
  // Timers and the socket go first, so no handler runs against a half-destroyed object.
  second_starts_.reset();
  offsite_timer_.reset();
  timers_.reset();
  ConnectionRegistry& registry = ConnectionRegistry::Instance();
  // Both registry hooks capture this or one_box_, so they are cleared before the members die.
  registry.SetInteractive(nullptr, nullptr);
  registry.SetConnectionLostHandler(nullptr, true);
  registry.ReleaseAllConnections();
}

bool TrayApp::Start() {
  // A false result tells the caller to end the application; the window and tray are never used
  // then.
  if (!form_->Startup(TFormDiziUpdate::Mode::kService, true)) {
    Log(LogLevel::kError, "No connection to the membership database: AutoBackup ends");
    return false;
  }
  window_->Refresh();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    Log(LogLevel::kWarning,
        "The desktop has no notification area: the settings window is shown minimised instead");
    // Without a notification area there is no icon to double-click, so the window itself stays on
    // the taskbar.
    form_->Show();
    window_->Refresh();
    window_->showMinimized();
  }
  Log(LogLevel::kInfo, "AutoBackup is running in " + gbk(ProgramDir()));
  if (offsite_) {
    // Backups written while the remote was away, or before a restart, are sent first.
    offsite_->RequestRound();
    // The poll timer starts only after the first round is requested.
    offsite_timer_->start();
  }
  return true;
}

void TrayApp::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowUncaughtError(one_box_, e);
  }
}

void TrayApp::TrayDoubleClick() {
  Guarded([this] { form_->TrayIcon1DblClick(); });
  window_->Refresh();
}

void TrayApp::ShowMainWindow() {
  Guarded([this] { form_->N2Click(); });
  window_->Refresh();
}

void TrayApp::ExitClicked() {
  Guarded([this] { form_->N1Click(); });
}

void TrayApp::SecondStart() {
  Log(LogLevel::kInfo, "AutoBackup was started again in this home: the running one comes forward");
  // While a modal dialog is open, that dialog is brought forward instead, since the window behind
  // it would not accept input.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
    return;
  }
  TrayDoubleClick();
}

bool TrayApp::ListenForSecondStarts(const std::string& home) {
  QString name = SecondStartSocketName(home);
  second_starts_ = std::make_unique<QLocalServer>();
  // UserAccessOption limits the socket to the current user.
  second_starts_->setSocketOptions(QLocalServer::UserAccessOption);
  // The caller holds the home's lock: a socket left by a tray that died is stale.
  QLocalServer::removeServer(name);
  if (!second_starts_->listen(name)) {
    Log(LogLevel::kWarning, "A second start cannot find this tray: the local socket " +
                                name.toStdString() + " cannot be made: " +
                                second_starts_->errorString().toStdString());
    // Without the server the tray still runs; only a second start can no longer reach it.
    second_starts_.reset();
    return false;
  }
  QObject::connect(second_starts_.get(), &QLocalServer::newConnection, window_.get(), [this] {
    // Every pending connection is taken, because one signal may cover several.
    while (QLocalSocket* socket = second_starts_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, window_.get(), [this, socket] {
        if (!socket->canReadLine()) return;
        QByteArray request = socket->readLine();
        // Anything but exactly "show\n" ends the connection without an answer.
        if (request != kShowRequest) {
          socket->disconnectFromServer();
          return;
        }
        socket->write("ok\n");
        socket->flush();
        // After the answer: the window may open a nested event loop (a balloon does not, a
        // box of a handler might).
        QTimer::singleShot(0, window_.get(), [this] { SecondStart(); });
      });
    }
  });
  return true;
}

}  // namespace ab
