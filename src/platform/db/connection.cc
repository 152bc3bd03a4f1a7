/*
 * Wraps the MariaDB/MySQL client library. Connection owns the library handle, opens it from its
 * settings and sends every server call through WithLostLinkPolicy, which reopens a link the server
 * closed while idle and may run a statement once more after a lost link. Query holds a stored
 * result and converts its text cells to numbers, dates and booleans by column type. StreamQuery
 * reads a used result row by row, and while it is open the connection's streaming_ flag blocks
 * other statements. Library errors go through Fail, which classifies the code, drops a broken
 * handle and calls the process-wide transaction-lost hook before it throws DbError.
 */
#include "platform/db/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/db/sql_text.h"
#include "platform/db/statement.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace ab::db {
namespace {

// The result's column names, types and flags, and with `charsets` their character sets, in
// column order.
void ReadFields(MYSQL_RES* result, std::vector<std::string>& names, std::vector<int>& types,
                std::vector<unsigned>& flags, std::vector<unsigned>* charsets = nullptr) {
  // Appends to the caller's vectors without clearing them, so an index lines up with a column only
  // when they start empty, as in Query::Load and the StreamQuery constructor.
  unsigned count = mysql_num_fields(result);
  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  for (unsigned i = 0; i < count; ++i) {
    names.emplace_back(fields[i].name, fields[i].name_length);
    types.push_back(fields[i].type);
    flags.push_back(fields[i].flags);
    if (charsets != nullptr) charsets->push_back(fields[i].charsetnr);
  }
}

// One hook for the whole process, set through the static Connection::SetTransactionLostHook and
// shared by every connection.
std::function<void(Connection&)>& TransactionLostHook() {
  static std::function<void(Connection&)> hook;
  return hook;
}

bool IsDateType(int type) {
  return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_DATETIME || type == MYSQL_TYPE_TIMESTAMP ||
         type == MYSQL_TYPE_NEWDATE;
}

// BIT counts as an integer here, but the readers below keep it off their from_chars fast paths.
bool IsIntegerType(int type) {
  return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_LONG ||
         type == MYSQL_TYPE_INT24 || type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_YEAR ||
         type == MYSQL_TYPE_BIT;
}

bool IsRealType(int type) {
  return type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE || type == MYSQL_TYPE_DECIMAL ||
         type == MYSQL_TYPE_NEWDECIMAL;
}

// Reads `width` decimal digits at `s[at]`; false when one of them is no digit.
bool Digits(std::string_view s, size_t at, size_t width, int* out) {
  // The caller must first check that the text holds at at + width characters.
  int v = 0;
  for (size_t i = at; i < at + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

std::optional<DateTime> DateTimeOfParts(int y, int mo, int d, int h, int mi, int sec, double frac) {
  // The server's zero date (all parts 0) maps to DateTime 0 instead of failing IsValidDate.
  if (y == 0 && mo == 0 && d == 0) return 0.0;
  if (!IsValidDate(y, mo, d)) return std::nullopt;
  // The fraction of a second becomes whole milliseconds, e.g. 0.123456 gives lround(123.456) =
  // 123.
  DateParts p{y, mo, d, h, mi, sec, static_cast<int>(std::lround(frac * 1000)) % 1000};
  // EncodeDateTime can still throw on parts that IsValidDate accepted, and that also reads as no
  // value.
  try {
    return EncodeDateTime(p);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.ffffff]" or "HH:MM:SS" as the server writes them; the zero
// date reads as 0.
std::optional<DateTime> ParseServerDateTime(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  double frac = 0;
  // The forms the server writes for DATE and DATETIME columns, read without a copy: every row of
  // a card list carries several of them.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-' && Digits(s, 0, 4, &y) && Digits(s, 5, 2, &mo) &&
      Digits(s, 8, 2, &d)) {
    // Ten characters is a DATE column, read as midnight.
    if (s.size() == 10) return DateTimeOfParts(y, mo, d, 0, 0, 0, 0);
    if (s.size() >= 19 && s[10] == ' ' && s[13] == ':' && s[16] == ':' && Digits(s, 11, 2, &h) &&
        Digits(s, 14, 2, &mi) && Digits(s, 17, 2, &sec)) {
      if (s.size() == 19) return DateTimeOfParts(y, mo, d, h, mi, sec, 0);
      int fraction = 0;
      // The number of characters after the dot. The size is at least 20 here, because 19 returned
      // above. A 21-character text has width 1, so a fraction digit 5 gives 5 / 10 = 0.5.
      size_t width = s.size() - 20;
      if (s[19] == '.' && width <= 6 && Digits(s, 20, width, &fraction)) {
        double scale = 1;
        for (size_t i = 0; i < width; ++i) scale *= 10;
        return DateTimeOfParts(y, mo, d, h, mi, sec, fraction / scale);
      }
    }
    // The fast forms did not match, so the parts are reset before the general readers below fill
    // them.
    y = mo = d = h = mi = sec = 0;
  }
  // A TIME value becomes a fraction of one day: 12:00:00 gives 43200 / 86400 = 0.5.
  if (s.size() >= 8 && s[2] == ':') {
    if (std::sscanf(std::string(s).c_str(), "%d:%d:%d", &h, &mi, &sec) != 3) return std::nullopt;
    return (h * 3600 + mi * 60 + sec) / 86400.0;
  }
  std::string text(s);
  // Fallback for less regular text. n is 3 for a bare date and 6 with a time, and any other count
  // rejects the text.
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
  if (n != 3 && n != 6) return std::nullopt;
  // atof reads from the dot, so ".25" adds a fraction of 0.25.
  if (size_t dot = text.find('.'); dot != std::string::npos) frac = std::atof(text.c_str() + dot);
  return DateTimeOfParts(y, mo, d, h, mi, sec, frac);
}

std::string DateLiteral(DateTime value) {
  DateParts p = DecodeDateTime(value);
  char buf[64];
  // Milliseconds are written only when present, so whole-second values keep the plain form.
  if (p.millisecond != 0) {
    std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
  } else {
    std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d'", p.year, p.month, p.day,
                  p.hour, p.minute, p.second);
  }
  return buf;
}

}  // namespace

ErrorKind ClassifyError(unsigned code) {
  // Codes from the client library and the server that are treated as a lost link. Fail answers
  // them by dropping the handle.
  switch (code) {
    case CR_CONNECTION_ERROR:     // 2002
    case CR_CONN_HOST_ERROR:      // 2003
    case CR_SERVER_GONE_ERROR:    // 2006
    case CR_SERVER_LOST:          // 2013
    case CR_SERVER_LOST_EXTENDED:  // 2055
    case ER_SERVER_SHUTDOWN:      // 1053
    case ER_CONNECTION_KILLED:    // 1927
      return ErrorKind::kLostLink;
    // Both duplicate codes give one kind, so callers test the kind and not server numbers.
    case ER_DUP_ENTRY:
    case ER_DUP_KEY:
      return ErrorKind::kDuplicateKey;
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_WAIT_TIMEOUT:
      return ErrorKind::kDeadlock;
    default:
      return ErrorKind::kOther;
  }
}

// ---------------------------------------------------------------------------------------------
// Query

Query::Query(ResultHandle result) : result_(std::move(result)) { Load(); }

Query::~Query() = default;

void Query::Load() {
  // A statement without a result set gives a null result. The query then has no fields and no
  // rows, and Eof is true at once.
  if (!result_) return;
  ReadFields(result_.get(), names_, types_, flags_);
  rows_ = static_cast<size_t>(mysql_num_rows(result_.get()));
  if (rows_ > 0) {
    // The first row is fetched now, so Cell can read row 0 without an earlier Next.
    current_ = mysql_fetch_row(result_.get());
    lengths_ = mysql_fetch_lengths(result_.get());
  }
}

void Query::Next() {
  // Past the last row Next does nothing, so row_ never exceeds rows_.
  if (row_ >= rows_) return;
  ++row_;
  if (row_ < rows_) {
    current_ = mysql_fetch_row(result_.get());
    lengths_ = mysql_fetch_lengths(result_.get());
  } else {
    // Cleared so that no stale row remains once Eof is reached.
    current_ = nullptr;
    lengths_ = nullptr;
  }
}

int Query::FieldCount() const { return static_cast<int>(names_.size()); }

std::string Query::FieldName(int index) const { return names_.at(static_cast<size_t>(index)); }

bool Query::HasField(std::string_view name) const {
  for (const auto& n : names_) {
    if (SameText(n, name)) return true;
  }
  return false;
}

int Query::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (SameText(names_[i], name)) return static_cast<int>(i);
  }
  // Code 0 with kClient marks an error found here, not by the library or the server.
  throw DbError("Field '" + std::string(name) + "' not found", 0, ErrorKind::kClient);
}

