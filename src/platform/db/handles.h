#pragma once
// Owners of the client library's handles for code that must not see <mysql.h>: a connection
// handle is closed, a result freed, when its owner lets go of it.

#include <memory>

struct st_mysql;
struct st_mysql_res;

namespace ab::db {

struct MysqlCloser {
  void operator()(st_mysql* mysql) const noexcept;
};
struct ResultFreer {
  // Freeing a streamed result that was not read to its end reads and drops the rest of it.
  void operator()(st_mysql_res* result) const noexcept;
};

using MysqlHandle = std::unique_ptr<st_mysql, MysqlCloser>;
using ResultHandle = std::unique_ptr<st_mysql_res, ResultFreer>;

}  // namespace ab::db
