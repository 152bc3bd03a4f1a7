/*
 * Keeps one database connection per thread in a map keyed by thread id, behind a re-entrant mutex,
 * and builds each connection from section Database of Config.xml on that thread's first request.
 * GetThreadConnection creates the connection, connects it through ConnectFromConfig and then
 * stores it. ConnectFromConfig reads the settings through SettingsFromConfig, opens them with
 * OpenConnection and records each failure per thread for LastConnectError. In interactive mode a
 * failure loops through a message box and the setup-dialog callback given to SetInteractive, until
 * the connection opens or the user gives up.
 */
#include "config/connection_registry.h"

#include "config/config_file.h"
#include "config/des_cipher.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace ab {

// A function-local static: it is constructed on the first call, and C++ makes that initialisation
// thread-safe.
ConnectionRegistry& ConnectionRegistry::Instance() {
  static ConnectionRegistry registry;
  return registry;
}

db::Connection* GetThreadConnection(bool interactive) {
  return ConnectionRegistry::Instance().GetThreadConnection(interactive);
}

db::Connection* ConnectionRegistry::GetThreadConnection(bool interactive) {
  std::thread::id id = std::this_thread::get_id();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // An existing entry is returned as it is, without any check that it is still open.
  if (auto it = connections_.find(id); it != connections_.end()) return it->second.get();
  auto connection = std::make_unique<db::Connection>();
  // The lock taken above is held through the whole attempt, including the interactive dialogue, so
  // other threads wait here. A failed attempt stores nothing, so this thread's next request reads
  // Config.xml again.
  if (!ConnectFromConfig(*connection, interactive)) return nullptr;
  connection->SetLostConnectionHandler(lost_handler_);
  // A nested request of this thread (from inside the dialogue) may have stored one meanwhile.
  auto [it, inserted] = connections_.emplace(id, std::move(connection));
  return it->second.get();
}

db::ConnectionSettings ConnectionRegistry::SettingsFromConfig(TConfigFile& config) {
  db::ConnectionSettings s;
  config.SelectSection("Database");
  s.database = LowerCase(config.ReadString("Database", "RudUvivizUzevid"));
  s.server = config.ReadString("Server", "localhost");
  s.user = config.ReadString("UserName", "root");
  s.password = config.ReadString("Password", "");
  // An empty value means no password and is not decrypted. A decryption error is no db::DbError,
  // so it passes out of ConnectFromConfig uncaught.
  if (!s.password.empty()) s.password = DES_DecryptHex(s.password, kCredentialKey);
  // ReadInteger gives 3309 both when the key is missing and when its text is not a whole number.
  s.port = static_cast<unsigned>(config.ReadInteger("Port", 3309));
  // NotUseDirect switches a protocol of the old access layer that the client library has no
  // counterpart for; it stays in the file and has no effect.
  s.charset = "gbk";
  return s;
}

bool ConnectionRegistry::ConnectFromConfig(db::Connection& connection, bool interactive) {
  TConfigFile& config = TConfigFile::GetInstance();
  for (;;) {
    config.SelectSection("Database");
    // An empty name opens the default with its capitals, and is written back.
    bool unnamed = config.ReadString("Database", "RudUvivizUzevid").empty();
    if (unnamed) {
      config.WriteString("Database", "RudUvivizUzevid");
      config.Save();
    }
    db::ConnectionSettings s = SettingsFromConfig(config);
    // SettingsFromConfig lowercases the name, so the exact text just written is put back here.
    if (unnamed) s.database = "RudUvivizUzevid";
    std::thread::id id = std::this_thread::get_id();
    try {
      OpenConnection(connection, s.server, s.user, s.database, s.password, s.port);
      // Only the error map is guarded. The attempt itself runs outside this lock, though a caller
      // such as GetThreadConnection may still hold the re-entrant mutex.
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      last_errors_.erase(id);
      return true;
    } catch (const db::DbError& e) {
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        last_errors_[id] = e.message();
      }
      // In quiet mode, or with no UI registered, the recorded message is the only trace of the
      // failure.
      if (!interactive || ui_ == nullptr) return false;
      std::string text =
          gbk("数据库连接失败，请检查数据库配置参数或数据服务器是否己启动！\r\n\r\n信息为：") +
          e.message() + gbk(" \r\n\r\n 按【确定】设置数据库参数，按【取消】退出系统");
      MsgResult answer = ui_->MessageBox(text, gbk("数据库连接"), MsgButtons::kOkCancel,
                                         MsgIcon::kError, Question::kStartupConnection);
      if (answer != MsgResult::kOk) return false;
      // After the dialog closes with OK, the loop reads the settings it saved and tries again.
      if (!open_setup_dialog_ || !open_setup_dialog_()) return false;
    }
  }
}

void ConnectionRegistry::OpenConnection(db::Connection& connection, const std::string& server,
                                        const std::string& user, const std::string& database,
                                        const std::string& password, unsigned port) {
  // Starting from the connection's current settings keeps every field that is not overwritten
  // below. Clearing the socket path makes the client use TCP to `server`.
  connection.Close();
  db::ConnectionSettings s = connection.settings();
  s.server = server;
  s.user = user;
  s.database = database;
  s.password = password;
  s.port = port;
  s.unix_socket.clear();
  s.charset = "gbk";
  connection.SetSettings(s);
  connection.Open();
}

std::string ConnectionRegistry::LastConnectError() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = last_errors_.find(std::this_thread::get_id());
  return it == last_errors_.end() ? std::string() : it->second;
}

// Destroys every thread's connection. A pointer returned earlier by GetThreadConnection must not
// be used after this.
void ConnectionRegistry::ReleaseAllConnections() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  connections_.clear();
}

void ConnectionRegistry::SetConnectionLostHandler(db::LostConnectionHandler handler,
                                                  bool attach_to_existing) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  lost_handler_ = std::move(handler);
  // Without this flag, only connections created later receive the new handler.
  if (attach_to_existing) {
    for (auto& [id, connection] : connections_) {
      connection->SetLostConnectionHandler(lost_handler_);
    }
  }
}

db::LostConnectionHandler ConnectionRegistry::ConnectionLostHandler() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return lost_handler_;
}

// The registry does not own `ui`; it must outlive any interactive connection attempt.
void ConnectionRegistry::SetInteractive(Ui* ui, std::function<bool()> open_setup_dialog) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ui_ = ui;
  open_setup_dialog_ = std::move(open_setup_dialog);
}

}  // namespace ab