const char* Query::Cell(int index, size_t* length) const {
  // index must be below FieldCount(); it is used as given.
  if (Eof() || current_ == nullptr) {
    throw DbError("No current record", 0, ErrorKind::kClient);
  }
  const char* cell = current_[index];
  *length = cell ? lengths_[index] : 0;
  return cell;
}

bool Query::IsNullAt(int index) const {
  size_t len;
  return Cell(index, &len) == nullptr;
}

std::string Query::RawAt(int index) const {
  size_t len;
  const char* cell = Cell(index, &len);
  return cell ? std::string(cell, len) : std::string();
}

bool Query::IsNull(std::string_view name) const { return IsNullAt(FieldIndex(name)); }

int64_t Query::AsInt64At(int index) const {
  size_t length;
  const char* cell = Cell(index, &length);
  if (cell == nullptr) return 0;
  int type = types_[static_cast<size_t>(index)];
  // Plain integer text is parsed in place without a copy. BIT cells are left to the slower path
  // below.
  if (IsIntegerType(type) && type != MYSQL_TYPE_BIT) {
    int64_t v = 0;
    if (std::from_chars(cell, cell + length, v).ec == std::errc()) return v;
  }
  std::string raw(cell, length);
  // Reached when from_chars fails, e.g. for an unsigned BIGINT above the int64 range, which
  // strtoll clamps to its largest value.
  if (IsIntegerType(type)) return std::strtoll(raw.c_str(), nullptr, 10);
  // Real and decimal text rounds to the nearest integer: 2.5 gives 3.
  if (IsRealType(type)) return std::llround(std::strtod(raw.c_str(), nullptr));
  if (IsDateType(type)) {
    auto t = ParseServerDateTime(raw);
    // A date converts by truncating its DateTime value, which drops the time of day. An unreadable
    // date gives 0.
    return t ? static_cast<int64_t>(*t) : 0;
  }
  // Any other type must parse as an integer, or the read throws ConvertError.
  auto v = TryStrToInt64(raw);
  if (!v) throw ConvertError("'" + raw + "' is not a valid integer value");
  return *v;
}

