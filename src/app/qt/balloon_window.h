#pragma once
// The tray's balloon where the desktop shows none: a small frameless window in the bottom right
// corner of the screen with the balloon's icon, title and text, closed by a click or after its
// time. Desktops without a notification area (or whose area shows no messages) get the
// failure of a backup this way too, rather than nowhere.
//
// One per tray; a new balloon replaces the one shown. User-interface thread only.

#include <QTimer>
#include <QWidget>

class QLabel;

namespace ab {

class BalloonWindow : public QWidget {
  Q_OBJECT

 public:
  BalloonWindow();

  // Shows `title` and `text` for `ms` milliseconds; `warning` picks the warning icon.
  void ShowBalloon(const QString& title, const QString& text, bool warning, int ms);

  QString title() const;
  QString text() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void PlaceInCorner();

  QLabel* icon_;
  QLabel* title_;
  QLabel* text_;
  QTimer close_timer_;
};

}  // namespace ab
