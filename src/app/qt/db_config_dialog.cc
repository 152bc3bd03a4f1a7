/*
 * Qt front end for TfrmDBConfig. Before each handler, Collect copies the widgets into the form's
 * fields; afterwards, Refresh copies the form's state back, including pb1's visibility. Guarded
 * turns exceptions from handlers into error boxes, so the dialog survives them. DialogUi routes
 * SetProgress to pb1_ and forwards every other Ui call. The creating_ flag and the disabled
 * buttons keep handlers from re-entering while a script runs.
 */
#include "app/qt/db_config_dialog.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>

#include "app/qt/forwarding_ui.h"
#include "app/qt/qt_text.h"
#include "app/qt/qt_ui.h"

namespace ab {
namespace {

// The widget is owned by `parent` through Qt's parent-child tree and placed at fixed pixel
// coordinates, with no layout.
template <typename W>
W* Make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

// Labels sit at x 28 with width 70, so every field starts at x 100.
void Label(QWidget* parent, const char* name, const char* text, int y) {
  auto* label = Make<QLabel>(parent, name, 28, y, 70, 22);
  label->setText(QString::fromUtf8(text));
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int x) {
  // All three buttons share y 184 and height 27; only x differs.
  auto* button = Make<QPushButton>(parent, name, x, 184, 80, 27);
  button->setText(QString::fromUtf8(text));
  // Enter in a field presses no button, as in the window design.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// The dialog's own progress bar pb1; everything else goes to the service's Ui.
class DBConfigDialog::DialogUi : public ForwardingUi {
 public:
  DialogUi(Ui& target, DBConfigDialog& dialog) : ForwardingUi(target), dialog_(dialog) {}

  // Refresh runs first so that fields the form changed, and pb1Visible, show before the bar moves.
  void SetProgress(int maximum, int position) override {
    // The creation shows the bar and the script's database name before its first report.
    dialog_.Refresh();
    // A 0..0 range makes QProgressBar show a busy indicator. Clamping the maximum to 1 keeps a
    // normal bar: maximum 0 gives a range of 0..1.
    dialog_.pb1_->setRange(0, std::max(maximum, 1));
    dialog_.pb1_->setValue(position);
    // repaint paints at once instead of waiting for the event loop, which may not turn while the
    // script runs.
    dialog_.pb1_->repaint();
  }

 private:
  DBConfigDialog& dialog_;
};

// dialog_ui_ is declared before form_, so it already exists when the form is built on top of it.
DBConfigDialog::DBConfigDialog(Ui& ui, TConfigFile& config, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(ui),
      dialog_ui_(std::make_unique<DialogUi>(ui, *this)),
      form_(std::make_unique<TfrmDBConfig>(*dialog_ui_, config)) {
  setObjectName(QStringLiteral("frmDBConfig"));
  setWindowTitle(QString::fromUtf8("数据库设置,帮助请按F1"));
  setFixedSize(kClientWidth, kClientHeight);

  Label(this, "Label1", "服务器:", 24);
  server_ = Make<QComboBox>(this, "cbbServer", 100, 24, 128, 22);
  server_->setEditable(true);
  server_->setInsertPolicy(QComboBox::NoInsert);
  server_->addItem(QStringLiteral("localhost"));
  auto* port_label = Make<QLabel>(this, "Label5", 234, 24, 34, 22);
  port_label->setText(QString::fromUtf8("端口:"));
  port_ = Make<QLineEdit>(this, "edtPort", 268, 24, 40, 22);
  port_->setMaxLength(5);
  // The validator accepts only 1 to 65535; max length 5 matches the widest port.
  port_->setValidator(new QIntValidator(1, 65535, port_));
  Label(this, "Label2", "数据库:", 56);
  database_ = Make<QLineEdit>(this, "edtDBName", 100, 56, 208, 22);
  Label(this, "Label3", "登录名:", 88);
  user_ = Make<QLineEdit>(this, "edtUserName", 100, 88, 208, 22);
  Label(this, "Label4", "登录密码:", 120);
  password_ = Make<QLineEdit>(this, "edtPassword", 100, 120, 208, 22);
  password_->setEchoMode(QLineEdit::Password);
  pb1_ = Make<QProgressBar>(this, "pb1", 28, 156, 280, 16);
  pb1_->setRange(0, 100);
  pb1_->setValue(0);
  pb1_->setTextVisible(false);
  pb1_->setVisible(false);
  create_ = Button(this, "btnTest", "创建(&C)", 28);
  ok_ = Button(this, "btnOk", "确定(&O)", 142);
  cancel_ = Button(this, "btnCancel", "取消(&X)", 228);

  connect(create_, &QPushButton::clicked, this, [this] { Create(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  // The dialog sees F1 before its fields do.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  help->setContext(Qt::WindowShortcut);
  connect(help, &QShortcut::activated, this, [this] {
    // Collect first, so the help handler sees the fields as they are typed now.
    Collect();
    Guarded([this] { form_->ShowHelp(); });
  });
}

DBConfigDialog::~DBConfigDialog() = default;

void DBConfigDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FormShow may load the fields from the config; the Refresh that follows is what shows them.
  Guarded([this] { form_->FormShow(); });
  Refresh();
}

void DBConfigDialog::Collect() {
  form_->cbbServer = FromQt(server_->currentText());
  form_->edtPort = FromQt(port_->text());
  form_->edtDBName = FromQt(database_->text());
  form_->edtUserName = FromQt(user_->text());
  form_->edtPassword = FromQt(password_->text());
}

void DBConfigDialog::Refresh() {
  server_->setEditText(ToQt(form_->cbbServer));
  port_->setText(ToQt(form_->edtPort));
  database_->setText(ToQt(form_->edtDBName));
  user_->setText(ToQt(form_->edtUserName));
  password_->setText(ToQt(form_->edtPassword));
  pb1_->setVisible(form_->pb1Visible);
}

// Only std::exception is caught; anything else thrown still leaves the handler.
void DBConfigDialog::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowUncaughtError(ui_, e);
  }
}

void DBConfigDialog::SetButtonsEnabled(bool enabled) {
  create_->setEnabled(enabled);
  ok_->setEnabled(enabled);
  cancel_->setEnabled(enabled);
}

void DBConfigDialog::Create() {
  // A click queued while a script runs is dropped here, even though the buttons are disabled.
  if (creating_) return;
  Collect();
  creating_ = true;
  SetButtonsEnabled(false);
  Guarded([this] { form_->btnTestClick(); });
  // Reached even when the handler threw, because Guarded swallowed the exception, so the buttons
  // always come back.
  creating_ = false;
  SetButtonsEnabled(true);
  Refresh();
  // The dialog closes only when the form set modalResult to kOk; otherwise it stays open with the
  // refreshed fields.
  if (form_->modalResult == TfrmDBConfig::Result::kOk) accept();
}

void DBConfigDialog::Ok() {
  if (creating_) return;
  Collect();
  Guarded([this] { form_->SaveAndTest(); });
  // A port typed into the server field now shows in its own.
  Refresh();
  if (form_->modalResult == TfrmDBConfig::Result::kOk) accept();
}

// Escape also ends here. While a creation runs, returning early keeps the dialog open.
void DBConfigDialog::reject() {
  if (creating_) return;
  form_->btnCancelClick();
  QDialog::reject();
}

// exec blocks until the dialog closes. The dialog lives on this stack frame, so `ui` and `config`
// only need to last for the call.
bool RunSetupDialog(Ui& ui, TConfigFile& config) {
  DBConfigDialog dialog(ui, config);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace ab
