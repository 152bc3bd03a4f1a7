#include "data/base_dao.h"

#include "config/connection_registry.h"
#include "data/transaction_state.h"
#include "platform/db/statement.h"

namespace ab {
namespace {

db::Params NullForZeroDates(const db::Params& params) {
  db::Params out = params;
  for (auto& v : out) {
    if (v.is_date() && v.date() == 0) v = db::Value(db::Null{});
  }
  return out;
}

}  // namespace

db::Connection& ThreadConnection() {
  if (ThreadTransactionLost()) {
    throw db::DbError(ThreadTransactionLostMessage(), 0, db::ErrorKind::kLostLink);
  }
  db::Connection* connection = GetThreadConnection(false);
  if (connection == nullptr) {
    throw db::DbError("No database connection", 0, db::ErrorKind::kNoConnection);
  }
  return *connection;
}

std::unique_ptr<db::Query> BaseDao::OpenQuery(std::string_view sql,
                                              const db::Params& params) const {
  return ThreadConnection().OpenQuery(sql, params);
}

int32_t BaseDao::QueryInteger(std::string_view sql, std::string_view column,
                              const db::Params& params) const {
  auto query = OpenQuery(sql, params);
  return query->AsInteger(column);
}

// Commands run as the connection's prepared statements: the data layer sends the same few texts
// over and over (a card and its log row per card of the daily change), so the server parses each
// once per session and every execution carries only the values.
int64_t BaseDao::ExecuteInsert(std::string_view sql, const db::Params& params) const {
  db::Statement& statement = ThreadConnection().Prepared(sql);
  statement.Execute(NullForZeroDates(params));
  return static_cast<int64_t>(statement.LastInsertId());
}

int64_t BaseDao::ExecuteCommand(std::string_view sql, const db::Params& params) const {
  return static_cast<int64_t>(ThreadConnection().Prepared(sql).Execute(NullForZeroDates(params)));
}

}  // namespace ab
