/*
 * Creates and tears down the per-test database. The constructor opens an admin connection without
 * a database, creates the uniquely named one, reopens on it and loads the schema. The destructor
 * undoes any registry redirection before dropping the database. UseThroughRegistry writes a
 * Config.xml into the object's temporary home and releases the registry's existing connections, so
 * the next one is opened from that file.
 */
#include "support/test_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "config/config_file.h"
#include "config/connection_registry.h"
#include "config/des_cipher.h"
#include "platform/file.h"

namespace ab::testing {
namespace {

std::string Env(const char* name, const char* def) {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

// The pid separates concurrent test processes and the counter separates databases within one; the
// random part adds spread across runs.
std::string UniqueName() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "abt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(rd() % 100000);
}

}  // namespace

db::ConnectionSettings ServerSettings() {
  db::ConnectionSettings s;
  s.server = Env("AB_DB_HOST", "127.0.0.1");
  s.port = static_cast<unsigned>(std::stoi(Env("AB_DB_PORT", "3399")));
  s.user = Env("AB_DB_USER", "root");
  s.password = Env("AB_DB_PASSWORD", "907358");
  s.charset = "gbk";
  return s;
}

void LoadMembershipSchema(db::Connection& connection) {
  std::string text = ReadFile(std::string(AB_SOURCE_DIR) + "/sql/membership.sql");
  // The first two statements create and select the shop's database; the tables follow.
  std::string script;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    // rfind with position 0 is a prefix test, so only lines starting in the first column are
    // dropped; a last line without a newline still gets one.
    if (line.rfind("CREATE DATABASE", 0) == 0 || line.rfind("USE ", 0) == 0) continue;
    script += line + "\n";
  }
  connection.Execute(script);
}

TestDatabase::TestDatabase(bool with_schema) : name_(UniqueName()) {
  db::ConnectionSettings s = ServerSettings();
  // Multi statements let LoadMembershipSchema send the whole script in one Execute; settings()
  // leaves them off.
  s.multi_statements = true;
  admin_ = std::make_unique<db::Connection>(s);
  // The first Open has no database, since it does not exist yet; the second reopens with it as the
  // default.
  admin_->Open();
  admin_->Execute("CREATE DATABASE `" + name_ + "` DEFAULT CHARACTER SET gbk");
  s.database = name_;
  admin_->SetSettings(s);
  admin_->Open();
  if (with_schema) LoadMembershipSchema(*admin_);
}

TestDatabase::~TestDatabase() {
  if (registry_) {
    // Undone before the drop, so that no later test reaches the dropped database through the
    // registry or its config.
    ConnectionRegistry::Instance().ReleaseAllConnections();
    ConnectionRegistry::Instance().SetConnectionLostHandler(nullptr, false);
    TConfigFile::GetInstance().Reset();
  }
  try {
    admin_->Execute("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (...) {
    // The server may have been stopped by the test; the database is dropped with its sandbox.
  }
}

db::ConnectionSettings TestDatabase::settings() const {
  db::ConnectionSettings s = ServerSettings();
  s.database = name_;
  return s;
}

std::string TestDatabase::Scalar(const std::string& sql) {
  auto q = admin_->OpenQuery(sql);
  if (q->Eof() || q->FieldCount() == 0) return "";
  return q->RawAt(0);
}

void TestDatabase::KillConnection(unsigned long server_thread_id) {
  const std::string id = std::to_string(server_thread_id);
  admin_->Execute("KILL CONNECTION " + id);
  // 1000 tries 10 ms apart give the 10 s bound.
  for (int i = 0; i < 1000; ++i) {
    if (Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id) == "0") {
      return;
    }
    ::usleep(10000);
  }
}

void TestDatabase::UseThroughRegistry() {
  db::ConnectionSettings s = settings();
  home_.Write("Config.xml",
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig><Database>"
              "<Server>" + s.server + "</Server><Port>" + std::to_string(s.port) +
                  "</Port><UserName>" + s.user + "</UserName><Password>" +
                  DES_EncryptHex(s.password, kCredentialKey) + "</Password><Database>" + name_ +
                  "</Database></Database></SysConfig>");
  ConnectionRegistry::Instance().ReleaseAllConnections();
  TConfigFile::GetInstance().Reset(home_.File("Config.xml"));
  registry_ = true;
}

}  // namespace ab::testing
