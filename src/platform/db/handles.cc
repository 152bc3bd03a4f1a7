/*
 * Closes connection handles and frees results through the client library, keeping <mysql.h> out of
 * the header.
 */
#include "platform/db/handles.h"

#include <mysql.h>

namespace ab::db {

void MysqlCloser::operator()(st_mysql* mysql) const noexcept { mysql_close(mysql); }

void ResultFreer::operator()(st_mysql_res* result) const noexcept { mysql_free_result(result); }

}  // namespace ab::db
