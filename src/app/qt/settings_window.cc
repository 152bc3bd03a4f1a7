/*
 * Builds the settings window from absolute geometry that follows the window design, naming each
 * control after it. The window object owns the model (`screen`). Signal handlers write operator
 * changes straight into it, and Refresh copies the model back into the controls with signals
 * blocked so nothing echoes back. Button clicks call the window object's click handlers through
 * Guarded, which turns escaping exceptions into error boxes. Refresh or SyncState then shows the
 * result. Key presses in the branch field are filtered by the window object's KeyPress rule.
 * Closing asks FormCloseQuery. Compress and Decompress are a Base64 round trip between the two
 * memos.
 */
#include "app/qt/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <cstdio>

#include "app/qt/qt_text.h"
#include "app/qt/qt_ui.h"
#include "codec/base64.h"
#include "shell/main_window.h"
#include "shell/settings_screen.h"

namespace ab {
namespace {

// Each widget is parented, so Qt deletes it with the window; callers keep only the pointers they
// need.
template <typename W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
  auto* label = Make<QLabel>(parent, name, x, y, w, 22);
  label->setText(QString::fromUtf8(text));
  return label;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                    int h = 25) {
  auto* button = Make<QPushButton>(parent, name, x, y, w, h);
  button->setText(QString::fromUtf8(text));
  // Without auto-default, a focused button does not become the dialog's default, so Enter in a
  // field does not click it.
  button->setAutoDefault(false);
  return button;
}

// The key a key event types, as the window design's KeyPress handlers see it; 0 for keys that
// type nothing (arrows, Delete), which reach the field unfiltered.
char TypedKey(const QKeyEvent& key) {
  // Backspace is reported explicitly, because the window object's KeyPress rule tests for '\b'.
  if (key.key() == Qt::Key_Backspace) return '\b';
  QString text = key.text();
  if (text.isEmpty()) return 0;
  QChar c = text.front();
  // Anything outside ASCII is no digit; '?' stands for it.
  return c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?';
}

}  // namespace

SettingsWindow::SettingsWindow(TFormDiziUpdate& form, Ui& ui)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(form),
      ui_(ui) {
  setObjectName(QStringLiteral("FormDiziUpdate"));
  setWindowTitle(QString::fromUtf8("自动备份"));
  setFixedSize(kClientWidth, kClientHeight);

  // The visible client area.
  Label(this, "Label1", "备份存放目录:", 16, 14, 88);
  // Read-only: the path changes only through the browse button and Refresh.
  path_ = Make<QLineEdit>(this, "edtPath", 104, 14, 232, 22);
  path_->setReadOnly(true);
  browse_ = Button(this, "btn10", "…", 340, 14, 28, 22);
  Label(this, "Label2", "自动备份间隔:", 16, 44, 88);
  interval_ = Make<QComboBox>(this, "cxComboBox1", 104, 44, 264, 22);
  for (const std::string& entry : IntervalEntries()) interval_->addItem(ToQt(entry));
  Label(this, "Label3", "备份保存天数:", 16, 74, 88);
  days_ = Make<QComboBox>(this, "cxComboBox2", 104, 74, 264, 22);
  days_->setEditable(true);
  days_->setInsertPolicy(QComboBox::NoInsert);
  // A negative retention would purge every backup: the minus sign cannot be typed. Other text
  // that is no number still reaches "保存设置", which reports it; a stored text is shown as it is.
  days_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^-]*")), days_));
  for (const std::string& entry : RetentionEntries()) days_->addItem(ToQt(entry));
  progress_ = Make<QProgressBar>(this, "ProgressBar1", 16, 106, 352, 16);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  save_ = Button(this, "cxButton1", "保存设置", 16, 136, 100);
  backup_ = Button(this, "cxButton3", "立即备份", 142, 136, 100);
  hide_ = Button(this, "cxButton2", "隐藏(&H)", 268, 136, 100);

  // Below the visible client area: present in the design, out of the operator's sight.
  Label(this, "Label5", "本地编号:", 16, 190, 70);
  branch_ = Make<QLineEdit>(this, "cxTextEdit1", 90, 190, 120, 22);
  branch_->setEnabled(false);
  // With input methods off, typed characters arrive as key presses that eventFilter can inspect.
  branch_->setAttribute(Qt::WA_InputMethodEnabled, false);
  // The window's eventFilter sees this field's key presses before the field does.
  branch_->installEventFilter(this);
  sync_time_ = Make<QCheckBox>(this, "Chk1", 220, 190, 160, 22);
  sync_time_->setText(QString::fromUtf8("与服务端时间自动同步"));
  // Hidden and never connected, so its state is not read anywhere in this window.
  sync_time_->setVisible(false);
  memo1_ = Make<QPlainTextEdit>(this, "Memo1", 16, 220, 170, 80);
  memo2_ = Make<QPlainTextEdit>(this, "Memo2", 198, 220, 170, 80);
  compress_ = Button(this, "cxButton5", "压缩", 16, 306, 75);
  decompress_ = Button(this, "cxButton4", "解压缩", 100, 306, 75);
  label4_ = Make<QLabel>(this, "Label4", 190, 306, 178, 22);

  connect(browse_, &QPushButton::clicked, this, [this] {
    Guarded([this] { form_.btn10Click(); });
    // The browse handler may have changed backup_path, so the model is shown again.
    Refresh();
  });
  // activated fires only on the operator's choice, not on setCurrentIndex in Refresh.
  connect(interval_, qOverload<int>(&QComboBox::activated), this,
          [this](int index) { form_.screen.interval_index = index; });
  connect(days_, &QComboBox::editTextChanged, this,
          [this](const QString& text) { form_.screen.days_text = FromQt(text); });
  // textEdited, unlike textChanged, ignores the setText in Refresh.
  connect(branch_, &QLineEdit::textEdited, this,
          [this](const QString& text) { form_.screen.branch_number = FromQt(text); });
  connect(save_, &QPushButton::clicked, this,
          [this] { Guarded([this] { form_.cxButton1Click(); }); });
  connect(backup_, &QPushButton::clicked, this, [this] {
    Guarded([this] { form_.cxButton3Click(); });
    // Starting a backup changes backupButtonEnabled, so the button is re-synced afterwards.
    SyncState();
  });
  connect(hide_, &QPushButton::clicked, this,
          [this] { Guarded([this] { form_.cxButton2Click(); }); });
  connect(compress_, &QPushButton::clicked, this, [this] { Compress(); });
  connect(decompress_, &QPushButton::clicked, this, [this] { Decompress(); });

  Centre();
  Refresh();
}

