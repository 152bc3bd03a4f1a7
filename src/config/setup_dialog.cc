/*
 * Backs the database setup dialog, whose fields are plain string members. FormShow fills them from
 * the currently selected section of Config.xml, and the buttons read them back. OK checks the
 * port, which may also be typed into the server field as host:port, then writes the fields to
 * section Database with the password encrypted and saves. SaveAndTest then connects with what was
 * saved and can keep the dialog open. CreateFromScript connects without a database using the
 * dialog's fields, runs a chosen SQL script with a progress bar and then saves as OK does.
 */
#include "config/setup_dialog.h"

#include <cstdio>

#include "config/config_file.h"
#include "config/connection_registry.h"
#include "config/des_cipher.h"
#include "platform/db/connection.h"
#include "platform/db/script_runner.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace ab {
namespace {

// This is the same port default that ConnectionRegistry::SettingsFromConfig uses.
constexpr int32_t kDefaultPort = 3309;

std::string BadPortText() { return gbk("端口应为1到65535之间的整数。"); }

}  // namespace

TfrmDBConfig::TfrmDBConfig(Ui& ui, TConfigFile& config) : ui_(ui), config_(config) {}

void TfrmDBConfig::FormShow() {
  // FormShow does not select a section itself. It reads whichever section the caller has selected.
  cbbServer = config_.ReadString("Server", "localhost");
  // The port in force: a stored text that is no number counts as missing, as for the registry.
  edtPort = IntToStr(config_.ReadInteger("Port", kDefaultPort));
  edtDBName = config_.ReadString("Database", "DiderUvor");
  edtUserName = config_.ReadString("UserName", "root");
  std::string stored = config_.ReadString("Password", "");
  // The flag is cleared first, so an earlier failure does not carry over to this showing.
  storedPasswordUnreadable = false;
  if (stored.empty()) return;
  try {
    edtPassword = DES_DecryptHex(stored, kCredentialKey);
  } catch (const Exception& e) {
    // The dialog is where broken settings are repaired: a password it cannot read starts empty
    // instead of keeping the operator out.
    edtPassword.clear();
    storedPasswordUnreadable = true;
    Log(LogLevel::kWarning,
        "The stored password (Config.xml, Database/Password) cannot be decrypted (" + e.message() +
            "): the password field starts empty");
  }
}

// Examples: "[::1]:3307" gives {"::1", "3307"}, "[::1]" gives {"::1", ""}, "db:3306" gives {"db",
// "3306"}, and "fe80::1" gives the whole text with no port. A bracket that is never closed, or is
// followed by anything other than ':', returns the trimmed text with its brackets. "db:" gives an
// empty port.
std::pair<std::string, std::string> TfrmDBConfig::SplitServer(const std::string& text) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos) {
      std::string host = t.substr(1, close - 1);
      if (close + 1 == t.size()) return {host, ""};
      if (t[close + 1] == ':') return {host, t.substr(close + 2)};
    }
    return {t, ""};
  }
  size_t colon = t.find(':');
  // Two colons or more: an IPv6 address without a port.
  if (colon == std::string::npos || t.find(':', colon + 1) != std::string::npos) return {t, ""};
  return {t.substr(0, colon), t.substr(colon + 1)};
}

std::optional<unsigned> TfrmDBConfig::ParsePort(const std::string& text) {
  std::string t = Trim(text);
  // Allowing at most five digits keeps stoi within int. Signs, spaces and empty text are rejected.
  // "0" and "65536" pass this test and fail the range check below.
  if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  int value = std::stoi(t);
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<unsigned>(value);
}

// Both fields are changed even when the port turns out invalid. For example, "db:70000" leaves
// cbbServer "db" and edtPort "70000", and returns false. An empty port part keeps the port field
// as it was.
bool TfrmDBConfig::TakePortFromServer() {
  auto [host, port] = SplitServer(cbbServer);
  cbbServer = host;
  if (!port.empty()) edtPort = port;
  return ParsePort(edtPort).has_value();
}