// The cast does not check the 32-bit range.
int32_t Query::AsIntegerAt(int index) const { return static_cast<int32_t>(AsInt64At(index)); }

double Query::AsFloatAt(int index) const {
  size_t length;
  const char* cell = Cell(index, &length);
  if (cell == nullptr) return 0;
  int type = types_[static_cast<size_t>(index)];
  if (IsIntegerType(type) || IsRealType(type)) {
    if (type != MYSQL_TYPE_BIT) {
      double v = 0;
      // The whole cell must be consumed. Otherwise strtod reads the longest numeric prefix.
      auto [end, ec] = std::from_chars(cell, cell + length, v);
      if (ec == std::errc() && end == cell + length) return v;
    }
    return std::strtod(std::string(cell, length).c_str(), nullptr);
  }
  std::string_view raw(cell, length);
  // A date column gives its DateTime value, or 0 when it cannot be parsed.
  if (IsDateType(type)) return ParseServerDateTime(raw).value_or(0);
  return StrToFloat(raw);
}

std::string Query::AsStringAt(int index) const {
  size_t length;
  const char* cell = Cell(index, &length);
  if (cell == nullptr) return {};
  int type = types_[static_cast<size_t>(index)];
  if (IsDateType(type)) {
    auto t = ParseServerDateTime(std::string_view(cell, length));
    // The zero date and unreadable dates read as empty text, the same as NULL.
    if (!t || *t == 0) return {};
    // DATE columns get the date-only form; DATETIME and TIMESTAMP get the form with the time.
    return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE ? DateToStr(*t)
                                                                : DateTimeToStr(*t);
  }
  // Binary floating values are reformatted through FloatToStr. DECIMAL and every other type return
  // the server's text unchanged.
  if (type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE) return FloatToStr(AsFloatAt(index));
  return std::string(cell, length);
}