void SettingsWindow::Refresh() {
  const SettingsScreen& s = form_.screen;
  // The blockers stop setCurrentIndex and setEditText from firing handlers that would write the
  // displayed values back into the model.
  QSignalBlocker block_interval(interval_);
  QSignalBlocker block_days(days_);
  path_->setText(ToQt(s.backup_path));
  // An index beyond the list selects nothing; the model keeps the stored value for "保存设置".
  interval_->setCurrentIndex(
      s.interval_index >= 0 && s.interval_index < interval_->count() ? s.interval_index : -1);
  days_->setEditText(ToQt(s.days_text));
  branch_->setText(ToQt(s.branch_number));
  SyncState();
}

void SettingsWindow::SyncState() { backup_->setEnabled(form_.backupButtonEnabled); }

void SettingsWindow::Centre() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the window stays where it is.
  if (screen == nullptr) return;
  QRect desktop = screen->availableGeometry();
  // Uses the available geometry, which leaves out panels and docks, so the window is centred on
  // the usable area.
  move(desktop.center() - QPoint(width() / 2, height() / 2));
}

void SettingsWindow::Guarded(const std::function<void()>& handler) {
  // Only std::exception is caught; anything else still propagates.
  try {
    handler();
  } catch (const std::exception& e) {
    ShowUncaughtError(ui_, e);
  }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  bool close = false;
  // If FormCloseQuery throws, close stays false and the window stays open.
  Guarded([&] { close = form_.FormCloseQuery(); });
  if (close) {
    event->accept();
    // Accepting the close also ends the event loop, so the application exits.
    ui_.Quit();
  } else {
    event->ignore();
  }
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == branch_ && event->type() == QEvent::KeyPress) {
    char key = TypedKey(*static_cast<QKeyEvent*>(event));
    // Returning true swallows a key the window object rejects; keys that type nothing (key 0)
    // always pass.
    if (key != 0 && !form_.cxTextEdit1KeyPress(key)) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsWindow::Compress() {
  // Encodes the lower memo's text and puts the result in the upper memo.
  memo1_->setPlainText(ToQt(Base64Encode(FromQtLines(memo2_->toPlainText()))));
}

void SettingsWindow::Decompress() {
  std::string text = FromQtLines(memo1_->toPlainText());
  size_t expected = Base64::DecodedSize(text);
  // One spare byte past the predicted size; the buffer is then cut to what Decode reported.
  std::string decoded(expected + 1, '\0');
  size_t returned = Base64::Decode(text, decoded.data());
  decoded.resize(returned);
  memo2_->setPlainText(ToQt(decoded));
  char label[64];
  // The label shows both counts, so a mismatch between prediction and result is visible; snprintf
  // cuts at 63 characters.
  std::snprintf(label, sizeof label, gbk("预设:%d 返回:%d").c_str(), static_cast<int>(expected),
                static_cast<int>(returned));
  label4_->setText(ToQt(label));
}

}  // namespace ab