void TfrmDBConfig::btnOkClick() {
  // On a bad port nothing is written and modalResult is left unchanged.
  if (!TakePortFromServer()) {
    ui_.MessageBox(BadPortText(), gbk("提示"), MsgButtons::kOk, MsgIcon::kError);
    return;
  }
  config_.SelectSection("Database");
  config_.WriteString("Server", cbbServer);
  config_.WriteString("Database", edtDBName);
  config_.WriteString("DBName", edtDBName);
  config_.WriteString("UserName", edtUserName);
  // An empty password is stored as 16 hex digits that decrypt back to "", not as empty text.
  config_.WriteString("Password", DES_EncryptHex(edtPassword, kCredentialKey));
  // ParsePort cannot fail here because TakePortFromServer has already checked the field. Rewriting
  // the field normalises it, so "03306" is stored as "3306".
  edtPort = IntToStr(static_cast<int32_t>(*ParsePort(edtPort)));
  config_.WriteString("Port", edtPort);
  config_.Save();
  modalResult = Result::kOk;
}

TfrmDBConfig::ConnectionCheck TfrmDBConfig::TestConnection() {
  ConnectionCheck check;
  try {
    // This tests what Config.xml now holds, read back through the registry's path, not the
    // dialog's fields. A password that cannot be decrypted ends up in the second catch, without a
    // code.
    db::ConnectionSettings s = ConnectionRegistry::SettingsFromConfig(config_);
    // As the registry: an empty name stands for the default with its capitals.
    if (s.database.empty()) s.database = "RudUvivizUzevid";
    db::Connection connection;
    ConnectionRegistry::OpenConnection(connection, s.server, s.user, s.database, s.password,
                                       s.port);
    connection.Close();
    check.ok = true;
  } catch (const db::DbError& e) {
    check.message = e.message();
    check.code = e.code();
  } catch (const Exception& e) {
    check.message = e.message();
  }
  return check;
}

void TfrmDBConfig::SaveAndTest() {
  btnOkClick();
  if (modalResult != Result::kOk) return;
  ui_.SetBusy(true);
  ConnectionCheck check = TestConnection();
  ui_.SetBusy(false);
  if (check.ok) return;
  Log(LogLevel::kError, "The database setup was saved, but the database cannot be reached with it: " +
                            check.message);
  MsgResult answer = ui_.MessageBox(
      gbk("设置已保存，但用这些设置连接不上数据库。\r\n\r\n信息为：") + check.message +
          gbk("\r\n\r\n按【确定】返回修改设置，按【取消】关闭本窗口"),
      gbk("数据库连接"), MsgButtons::kOkCancel, MsgIcon::kError);
  // kNone keeps the dialog open for changes. Cancel leaves kOk, so the dialog closes with the
  // saved settings.
  if (answer == MsgResult::kOk) modalResult = Result::kNone;
}

void TfrmDBConfig::btnCancelClick() { modalResult = Result::kCancel; }

std::string TfrmDBConfig::ScriptDatabaseName(const std::string& script) {
  size_t use = script.find("USE `");
  if (use == std::string::npos) return {};
  size_t start = use + 5;
  // The closing "`;" is searched for only within the 100 characters after the quote. For example,
  // "USE `shop`;" gives end 4 and the name "shop". No match gives "".
  size_t end = script.substr(start, 100).find("`;");
  if (end == std::string::npos) return {};
  return script.substr(start, end);
}

void TfrmDBConfig::btnTestClick() {
  auto path = ui_.ChooseFile(gbk("EXCEL文件(*.sql)|*.sql|文本文件(*.Txt)|*.Txt"), "*.sql");
  if (!path) return;
  CreateFromScript(*path);
}