DateTime Query::AsDateTimeAt(int index) const {
  size_t length;
  const char* cell = Cell(index, &length);
  if (cell == nullptr) return 0;
  int type = types_[static_cast<size_t>(index)];
  // A numeric column is taken as the DateTime number itself.
  if (IsIntegerType(type) || IsRealType(type)) return AsFloatAt(index);
  std::string_view raw(cell, length);
  if (auto t = ParseServerDateTime(raw)) return *t;
  // Text that the server form does not match gets the general TryStrToDateTime parser before the
  // read fails.
  if (auto t = TryStrToDateTime(raw)) return *t;
  throw ConvertError("'" + std::string(raw) + "' is not a valid date and time");
}

bool Query::AsBooleanAt(int index) const {
  size_t length;
  const char* cell = Cell(index, &length);
  if (cell == nullptr) return false;
  std::string_view raw(cell, length);
  if (types_[static_cast<size_t>(index)] == MYSQL_TYPE_BIT) {
    // BIT cells are raw bytes and read true when any byte is nonzero, so b'0', a single zero byte,
    // is false.
    return !raw.empty() && raw.find_first_not_of('\0') != std::string_view::npos;
  }
  return StrToBool(raw);
}

int64_t Query::AsInt64(std::string_view name) const { return AsInt64At(FieldIndex(name)); }
int32_t Query::AsInteger(std::string_view name) const { return AsIntegerAt(FieldIndex(name)); }
double Query::AsFloat(std::string_view name) const { return AsFloatAt(FieldIndex(name)); }
std::string Query::AsString(std::string_view name) const { return AsStringAt(FieldIndex(name)); }
DateTime Query::AsDateTime(std::string_view name) const { return AsDateTimeAt(FieldIndex(name)); }
bool Query::AsBoolean(std::string_view name) const { return AsBooleanAt(FieldIndex(name)); }

std::optional<std::string> Query::AsBlob(std::string_view name) const {
  int index = FieldIndex(name);
  // IsNullAt and RawAt both go through Cell, so a missing row throws the same DbError here.
  if (IsNullAt(index)) return std::nullopt;
  return RawAt(index);
}

// ---------------------------------------------------------------------------------------------
// StreamQuery

StreamQuery::StreamQuery(Connection& connection, ResultHandle result)
    : connection_(connection), result_(std::move(result)) {
  // Set first so that EnsureOpen refuses other statements while rows are pending.
  connection_.streaming_ = true;
  ReadFields(result_.get(), names_, types_, flags_, &charsets_);
}

StreamQuery::~StreamQuery() {
  // Freeing an unfinished streamed result reads and drops the rest of it, before the connection
  // takes other statements again.
  result_.reset();
  // Cleared only after the result is freed, when the connection can take statements again.
  connection_.streaming_ = false;
}

bool StreamQuery::Fetch() {
  row_ = mysql_fetch_row(result_.get());
  if (row_ == nullptr) {
    // A null row ends the rows unless the handle reports an error. mysql_ is checked because Close
    // may have dropped it while streaming.
    if (connection_.mysql_ && mysql_errno(connection_.mysql_.get()) != 0) {
      // Cleared before Fail throws, so the connection does not go on refusing statements as out of
      // sync.
      connection_.streaming_ = false;
      connection_.Fail();
    }
    return false;
  }
  lengths_ = mysql_fetch_lengths(result_.get());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection() = default;
Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}
Connection::~Connection() { Close(); }

void Connection::SetSettings(ConnectionSettings settings) { settings_ = std::move(settings); }

void Connection::SetTransactionLostHook(std::function<void(Connection&)> hook) {
  TransactionLostHook() = std::move(hook);
}

