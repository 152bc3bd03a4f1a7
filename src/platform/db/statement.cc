#include "platform/db/statement.h"

#include <errmsg.h>
#include <mysql.h>

#include <cmath>

#include "platform/datetime.h"
#include "platform/db/connection.h"
#include "platform/db/sql_text.h"
#include "platform/error.h"

namespace ab::db {

struct Statement::Slot {
  int64_t integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  unsigned long length = 0;
};

Statement::Statement(Connection& connection, std::string_view sql)
    : connection_(connection), sql_(sql) {
  parameter_count_ = CountParameters(sql);
  server_sql_ = ReplaceParameters(sql, [](size_t) { return std::string("?"); });
  slots_.resize(parameter_count_);
  binds_ = std::make_unique<MYSQL_BIND[]>(parameter_count_ == 0 ? 1 : parameter_count_);
}

Statement::~Statement() {
  // After the connection's session ended the library has detached the handle, and closing it only
  // frees it; in a live session the server drops its copy as well.
  if (stmt_ != nullptr) mysql_stmt_close(stmt_);
}

void Statement::Fail() {
  unsigned code = stmt_ != nullptr ? mysql_stmt_errno(stmt_) : 0;
  std::string message = stmt_ != nullptr ? mysql_stmt_error(stmt_) : std::string();
  if (code == 0) connection_.Fail();
  connection_.Fail(code, message);
}

void Statement::EnsurePrepared() {
  if (stmt_ != nullptr && session_ == connection_.session_) return;
  if (stmt_ != nullptr) {
    mysql_stmt_close(stmt_);
    stmt_ = nullptr;
  }
  stmt_ = mysql_stmt_init(connection_.mysql_.get());
  if (stmt_ == nullptr) throw DbError("Out of memory", CR_OUT_OF_MEMORY, ErrorKind::kOther);
  if (mysql_stmt_prepare(stmt_, server_sql_.data(), server_sql_.size()) != 0) {
    unsigned code = mysql_stmt_errno(stmt_);
    std::string message = mysql_stmt_error(stmt_);
    mysql_stmt_close(stmt_);
    stmt_ = nullptr;
    connection_.Fail(code, message);
  }
  if (mysql_stmt_param_count(stmt_) != parameter_count_) {
    mysql_stmt_close(stmt_);
    stmt_ = nullptr;
    throw DbError("The statement has a '?' outside its parameter markers", 0, ErrorKind::kOther);
  }
  session_ = connection_.session_;
}

namespace {

// Binds the bytes of `value` in place; `length` must live as long as the bind.
void BindBytes(MYSQL_BIND& b, unsigned long& length, enum_field_types type,
               const std::string& value) {
  length = static_cast<unsigned long>(value.size());
  b.buffer_type = type;
  b.buffer = const_cast<char*>(value.data());
  b.buffer_length = length;
  b.length = &length;
}

}  // namespace

void Statement::Bind(const Params& params) {
  MYSQL_BIND* binds = binds_.get();
  for (size_t i = 0; i < parameter_count_; ++i) {
    // The binds were zeroed once, when the statement was made; only the fields a kind sets are
    // reset here, since clearing every whole bind on each execution cost more than the binding
    // itself (a 64-row insert has 640 of them).
    MYSQL_BIND& b = binds[i];
    b.buffer = nullptr;
    b.buffer_length = 0;
    b.length = nullptr;
    Slot& slot = slots_[i];
    std::visit(
        Overloaded{
            [&](Null) { b.buffer_type = MYSQL_TYPE_NULL; },
            [&](int64_t integer) {
              slot.integer = integer;
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = &slot.integer;
            },
            [&](double real) {
              slot.real = real;
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = &slot.real;
            },
            [&](const std::string& text) {
              // Text is taken in the connection's character set, like a quoted literal.
              BindBytes(b, slot.length, MYSQL_TYPE_STRING, text);
            },
            [&](const DateTimeValue& t) {
              DateParts p = DecodeDateTime(t.value);
              slot.time = MYSQL_TIME{};
              slot.time.year = static_cast<unsigned>(p.year);
              slot.time.month = static_cast<unsigned>(p.month);
              slot.time.day = static_cast<unsigned>(p.day);
              slot.time.hour = static_cast<unsigned>(p.hour);
              slot.time.minute = static_cast<unsigned>(p.minute);
              slot.time.second = static_cast<unsigned>(p.second);
              slot.time.second_part = static_cast<unsigned long>(p.millisecond) * 1000;
              slot.time.time_type = MYSQL_TIMESTAMP_DATETIME;
              b.buffer_type = MYSQL_TYPE_DATETIME;
              b.buffer = &slot.time;
            },
            [&](const BlobValue& blob) {
              // A blob is binary: the server converts nothing, like a hexadecimal literal.
              BindBytes(b, slot.length, MYSQL_TYPE_BLOB, blob.bytes);
            },
        },
        params[i].raw());
  }
  if (parameter_count_ > 0 && mysql_stmt_bind_param(stmt_, binds) != 0) Fail();
}

void Statement::Run() {
  if (mysql_stmt_execute(stmt_) != 0) Fail();
  affected_rows_ = mysql_stmt_affected_rows(stmt_);
  last_insert_id_ = mysql_stmt_insert_id(stmt_);
  // Rows a statement returned are read and dropped, so the connection is ready again.
  for (;;) {
    if (mysql_stmt_field_count(stmt_) > 0) {
      if (mysql_stmt_store_result(stmt_) != 0) Fail();
      mysql_stmt_free_result(stmt_);
    }
    if (!mysql_stmt_more_results(stmt_)) break;
    int next = mysql_stmt_next_result(stmt_);
    if (next > 0) Fail();
    if (next != 0) break;
  }
}

uint64_t Statement::Execute(const Params& params) {
  if (params.size() != parameter_count_) {
    throw DbError("The statement has " + std::to_string(parameter_count_) + " parameters but " +
                      std::to_string(params.size()) + " values were given",
                  0, ErrorKind::kOther);
  }
  for (const Value& v : params) {
    if (const double* d = std::get_if<double>(&v.raw()); d != nullptr && !std::isfinite(*d)) {
      throw Exception("A number that is not finite cannot be stored");
    }
  }
  connection_.RunWithLostLinkPolicy(
      [&] {
        EnsurePrepared();
        Bind(params);
        Run();
      },
      true);
  return affected_rows_;
}

}  // namespace ab::db
