#pragma once
// Server-side prepared statements of a Connection.
//
// The SQL text is sent to the server once; each execution sends only the values, bound by
// position in the binary protocol, so no value is rendered as text, escaped or parsed by the
// server again, and no value can ever be read as SQL. The text takes ":name" markers like
// Connection::Execute (found outside quoted text and comments; the i-th marker takes the i-th
// value); a bare '?' outside quotes is refused, since the server would take it for one more
// parameter.
//
// Values bind as their kind: integers as 64-bit integers, reals as doubles (a value that is not
// finite is refused before anything is sent), text as the connection's character set (GBK bytes
// go as they are, a 0x5C trail byte included), a date-time as the calendar date and time it
// encodes (0 is 1899-12-30 00:00:00, milliseconds as fractional seconds), a blob as binary bytes,
// Null as SQL NULL. What the server then stores follows its usual conversions, as for a literal.
//
// A Statement belongs to the Connection that made it and must not outlive it; it is used on that
// connection's thread only. It survives the connection's reconnects: when the session it was
// prepared in has ended (closed, reopened after a lost link), the next execution prepares it
// again in the new session first. Executions follow the connection's lost-link policy: a lost
// link inside a transaction raises DbError (kind kLostLink) and is never repeated; outside one, the
// lost-connection handler may ask for the execution to run once more.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/value.h"

struct st_mysql_stmt;
struct st_mysql_bind;

namespace ab::db {

class Connection;

class Statement {
 public:
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  const std::string& sql() const { return sql_; }
  size_t ParameterCount() const { return parameter_count_; }

  // Runs the statement with `params` (as many as it has markers, else DbError before anything is
  // sent) and returns the rows it matched (the connection counts found rows). A result set it
  // produces is read and dropped. Throws DbError with the server's message on failure.
  uint64_t Execute(const Params& params = {});

  // Of the last successful execution.
  uint64_t AffectedRows() const { return affected_rows_; }
  // The first id an insert of the last execution generated (of a multi-row insert, the first
  // row's; the others follow it one by one), 0 when it generated none.
  uint64_t LastInsertId() const { return last_insert_id_; }

 private:
  friend class Connection;
  Statement(Connection& connection, std::string_view sql);

  // Prepares the text in the connection's current session unless it is prepared there already.
  void EnsurePrepared();
  void Bind(const Params& params);
  void Run();
  [[noreturn]] void Fail();

  Connection& connection_;
  std::string sql_;         // as given, with its markers
  std::string server_sql_;  // the markers replaced by '?'
  size_t parameter_count_ = 0;
  st_mysql_stmt* stmt_ = nullptr;
  uint64_t session_ = 0;  // the connection's session the handle was prepared in
  uint64_t affected_rows_ = 0;
  uint64_t last_insert_id_ = 0;

  // Bind buffers, reused from one execution to the next; the values' own bytes are bound in
  // place, so `params` must stay alive during Execute only.
  struct Slot;
  std::vector<Slot> slots_;
  std::unique_ptr<st_mysql_bind[]> binds_;
};

}  // namespace ab::db