void Connection::Open() {
  // Any earlier handle is dropped first, so a failed Open leaves the connection closed.
  Close();
  MysqlHandle handle(mysql_init(nullptr));
  MYSQL* m = handle.get();
  if (m == nullptr) throw DbError("Out of memory", CR_OUT_OF_MEMORY, ErrorKind::kOther);
  std::string charset = LowerCase(settings_.charset);
  // The character set goes to the library before connecting, so its escaping matches the session.
  mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
  unsigned timeout = settings_.connect_timeout;
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  unsigned protocol = settings_.unix_socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  // Automatic reconnect is off, so a broken link comes back as an error. Fail and EnsureOpen then
  // decide whether to reopen, and session_ counts every new session.
  my_bool reconnect = 0;
  mysql_options(m, MYSQL_OPT_RECONNECT, &reconnect);
  unsigned long flags = CLIENT_FOUND_ROWS;
  // Multi-statement texts also need multiple results, which RunStatement drains.
  if (settings_.multi_statements) flags |= CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  const char* db = settings_.database.empty() ? nullptr : settings_.database.c_str();
  const char* socket = settings_.unix_socket.empty() ? nullptr : settings_.unix_socket.c_str();
  if (mysql_real_connect(m, settings_.server.c_str(), settings_.user.c_str(),
                         settings_.password.c_str(), db, settings_.port, socket, flags) ==
      nullptr) {
    unsigned code = mysql_errno(m);
    std::string message = mysql_error(m);
    // The handle is released when the throw leaves this scope, so mysql_ stays null.
    last_error_ = message;
    throw DbError(message, code, ClassifyError(code));
  }
  mysql_ = std::move(handle);
  // Counted only after a successful connect, so session() changes only when a new server session
  // exists.
  ++session_;
}

void Connection::Close() {
  mysql_.reset();
  streaming_ = false;
}

void Connection::MarkBroken() { Close(); }

bool Connection::InTransaction() const {
  // Read from the status of the handle's last reply from the server.
  return mysql_ != nullptr && (mysql_->server_status & SERVER_STATUS_IN_TRANS) != 0;
}

void Connection::Fail(const std::string& context) {
  // Without a handle there is no library error to read, so the failure is reported as server gone,
  // which classifies as a lost link.
  unsigned code = mysql_ ? mysql_errno(mysql_.get()) : CR_SERVER_GONE_ERROR;
  std::string message = mysql_ ? mysql_error(mysql_.get()) : "MySQL server has gone away";
  if (!context.empty()) message = context + ": " + message;
  Fail(code, message);
}

void Connection::Fail(unsigned code, const std::string& message) {
  last_error_ = message;
  ErrorKind kind = ClassifyError(code);
  if (kind == ErrorKind::kLostLink) {
    // Read before MarkBroken, which frees the handle that holds the status.
    bool had_transaction = InTransaction();
    MarkBroken();
    // The hook runs before the throw, with last_error_ already set.
    if (had_transaction && TransactionLostHook()) TransactionLostHook()(*this);
  }
  throw DbError(message, code, kind);
}

void Connection::EnsureOpen() {
  // A pending streamed result must be read to its end before the library takes a new statement.
  if (streaming_) {
    throw DbError("Commands out of sync: a streamed result is still open", CR_COMMANDS_OUT_OF_SYNC,
                  ErrorKind::kOther);
  }
  if (mysql_ == nullptr) {
    Open();
    return;
  }
  // An idle connection receives nothing; anything readable (an error packet, end of stream) means
  // the server closed it. Reopen before the statement is sent, unless a transaction would be lost.
  my_socket fd = -1;
  // Without a socket number the check is skipped and the statement goes out as usual.
  if (mariadb_get_infov(mysql_.get(), MARIADB_CONNECTION_SOCKET, &fd) != 0 || fd < 0) return;
  struct pollfd p{static_cast<int>(fd), POLLIN | POLLRDHUP, 0};
  // With a zero timeout the check never waits. Nothing readable means the link is taken as alive.
  if (::poll(&p, 1, 0) <= 0) return;
  bool had_transaction = InTransaction();
  MarkBroken();
  if (had_transaction) {
    last_error_ = "Lost connection to server during a transaction";
    if (TransactionLostHook()) TransactionLostHook()(*this);
    // Reopening here would start a fresh session without the transaction, so the caller gets a
    // lost link instead.
    throw DbError(last_error_, CR_SERVER_LOST, ErrorKind::kLostLink);
  }
  Open();
}

