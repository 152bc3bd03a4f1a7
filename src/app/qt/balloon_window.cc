/*
 * Shows a frameless, always-on-top widget in tooltip colours, with an icon spanning two grid rows
 * beside a bold title and a wrapped plain-text body. ShowBalloon fills it, sizes it, moves it to
 * the bottom-right of the primary screen and starts a single-shot timer that hides it. A click
 * hides it early. A second ShowBalloon restarts the timer, so the newest text gets its full time.
 */
#include "app/qt/balloon_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>

namespace ab {

BalloonWindow::BalloonWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Balloon"));
  // Showing the balloon does not take the keyboard focus from the window the user is typing in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The tooltip colours of the desktop: what a balloon of the notification area looks like.
  setBackgroundRole(QPalette::ToolTipBase);
  setForegroundRole(QPalette::ToolTipText);
  setAutoFillBackground(true);
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setHorizontalSpacing(10);
  icon_ = new QLabel(this);
  icon_->setAlignment(Qt::AlignTop);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("BalloonTitle"));
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("BalloonText"));
  // Plain text means any markup in a message shows literally rather than being rendered.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setMinimumWidth(260);
  text_->setMaximumWidth(360);
  layout->addWidget(icon_, 0, 0, 2, 1);
  layout->addWidget(title_, 0, 1);
  layout->addWidget(text_, 1, 1);
  close_timer_.setSingleShot(true);
  connect(&close_timer_, &QTimer::timeout, this, &QWidget::hide);
}

void BalloonWindow::ShowBalloon(const QString& title, const QString& text, bool warning, int ms) {
  QStyle::StandardPixmap kind =
      warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
  icon_->setPixmap(QApplication::style()->standardIcon(kind).pixmap(32, 32));
  title_->setText(title);
  text_->setText(text);
  // adjustSize must come before PlaceInCorner, because the placement uses the new width and
  // height.
  adjustSize();
  PlaceInCorner();
  show();
  raise();
  close_timer_.start(ms);
}

QString BalloonWindow::title() const { return title_->text(); }

QString BalloonWindow::text() const { return text_->text(); }

void BalloonWindow::mousePressEvent(QMouseEvent* /*event*/) { hide(); }

void BalloonWindow::PlaceInCorner() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the window stays wherever it last was.
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  // Leaves a 12-pixel margin. For an available area whose right edge is 1919 and a width of 300, x
  // = 1607.
  move(area.right() - width() - 12, area.bottom() - height() - 12);
}

}  // namespace ab
