/*
 * Adapts the Ui interface to Qt Widgets: message boxes, balloons, the settings window, the
 * progress bar, the busy cursor, the tray icon and menu, choosers, the input box, help and
 * quitting. The window, progress bar, tray, menu and status label are handed in through setters
 * and held as pointers. Every method checks for null before touching them, so a call made before
 * they are set is skipped. Each method that opens a modal dialog or serves events calls
 * StateChanged first, so the state listener refreshes the controls before the nested event loop
 * runs. Boxes are parented by DialogParent so they stack on whatever is currently in front.
 */
#include "app/qt/qt_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QUrl>
#include <algorithm>

#include "app/qt/balloon_window.h"
#include "app/qt/qt_text.h"
#include "config/config_file.h"
#include "platform/log.h"
#include "shell/owner_text.h"

namespace ab {
namespace {

// Fifteen seconds, used both for the tray's own message and for the fallback BalloonWindow.
constexpr int kBalloonMs = 15000;

// A value outside the three handled cases gets no icon rather than an arbitrary one.
QMessageBox::Icon IconOf(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
    case MsgIcon::kError:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// A value outside the three handled cases falls back to a single Ok button.
QMessageBox::StandardButtons ButtonsOf(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOk:
      return QMessageBox::Ok;
    case MsgButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
  }
  return QMessageBox::Ok;
}

// The texts of the standard buttons: those the system's messages name (按【确定】…【取消】).
void ChineseButtons(QMessageBox& box) {
  const std::pair<QMessageBox::StandardButton, const char*> texts[] = {
      {QMessageBox::Ok, "确定"},
      {QMessageBox::Cancel, "取消"},
      {QMessageBox::Yes, "是(&Y)"},
      {QMessageBox::No, "否(&N)"},
  };
  for (const auto& [which, text] : texts) {
    // box.button returns null for a standard button the box does not contain, so only the buttons
    // chosen by ButtonsOf are relabelled.
    if (QAbstractButton* button = box.button(which)) button->setText(QString::fromUtf8(text));
  }
}

}  // namespace

QtUi::QtUi() = default;

QtUi::~QtUi() = default;

void QtUi::SetStatusLabel(QLabel* label) { status_ = label; }

void QtUi::SetTrayIcons(const QIcon& usual, const QIcon& warning) {
  usual_icon_ = usual;
  warning_icon_ = warning;
}

void QtUi::SetSettingsWindow(QWidget* window, QProgressBar* progress) {
  window_ = window;
  progress_ = progress;
}

void QtUi::SetTray(QSystemTrayIcon* tray, QMenu* menu) {
  tray_ = tray;
  menu_ = menu;
}

void QtUi::StateChanged() {
  if (state_listener_) state_listener_();
}

QWidget* QtUi::DialogParent() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (window_ && window_->isVisible() && !window_->isMinimized()) return window_;
  // With no modal dialog and the window hidden or minimised, the box becomes a top-level dialog
  // instead of hanging off a window the operator cannot see.
  return nullptr;
}

MsgResult QtUi::MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                           MsgIcon icon, Question /*question*/) {
  // exec below runs a nested event loop, so the listener must bring the controls up to date first.
  StateChanged();
  std::string shown = OwnerText(text);
  // The full text goes to the log only when OwnerText changed what is shown, so nothing is lost
  // from the record.
  if (shown != text) Log(LogLevel::kInfo, caption + ": " + text);
  QMessageBox box(IconOf(icon), ToQt(caption), ToQt(shown), ButtonsOf(buttons), DialogParent());
  // Plain text keeps angle brackets or ampersands in messages from being read as rich text.
  box.setTextFormat(Qt::PlainText);
  ChineseButtons(box);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return MsgResult::kOk;
    case QMessageBox::Cancel:
      return MsgResult::kCancel;
    case QMessageBox::Yes:
      return MsgResult::kYes;
    case QMessageBox::No:
      return MsgResult::kNo;
    default:
      // Closed without one of its buttons (an event loop ended by Quit).
      return SafeAnswer(buttons);
  }
}

void QtUi::Balloon(const std::string& title, const std::string& text) {
  ShowBalloon(title, text, false);
}

void QtUi::WarningBalloon(const std::string& title, const std::string& text) {
  ShowBalloon(title, text, true);
}

// Every balloon is logged first, so its text survives even if no notification can be shown.
void QtUi::ShowBalloon(const std::string& title, const std::string& text, bool warning) {
  Log(warning ? LogLevel::kWarning : LogLevel::kInfo, title + ": " + text);
  if (tray_ && tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
    tray_->showMessage(ToQt(title), ToQt(text),
                       warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                       kBalloonMs);
    return;
  }
  // The fallback window is created on first need and reused for every later balloon.
  if (!balloon_) balloon_ = std::make_unique<BalloonWindow>();
  balloon_->ShowBalloon(ToQt(title), ToQt(text), warning, kBalloonMs);
}

void QtUi::ShowWindow() {
  if (!window_) return;
  // A minimised window needs showNormal to be restored; show alone would leave it iconified.
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  // raise and activateWindow bring it in front of other windows and give it the focus.
  window_->raise();
  window_->activateWindow();
}

void QtUi::HideWindow() {
  if (window_) window_->hide();
}

bool QtUi::WindowVisible() const { return window_ && window_->isVisible(); }