template <typename F>
auto Connection::WithLostLinkPolicy(F body, bool may_repeat) -> decltype(body()) {
  // Taken before EnsureOpen, which may reopen the connection and so clear the status.
  bool had_transaction = InTransaction();
  try {
    EnsureOpen();
    return body();
  } catch (const DbError& e) {
    // Rethrown unchanged unless the link was lost outside a transaction, a handler exists and no
    // handler call is running. in_handler_ keeps the handler's own statements from calling it
    // again.
    if (!e.lost_link() || had_transaction || !handler_ || in_handler_) throw;
    RetryMode mode = RetryMode::kFail;
    in_handler_ = true;
    try {
      // The handler may change mode. It stays kFail unless the handler asks otherwise.
      handler_(*this, mode);
    } catch (...) {
      in_handler_ = false;
      throw;
    }
    in_handler_ = false;
    // When may_repeat is false the statement never runs twice, even if the handler asks for it.
    if (mode != RetryMode::kReconnectAndExecuteAgain || !may_repeat) throw;
  }
  // The second attempt runs outside the try, so a further failure reaches the caller with no more
  // retries.
  EnsureOpen();
  return body();
}

void Connection::RunWithLostLinkPolicy(const std::function<void()>& body, bool may_repeat) {
  WithLostLinkPolicy(body, may_repeat);
}

void Connection::RunSql(const std::string& sql) {
  if (mysql_real_query(mysql_.get(), sql.data(), sql.size()) != 0) Fail();
}

void Connection::RunStatement(const std::string& sql) {
  RunSql(sql);
  // Read straight after the statement, before any further results are drained.
  affected_rows_ = mysql_affected_rows(mysql_.get());
  last_insert_id_ = mysql_insert_id(mysql_.get());
  // Results the statement produced are read and dropped, so the connection is ready again.
  for (;;) {
    if (mysql_field_count(mysql_.get()) > 0) {
      ResultHandle drained(mysql_store_result(mysql_.get()));
    }
    // mysql_next_result returns 0 when another result follows, -1 when none is left and a positive
    // value on error.
    int next = mysql_next_result(mysql_.get());
    if (next > 0) Fail();
    if (next != 0) break;
  }
}

std::string Connection::Escape(std::string_view text) {
  EnsureOpen();
  // The library needs room for every byte escaped plus a terminator, 2 * size + 1. The string is
  // then cut to the length the library reports.
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(mysql_.get(), out.data(), text.data(), text.size());
  out.resize(n);
  return out;
}

std::string Connection::Literal(const Value& value) {
  return std::visit(
      Overloaded{
          [](Null) -> std::string { return "NULL"; },
          [](int64_t i) -> std::string { return std::to_string(i); },
          [](double d) -> std::string {
            if (!std::isfinite(d)) throw Exception("A number that is not finite cannot be stored");
            char buf[40];
            // %.17g writes enough digits to read back as the same double, e.g. 0.1 becomes
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
          },
          [this](const std::string& text) -> std::string { return "'" + Escape(text) + "'"; },
          [](const DateTimeValue& t) -> std::string { return DateLiteral(t.value); },
          [](const BlobValue& blob) -> std::string { return HexLiteral(blob.bytes); },
      },
      value.raw());
}

std::string Connection::RenderSql(std::string_view sql, const Params& params) {
  // Markers are counted first, so a mismatch fails before any literal is rendered.
  size_t expected = CountParameters(sql);
  if (expected != params.size()) {
    throw DbError("The statement has " + std::to_string(expected) + " parameters but " +
                      std::to_string(params.size()) + " values were given",
                  0, ErrorKind::kClient);
  }
  // A text without markers goes through untouched.
  if (expected == 0) return std::string(sql);
  // The i-th marker found takes params[i], rendered by Literal.
  return ReplaceParameters(sql, [&](size_t i) { return Literal(params[i]); });
}

