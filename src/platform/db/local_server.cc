/*
 * Tells whether a local server accepts a connection over its Unix socket and asks it to shut down.
 * Each call makes a new connection with the given user, password and timeout, reports false when
 * it cannot connect, and closes the connection when it returns.
 */
#include "platform/db/local_server.h"

#include <mysql.h>

#include "platform/db/handles.h"

namespace ab::db {
namespace {

MysqlHandle Connect(const ProbeSettings& s) {
  MysqlHandle m(mysql_init(nullptr));
  if (m == nullptr) return nullptr;
  // Forcing the socket protocol makes "localhost" reach the server through the given socket path.
  unsigned protocol = MYSQL_PROTOCOL_SOCKET;
  mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  unsigned timeout = s.connect_timeout;
  mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (mysql_real_connect(m.get(), "localhost", s.user.c_str(), s.password.c_str(), nullptr, 0,
                         s.unix_socket.c_str(), 0) == nullptr) {
    return nullptr;
  }
  return m;
}

}  // namespace

bool ProbeServer(const ProbeSettings& settings) { return Connect(settings) != nullptr; }

bool RequestShutdown(const ProbeSettings& settings) {
  MysqlHandle m = Connect(settings);
  if (m == nullptr) return false;
  // The SQL statement where the library no longer offers the call.
  if (mysql_shutdown(m.get(), SHUTDOWN_DEFAULT) != 0) mysql_query(m.get(), "SHUTDOWN");
  // True once connected, even when neither shutdown request succeeded.
  return true;
}

}  // namespace ab::db