void QtUi::SetCaption(const std::string& caption) {
  if (window_) window_->setWindowTitle(ToQt(caption));
}

void QtUi::SetBusy(bool busy) {
  if (busy) {
    // Qt stacks override cursors, so each busy call pushes one and the depth counts them.
    ++busy_depth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (busy_depth_ > 0) {
    --busy_depth_;
    QApplication::restoreOverrideCursor();
  }
  StateChanged();
}

void QtUi::SetProgress(int maximum, int position) {
  if (!progress_) return;
  // A range of 0..0 would make the bar an endless busy indicator.
  int top = std::max(maximum, 1);
  progress_->setRange(0, top);
  progress_->setValue(std::clamp(position, 0, top));
  // Painted at once: the callers that serve events meanwhile (the backup) keep the work that
  // would run SQL on the dump's connection for later; others do not serve events at all.
  progress_->repaint();
}

void QtUi::SetTrayTip(const std::string& text) {
  if (tray_) tray_->setToolTip(ToQt(text));
}

void QtUi::SetTrayWarning(bool warning) {
  warning_ = warning;
  // If the icons were never set (a null QIcon), the tray and window keep their current icons, but
  // the status colour below still changes.
  const QIcon& icon = warning ? warning_icon_ : usual_icon_;
  if (!icon.isNull()) {
    if (tray_) tray_->setIcon(icon);
    if (window_) window_->setWindowIcon(icon);
  }
  // The status line says what went wrong; in the warning colour while it is wrong.
  if (status_) {
    // An empty style sheet returns the label to its default colour.
    status_->setStyleSheet(warning ? QStringLiteral("color: #b00000;") : QString());
  }
}

void QtUi::SetStatusLine(const std::string& text) {
  if (status_) status_->setText(ToQt(text));
}

void QtUi::AttachTrayMenu() {
  if (tray_) tray_->setContextMenu(menu_);
  // The flag is recorded even without a tray, so tray_menu_attached reports what was last
  // requested.
  menu_attached_ = true;
  StateChanged();
}

void QtUi::DetachTrayMenu() {
  if (tray_) tray_->setContextMenu(nullptr);
  menu_attached_ = false;
  StateChanged();
}

std::optional<std::string> QtUi::ChooseFolder(const std::string& title, const std::string& start) {
  StateChanged();
  QString folder = QFileDialog::getExistingDirectory(DialogParent(), ToQt(title), ToQt(start),
                                                     QFileDialog::ShowDirsOnly);
  // The dialog returns an empty string when cancelled, which becomes nullopt.
  if (folder.isEmpty()) return std::nullopt;
  // The chosen folder goes into Config.xml: a name GBK cannot hold is refused, not changed.
  return ConfigTextFromPath(folder.toStdString());
}

// For example, "Backups|*.zip|All|*.*" yields "Backups (*.zip)" and "All (*.*)". A trailing
// caption with no pattern is dropped by the i + 1 bound.
QStringList NameFilters(const std::string& filter) {
  QStringList parts = ToQt(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& caption = parts[i];
    const QString& pattern = parts[i + 1];
    if (caption.endsWith(QLatin1Char('(') + pattern + QLatin1Char(')'))) {
      filters << caption;
    } else {
      filters << caption + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
  }
  return filters;
}

std::optional<std::string> QtUi::ChooseFile(const std::string& filter,
                                            const std::string& default_ext) {
  StateChanged();
  QFileDialog dialog(DialogParent());
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(NameFilters(filter));
  QString suffix = ToQt(default_ext);
  // For example, "*.zip" becomes "zip", the form setDefaultSuffix expects; it is added to a typed
  // name that has no suffix.
  if (suffix.startsWith(QStringLiteral("*."))) suffix.remove(0, 2);
  dialog.setDefaultSuffix(suffix);
  // A rejected dialog, or an accepted one with no selection, both count as no choice.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return FromQt(dialog.selectedFiles().first());
}

std::optional<std::string> QtUi::InputBox(const std::string& caption, const std::string& prompt,
                                          const std::string& default_text) {
  StateChanged();
  bool ok = false;
  QString text = QInputDialog::getText(DialogParent(), ToQt(caption), ToQt(prompt),
                                       QLineEdit::Normal, ToQt(default_text), &ok);
  // ok distinguishes Cancel from an accepted empty text, which is returned as an empty string.
  if (!ok) return std::nullopt;
  return FromQt(text);
}

void QtUi::ShowHelp(const std::string& file, const std::string& topic) {
  // A viewer for compiled help takes the file; the topic cannot be passed to an arbitrary one.
  Log(LogLevel::kInfo, "Help: " + file + " topic " + topic);
  // The file is opened by whatever program the desktop associates with it.
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQt(file)));
}

void QtUi::ProcessPendingEvents() {
  // processEvents may run timers and tray clicks, so the controls are synced first.
  StateChanged();
  QCoreApplication::processEvents();
}

void QtUi::Quit() {
  // Set before exit, because exit has no effect until an event loop runs, and the caller checks
  // the flag in that case.
  quit_requested_ = true;
  QCoreApplication::exit(0);
}

void ShowUncaughtError(Ui& ui, const std::exception& e) {
  Log(LogLevel::kError, e.what());
  // The caption text goes through gbk like the other texts passed to the Ui.
  ui.MessageBox(e.what(), gbk("自动备份"), MsgButtons::kOk, MsgIcon::kError, Question::kGeneric);
}

}  // namespace ab