uint64_t Connection::Execute(std::string_view sql, const Params& params) {
  return WithLostLinkPolicy(
      [&]() -> uint64_t {
        RunStatement(RenderSql(sql, params));
        return affected_rows_;
      },
      true);
}

std::unique_ptr<Query> Connection::OpenQuery(std::string_view sql, const Params& params) {
  return WithLostLinkPolicy(
      [&]() -> std::unique_ptr<Query> {
        RunSql(RenderSql(sql, params));
        ResultHandle r(mysql_store_result(mysql_.get()));
        // A null result with no fields is a statement that returns no rows. A null result where
        // fields were expected is a library error.
        if (r == nullptr && mysql_field_count(mysql_.get()) != 0) Fail();
        affected_rows_ = mysql_affected_rows(mysql_.get());
        return std::unique_ptr<Query>(new Query(std::move(r)));
      },
      true);
}

std::unique_ptr<StreamQuery> Connection::OpenStream(std::string_view sql) {
  return WithLostLinkPolicy(
      [&]() -> std::unique_ptr<StreamQuery> {
        RunSql(std::string(sql));
        ResultHandle r(mysql_use_result(mysql_.get()));
        if (r == nullptr) {
          if (mysql_field_count(mysql_.get()) != 0) Fail();
          // A text without a result set is a kClient error, which the lost-link policy rethrows
          // unchanged.
          throw DbError("The statement returned no rows to stream", 0, ErrorKind::kClient);
        }
        return std::unique_ptr<StreamQuery>(new StreamQuery(*this, std::move(r)));
      },
      true);
}

void Connection::ExecuteRaw(std::string_view sql) {
  // A script's statement goes as it is: its text holds no parameter markers, and scanning it
  // for them would misread GBK trail bytes and times such as '12:30' inside its literals.
  WithLostLinkPolicy(
      [&] {
        RunStatement(std::string(sql));
      },
      true);
}

std::unique_ptr<Statement> Connection::Prepare(std::string_view sql) {
  // Created before the policy runs, so a repeated attempt prepares the same object again.
  std::unique_ptr<Statement> statement(new Statement(*this, sql));
  WithLostLinkPolicy([&] { statement->EnsurePrepared(); }, true);
  return statement;
}

Statement& Connection::Prepared(std::string_view sql) {
  for (const auto& s : statements_) {
    if (s->sql() == sql) return *s;
  }
  // A handful of texts come by again and again; a caller that builds texts on the fly must not
  // make the connection hold on to every one of them.
  constexpr size_t kMaxPrepared = 32;
  // The oldest entry is destroyed, so references to it from earlier calls no longer hold.
  if (statements_.size() >= kMaxPrepared) statements_.erase(statements_.begin());
  statements_.push_back(Prepare(sql));
  return *statements_.back();
}

void Connection::StartTransaction() {
  WithLostLinkPolicy([&] { RunSql("START TRANSACTION"); }, true);
}

void Connection::Commit() {
  // A lost link during COMMIT always reaches the caller, even when the handler asks to execute
  // again.
  WithLostLinkPolicy([&] { RunSql("COMMIT"); }, false);
}

void Connection::Rollback() {
  // Without a handle there is nothing to roll back, and no reopen is tried, since a new session
  // holds no transaction.
  if (mysql_ == nullptr) return;
  try {
    RunSql("ROLLBACK");
  } catch (const DbError& e) {
    // With the link gone the server has rolled the transaction back already.
    if (!e.lost_link()) throw;
  }
}

std::string Connection::CharacterSet() const {
  // Without a handle this gives the configured name, lowercased the same way Open passes it.
  return mysql_ ? mysql_character_set_name(mysql_.get()) : LowerCase(settings_.charset);
}

unsigned long Connection::ServerThreadId() {
  // Opens the connection if needed, so the id belongs to the current session.
  EnsureOpen();
  return mysql_thread_id(mysql_.get());
}

}  // namespace ab::db