void TfrmDBConfig::CreateFromScript(const std::string& path) {
  std::string script;
  try {
    // A file that cannot be read is reported with the same text as a failed creation.
    script = ReadFile(path);
  } catch (const Exception& e) {
    ui_.MessageBox(gbk("创建失败！,请检查连接主机是否己安装MySQL或正确输入登录密码...\r\n\r\n 失败原因：") +
                       e.message(),
                   gbk("创建数据库"), MsgButtons::kOk, MsgIcon::kError);
    return;
  }
  // A script starting with a UTF-8 byte-order mark names its database in UTF-8.
  std::string name = ScriptDatabaseName(script);
  if (script.rfind("\xEF\xBB\xBF", 0) == 0) name = gbk(name);
  MsgResult answer = ui_.MessageBox(
      gbk("确认要创建名称为 '") + name + gbk("' 的会员数据库吗？\r\n\r\n确认数据库登录密码正确吗..."),
      gbk("提示"), MsgButtons::kOkCancel, MsgIcon::kQuestion);
  if (answer != MsgResult::kOk) return;
  pb1Visible = true;
  // The field takes the script's name before connecting. The final btnOkClick saves it, and after
  // a failure the field still holds it.
  edtDBName = name;
  try {
    config_.SelectSection("Database");
    db::ConnectionSettings s;
    // The port is the dialog's field now (the one OK saves), given there or in the server field.
    if (!TakePortFromServer()) throw ConvertError(BadPortText());
    s.port = *ParsePort(edtPort);
    // NotUseDirect has no counterpart in the client library and is left as it is.
    s.charset = "utf8";
    s.database.clear();
    s.server = cbbServer;
    s.password = edtPassword;
    s.user = edtUserName;
    db::Connection connection(s);
    connection.Open();
    pb1Max = 100;
    pb1Position = 100;
    // The bar is shown empty before the script starts.
    pb1Position = 0;
    ui_.SetProgress(pb1Max, pb1Position);
    db::ScriptOptions options;
    options.encoding = db::ScriptEncoding::kSetupScript;
    db::RunScriptFile(connection, path, options, [this](int percent) {
      pb1Position = percent;
      ui_.SetProgress(pb1Max, pb1Position);
      // Pending UI events are handled at each progress report, so the window stays responsive
      // while the script runs.
      ui_.ProcessPendingEvents();
    });
    pb1Position = 100;
    ui_.SetProgress(pb1Max, pb1Position);
    ui_.MessageBox(gbk("数据库创建成功！"), gbk("创建数据库"), MsgButtons::kOk,
                   MsgIcon::kInformation);
    connection.Close();
    // Saves the dialog's fields, including the script's database name, as OK does. The port was
    // already checked above.
    btnOkClick();
  } catch (const Exception& e) {
    ui_.MessageBox(gbk("创建失败！,请检查连接主机是否己安装MySQL或正确输入登录密码...\r\n\r\n 失败原因：") +
                       e.message(),
                   gbk("创建数据库"), MsgButtons::kOk, MsgIcon::kError);
  }
}

void TfrmDBConfig::ShowHelp() {
  std::string chm = ProgramDir() + "help.chm";
  char id[16];
  // "%06d" pads to six digits with leading zeros. The result is the key looked up in section
  // HelpID of Help.ini.
  std::snprintf(id, sizeof id, "%06d", 213659);
  std::string ini_path = ProgramDir() + "Help.ini";
  IniFile ini = IniFile::Load(ini_path);
  std::string topic = ini.ReadString("HelpID", id, "");
  // A missing topic is asked for once and written to Help.ini. A cancelled prompt stores
  // "xxxx.html".
  if (topic.empty()) {
    auto answer = ui_.InputBox(gbk("帮助内容"), gbk("没有发现相对应帮助,请指定对应帮助文档名"),
                               "xxxx.html");
    topic = answer.value_or("xxxx.html");
    ini.WriteString("HelpID", id, topic);
    ini.Save(ini_path);
  }
  // Help opens only when help.chm exists. A topic that was just entered is saved either way.
  if (FileExists(chm)) ui_.ShowHelp(chm, topic);
}

}  // namespace ab
