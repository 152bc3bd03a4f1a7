#pragma once
// The tray front end: the window object TFormDiziUpdate with its Qt face — the tray icon
// TrayIcon1 with the popup menu PopupMenu1 ("显示主窗口", "退出(&X)"), the settings window, the
// two timers Timer1 and tmrTime — and the setup dialog behind the connection registry's
// interactive dialogue. The off-site copies of the backups run in the background, polled from
// Qt's event loop every quarter second.
//
// The window object and the windows talk to the toolkit through OneBoxAtATime over QtUi, so that
// no box opens over another one of this program. The tray icon takes its warning form while the
// last backup failed. While a backup runs (it lets events through), the off-site rounds' outcome
// waits with its alerts, which may read the database, until the backup is over.
//
// A second start of the tray in the same home finds this one through a local socket named after
// the home (ListenForSecondStarts, AskRunningTrayToShow) and brings its window to the front.
//
// One per process, on the user-interface thread, after the QApplication exists and while the
// program directory and Config.xml are set. The object fills the registry's interactive hook
// and empties it (with the lost-link handler and the registry's connections) when it goes away.

#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "app/qt/qt_ui.h"
#include "app/qt/settings_window.h"
#include "app/qt/timer_driver.h"
#include "shell/main_window.h"
#include "shell/one_box_ui.h"

class QAction;
class QLocalServer;
class QTimer;

namespace ab {

class Clock;
class OffsiteCopier;
class ServiceMonitor;
class TConfigFile;

// Makes the window object's services once the Ui exists (the SMS gateway talks to it).
using ServicesFactory = std::function<ShellServices(Ui& ui)>;

// The real services on `clock` (the one the TrayApp is given): backups with DoBackup, the daily
// work, the SMS gateway, the rule storers and, when `autostart` is set, the XDG autostart entry
// for `program` with its home. `config` and `clock` must outlive the services.
ServicesFactory TrayServices(TConfigFile& config, Clock& clock, bool autostart,
                             std::string program);

// The name of the local socket of the tray working in `home` (a file-system path): one per user
// and home.
QString SecondStartSocketName(const std::string& home);
// Asks the tray working in `home` to bring its window to the front; true when one answered.
// Waits at most `timeout_ms`.
bool AskRunningTrayToShow(const std::string& home, int timeout_ms = 2000);

class TrayApp {
 public:
  // `poll_ms`: how far ahead a timer is armed at most (see TimerDriver).
  TrayApp(TConfigFile& config, Clock& clock, const ServicesFactory& services, int poll_ms = 1000);
  ~TrayApp();
  TrayApp(const TrayApp&) = delete;
  TrayApp& operator=(const TrayApp&) = delete;

  // The start-up sequence. False when no connection could be made: Quit was asked and the
  // process is to end. Raises what the start-up raises. Where the desktop has no notification
  // area, the settings window is then shown minimised, so the operator still has a way in.
  bool Start();

  // The tray's handlers (double click, "显示主窗口", "退出(&X)").
  void TrayDoubleClick();
  void ShowMainWindow();
  void ExitClicked();
  // A second start in the same home: the window comes to the front (after the start-up; before
  // it, an open dialog of the start-up comes to the front, or the balloon asks to wait).
  void SecondStart();
  // Answers second starts in `home` from now on; false (with a warning in the log) when the
  // socket cannot be made.
  bool ListenForSecondStarts(const std::string& home);

  TFormDiziUpdate& form() { return *form_; }
  SettingsWindow& window() { return *window_; }
  QtUi& ui() { return ui_; }
  // What the window object and the windows use: one box at a time over ui().
  Ui& boxes() { return one_box_; }
  QSystemTrayIcon& tray() { return *tray_; }
  QMenu& menu() { return *menu_; }
  // The off-site copies the backups feed (null when the services have none).
  OffsiteCopier* offsite() { return offsite_.get(); }

 private:
  void Guarded(const std::function<void()>& handler);

  TConfigFile& config_;
  QtUi ui_;
  OneBoxAtATime one_box_{ui_};
  std::unique_ptr<TFormDiziUpdate> form_;
  std::unique_ptr<SettingsWindow> window_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<TimerDriver> timers_;
  std::shared_ptr<OffsiteCopier> offsite_;
  std::shared_ptr<ServiceMonitor> monitor_;  // keeps state.json of the off-site copies too
  std::unique_ptr<QTimer> offsite_timer_;
  std::unique_ptr<QLocalServer> second_starts_;
};

}  // namespace ab
