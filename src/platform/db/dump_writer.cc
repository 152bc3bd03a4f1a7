#include "platform/db/dump_writer.h"

#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/db/connection.h"
#include "platform/db/dump_checksums.h"
#include "platform/gbk.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace ab::db {
namespace {

constexpr std::string_view kEol = "\r\n";
// A long INSERT goes to the sink in pieces of this size.
constexpr size_t kPieceBytes = 64 * 1024;
constexpr unsigned kBinaryCharset = 63;
constexpr std::string_view kDumpSqlMode = "NO_AUTO_VALUE_ON_ZERO";
constexpr std::string_view kDumpTimeZone = "+00:00";

// Multi-byte character sets whose characters may contain bytes below 0x80 besides GBK: a byte
// there could read as a quote or a backslash, and the dump does not handle them.
bool IsUnsupportedCharset(std::string_view cs) {
  return cs == "big5" || cs == "sjis" || cs == "cp932" || cs == "gb18030";
}

// Character sets whose characters are not single ASCII bytes for ASCII text: no quoted literal
// in the script's character set holds their text byte for byte.
bool IsWideCharset(std::string_view cs) {
  return cs == "ucs2" || cs == "utf16" || cs == "utf16le" || cs == "utf32";
}

// The length of the character starting at `i` when it is a whole GBK two-byte character, else 0.
size_t GbkPair(std::string_view s, size_t i) {
  return i + 1 < s.size() && IsGbkLead(static_cast<unsigned char>(s[i])) &&
                 IsGbkTrail(static_cast<unsigned char>(s[i + 1]))
             ? 2
             : 0;
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether a GBK text holds a two-byte character whose second byte is a backslash.
bool HasGbkBackslashTrail(std::string_view s) {
  if (std::memchr(s.data(), '\\', s.size()) == nullptr) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (GbkPair(s, i) == 2) {
      if (s[i + 1] == '\\') return true;
      ++i;
    }
  }
  return false;
}

// The escape letter of a byte for mysql_real_escape_string (0 when it is copied), and which
// bytes end a run that is copied as it is: those with a letter and, in GBK, the lead bytes.
struct EscapeTable {
  char code[256] = {};
  bool stops[2][256] = {};  // [gbk][byte]
  EscapeTable() {
    code[0] = '0';
    code[static_cast<unsigned char>('\n')] = 'n';
    code[static_cast<unsigned char>('\r')] = 'r';
    code[static_cast<unsigned char>('\\')] = '\\';
    code[static_cast<unsigned char>('\'')] = '\'';
    code[static_cast<unsigned char>('"')] = '"';
    code[032] = 'Z';
    for (int c = 0; c < 256; ++c) {
      stops[0][c] = code[c] != 0;
      stops[1][c] = code[c] != 0 || IsGbkLead(static_cast<unsigned char>(c));
    }
  }
};
const EscapeTable kEscape;

// Writes `text` escaped as mysql_real_escape_string escapes it at `out`, which has room for
// 2 × text.size() bytes, and returns the end of what it wrote.
char* WriteEscaped(char* out, std::string_view text, bool gbk) {
  const bool* stops = kEscape.stops[gbk ? 1 : 0];
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!stops[c]) {
      *out++ = static_cast<char>(c);
      ++i;
      continue;
    }
    if (gbk && IsGbkLead(c)) {
      if (GbkPair(text, i) == 2) {
        *out++ = text[i];
        *out++ = text[i + 1];
        i += 2;
        continue;
      }
      // A lead byte without its trail byte is escaped, so that it cannot swallow what follows.
      *out++ = '\\';
      *out++ = static_cast<char>(c);
      ++i;
      continue;
    }
    *out++ = '\\';
    *out++ = kEscape.code[c];
    ++i;
  }
  return out;
}

void AppendEscapedImpl(std::string& out, std::string_view text, bool gbk) {
  const size_t start = out.size();
  out.resize(start + 2 * text.size());
  char* end = WriteEscaped(out.data() + start, text, gbk);
  out.resize(static_cast<size_t>(end - out.data()));
}

// Every line break of an object's text becomes CR LF, a CR already before it included: readers
// drop one CR before each LF, as the mariadb client does, and get the text back.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A header comment holds no line break of its own.
std::string CommentText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

bool IsClientSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// The mariadb client's reading of a statement followed by its delimiter (its add_line), as GBK
// or as single bytes: nullopt when it would end the statement anywhere but at the delimiter, or
// cut, change or drop any of it; else the positions where quotes open and close.
std::optional<std::vector<size_t>> ClientScan(std::string_view statement,
                                              std::string_view delimiter, bool gbk) {
  const size_t n = statement.size();
  // Blanks around a statement are dropped, and so is a last byte that is no printable ASCII
  // character in the client's character set.
  if (n == 0 || IsClientSpace(statement.front())) return std::nullopt;
  const unsigned char last = static_cast<unsigned char>(statement.back());
  if (last <= 0x20 || last >= 0x7F) return std::nullopt;
  std::string s;
  s.reserve(n + delimiter.size());
  s.append(statement);
  s.append(delimiter);
  std::vector<size_t> quotes;
  char quote = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (c == '\0') return std::nullopt;  // ends its line in batch mode
    if (gbk && GbkPair(s, i) == 2) {
      ++i;
      continue;
    }
    if (c == '\\' && quote != '`') {
      // Outside quotes a client command; inside, it takes the next byte whatever it is.
      if (quote == 0 || i + 1 >= n) return std::nullopt;
      ++i;
      continue;
    }
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
        quotes.push_back(i);
      }
      continue;
    }
    if (s.compare(i, delimiter.size(), delimiter) == 0) return std::nullopt;
    // Some versions of the client take this word for their command anywhere in a line.
    if (StartsWithNoCase(s, i, "delimiter ")) return std::nullopt;
    if (c == '#') return std::nullopt;
    if (c == '-' && s[i + 1] == '-' && (i == 0 || IsClientSpace(s[i + 2]))) return std::nullopt;
    if (c == '/' && s[i + 1] == '*' && s[i + 2] != '!' && !(s[i + 2] == 'M' && s[i + 3] == '!')) {
      return std::nullopt;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      quotes.push_back(i);
    }
  }
  if (quote != 0) return std::nullopt;
  return quotes;
}

enum class Kind { kText, kNumber, kHexLiteral, kNull };

Kind KindOf(int type, unsigned charset) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_YEAR:
      return Kind::kNumber;
    case MYSQL_TYPE_BIT:
      return Kind::kHexLiteral;
    case MYSQL_TYPE_NULL:
      return Kind::kNull;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_GEOMETRY:
      return charset == kBinaryCharset ? Kind::kHexLiteral : Kind::kText;
    default:
      return Kind::kText;
  }
}

// How the values of one column are written.
struct ColumnFormat {
  Kind kind = Kind::kText;
  // For kText: the column's character set when it is not the script's ("" when it is, and for
  // columns without one, such as dates).
  std::string other_charset;
};

// Writes one object's lines; all output of the dump goes through here.
class ScriptOut {
 public:
  explicit ScriptOut(Sink& sink) : sink_(sink) {}
  void Line(std::string_view text) {
    line_.assign(text);
    line_ += kEol;
    sink_.Append(line_);
  }
  void Raw(std::string_view bytes) { sink_.Append(bytes); }

 private:
  Sink& sink_;
  std::string line_;
};

// The session settings the dump needs, given back when it ends.
class SessionSettings {
 public:
  SessionSettings(Connection& connection, std::string time_zone, std::string sql_mode,
                  std::string quote_show_create, std::optional<std::string> results)
      : connection_(connection),
        time_zone_(std::move(time_zone)),
        sql_mode_(std::move(sql_mode)),
        quote_show_create_(std::move(quote_show_create)),
        results_(std::move(results)) {
    connection_.Execute("SET SESSION time_zone='+00:00', sql_mode='', sql_quote_show_create=1");
  }
  ~SessionSettings() {
    try {
      connection_.Execute(
          "SET SESSION time_zone=:p0, sql_mode=:p1, sql_quote_show_create=:p2, "
          "character_set_results=:p3",
          {time_zone_, sql_mode_, Value(StrToIntDef(quote_show_create_, 1)),
           results_ ? Value(*results_) : Value()});
    } catch (...) {
      // A lost link has taken the session with it; a reopened one has its defaults anyway.
    }
  }
  SessionSettings(const SessionSettings&) = delete;
  SessionSettings& operator=(const SessionSettings&) = delete;

 private:
  Connection& connection_;
  std::string time_zone_, sql_mode_, quote_show_create_;
  std::optional<std::string> results_;
};

// The text of an object as the server keeps it, in the character set (and collation, "" for
// the character set's default) it is to be read in.
struct ObjectText {
  std::string text;
  std::string charset;
  std::string collation;
  std::optional<std::string> sql_mode;  // stored programs only
  std::string time_zone;                // events only
  std::string database_collation;       // stored programs: the database's when created
};

struct View {
  std::string name;
  ObjectText create;
};

// Views in an order where each comes after the views its definition names (a name in backquotes
// is taken as a reference; a false match only moves a view later).
std::vector<View> InDependencyOrder(std::vector<View> views, std::string_view charset) {
  std::vector<View> ordered;
  std::vector<bool> done(views.size(), false);
  std::vector<std::string> quoted;
  for (const auto& v : views) quoted.push_back(QuoteName(v.name, charset));
  while (ordered.size() < views.size()) {
    size_t pick = views.size();
    for (size_t i = 0; i < views.size() && pick == views.size(); ++i) {
      if (done[i]) continue;
      bool ready = true;
      for (size_t j = 0; j < views.size() && ready; ++j) {
        if (j != i && !done[j] && views[i].create.text.find(quoted[j]) != std::string::npos) {
          ready = false;
        }
      }
      if (ready) pick = i;
    }
    if (pick == views.size()) {
      pick = static_cast<size_t>(std::find(done.begin(), done.end(), false) - done.begin());
    }
    done[pick] = true;
    ordered.push_back(std::move(views[pick]));
  }
  return ordered;
}

struct Column {
  std::string name;
  std::string data_type;
  std::string charset;  // "" for columns without one
  bool generated = false;
  bool invisible = false;
};

struct Routine {
  std::string type;  // FUNCTION, PROCEDURE, PACKAGE, PACKAGE BODY
  std::string name;
};

class Dumper {
 public:
  Dumper(Connection& connection, Sink& sink, const DumpProgressFn& progress,
         const DumpOptions& options, std::string charset)
      : c_(connection),
        out_(sink),
        progress_(progress),
        options_(options),
        charset_(std::move(charset)),
        gbk_(charset_ == "gbk") {}

  void Run(const std::string& database, const std::string& version) {
    ReadCatalog();
    if (options_.on_row_estimates) options_.on_row_estimates(EstimatedRows());
    const int count =
        static_cast<int>(tables_.size() + routines_.size() + views_.size() + events_.size());

    std::string qdb = Quote(database);
    out_.Line("-- AutoBackup SQL dump");
    out_.Line("--");
    out_.Line("-- Server version: " + CommentText(version));
    out_.Line("-- Database: " + CommentText(qdb));
    out_.Line(
        "-- Restore: autobackup restore FILE, or with the standard client: pigz -dz < FILE | "
        "mariadb -u root -p");
    out_.Line("-- ------------------------------------------------------");
    out_.Line("");
    out_.Line("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;");
    out_.Line("/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;");
    out_.Line("/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;");
    out_.Line("/*!40101 SET NAMES " + charset_ + " */;");
    out_.Line(
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;");
    out_.Line("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;");
    out_.Line("/*!40103 SET TIME_ZONE='+00:00' */;");
    out_.Line("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;");
    out_.Line("");
    out_.Line("USE mysql;");
    Statement("DROP DATABASE IF EXISTS " + qdb);
    Object(ReadDefinition("SHOW CREATE DATABASE " + qdb));
    Statement("USE " + qdb);

    int number = 0;
    for (const auto& t : tables_) {
      if (progress_) progress_(t, number, count);
      ++number;
      DumpTable(t);
    }
    for (const auto& r : routines_) {
      if (progress_) progress_(r.name, number, count);
      ++number;
      std::string kind = r.type == "FUNCTION"    ? "Function"
                         : r.type == "PROCEDURE" ? "Procedure"
                         : r.type == "PACKAGE"   ? "Package"
                                                 : "Package body";
      trailer_.objects.push_back({r.type == "PACKAGE BODY" ? "package-body" : LowerCase(r.type),
                                  r.name});
      Section(kind + " " + Quote(r.name));
      ObjectText o = ReadStoredProgram("SHOW CREATE " + r.type + " " + Quote(r.name), 2, -1);
      KeepComment(o, "SELECT ROUTINE_COMMENT FROM information_schema.ROUTINES WHERE "
                     "ROUTINE_SCHEMA = DATABASE() AND ROUTINE_TYPE = :p0 AND ROUTINE_NAME = :p1",
                  {r.type, r.name});
      Object(o);
    }
    for (const auto& v : views_) {
      if (progress_) progress_(v.name, number, count);
      ++number;
      std::string qv = Quote(v.name);
      trailer_.objects.push_back({"view", v.name});
      Section("View " + qv);
      Statement("DROP VIEW IF EXISTS " + qv);
      Object(v.create);
    }
    for (const auto& e : events_) {
      if (progress_) progress_(e, number, count);
      ++number;
      trailer_.objects.push_back({"event", e});
      Section("Event " + Quote(e));
      ObjectText o = ReadStoredProgram("SHOW CREATE EVENT " + Quote(e), 3, 2);
      KeepComment(o, "SELECT EVENT_COMMENT FROM information_schema.EVENTS WHERE "
                     "EVENT_SCHEMA = DATABASE() AND EVENT_NAME = :p0",
                  {e});
      Object(o);
    }

    out_.Line("");
    out_.Line("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;");
    out_.Line("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;");
    if (options_.checksums) {
      out_.Line("");
      trailer_.version = kChecksumFormat;
      out_.Raw(FormatChecksumTrailer(trailer_));
    }
    out_.Line("/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");
    out_.Line("/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;");
    out_.Line("/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;");
    out_.Line("/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;");
  }

  ChecksumTrailer& trailer() { return trailer_; }

 private:
  std::string Quote(std::string_view name) const { return QuoteName(name, charset_); }

  // The character set the server sends results in: names and metadata in the script's, the
  // servers's own texts in utf8mb4 or as stored (binary), rows as stored (binary).
  void Results(const std::string& charset) {
    if (results_ == charset) return;
    c_.Execute("SET SESSION character_set_results = " + charset);
    results_ = charset;
  }

  // The names of every object of the database, and the columns of its tables.
  void ReadCatalog() {
    Results(charset_);
    {
      auto q = c_.OpenQuery("SHOW FULL TABLES");
      for (; !q->Eof(); q->Next()) {
        std::string type = q->FieldCount() > 1 ? q->RawAt(1) : "BASE TABLE";
        if (type == "VIEW") {
          views_.push_back({q->RawAt(0), {}});
        } else {
          tables_.push_back(q->RawAt(0));
        }
      }
    }
    std::sort(tables_.begin(), tables_.end());
    std::sort(views_.begin(), views_.end(),
              [](const View& a, const View& b) { return a.name < b.name; });
    for (auto q = c_.OpenQuery(
             "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, CHARACTER_SET_NAME, EXTRA, "
             "IS_GENERATED FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
             "ORDER BY TABLE_NAME, ORDINAL_POSITION");
         !q->Eof(); q->Next()) {
      Column column;
      column.name = q->RawAt(1);
      column.data_type = LowerCase(q->RawAt(2));
      column.charset = LowerCase(q->RawAt(3));
      std::string extra = UpperCase(q->RawAt(4));
      column.generated = q->RawAt(5) == "ALWAYS";
      column.invisible = extra.find("INVISIBLE") != std::string::npos;
      columns_[q->RawAt(0)].push_back(std::move(column));
    }
    for (auto q = c_.OpenQuery(
             "SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME FROM information_schema.TRIGGERS "
             "WHERE TRIGGER_SCHEMA = DATABASE() ORDER BY EVENT_OBJECT_TABLE, ACTION_ORDER, "
             "TRIGGER_NAME");
         !q->Eof(); q->Next()) {
      triggers_[q->RawAt(0)].push_back(q->RawAt(1));
    }
    for (auto q = c_.OpenQuery(
             "SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
             "WHERE ROUTINE_SCHEMA = DATABASE() ORDER BY FIELD(ROUTINE_TYPE, 'FUNCTION', "
             "'PROCEDURE', 'PACKAGE', 'PACKAGE BODY'), ROUTINE_NAME");
         !q->Eof(); q->Next()) {
      routines_.push_back({UpperCase(q->RawAt(0)), q->RawAt(1)});
    }
    for (auto q = c_.OpenQuery(
             "SELECT EVENT_NAME FROM information_schema.EVENTS WHERE EVENT_SCHEMA = DATABASE() "
             "ORDER BY EVENT_NAME");
         !q->Eof(); q->Next()) {
      events_.push_back(q->RawAt(0));
    }
    {
      auto q = c_.OpenQuery(
          "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
          "WHERE SCHEMA_NAME = DATABASE()");
      if (!q->Eof()) database_collation_ = LowerCase(q->RawAt(0));
    }
    for (auto& v : views_) v.create = ReadView(v.name);
    views_ = InDependencyOrder(std::move(views_), charset_);
  }

  std::map<std::string, int64_t> EstimatedRows() {
    std::map<std::string, int64_t> rows;
    for (const auto& t : tables_) rows[t] = 0;
    Results(charset_);
    for (auto q = c_.OpenQuery(
             "SELECT TABLE_NAME, TABLE_ROWS FROM information_schema.TABLES "
             "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE <> 'VIEW'");
         !q->Eof(); q->Next()) {
      auto it = rows.find(q->RawAt(0));
      if (it != rows.end() && !q->IsNullAt(1)) it->second = TryStrToInt64(q->RawAt(1)).value_or(0);
    }
    return rows;
  }

  // The server's text of a table or the database (the second column of a SHOW CREATE): in the
  // script's character set when that holds every character of it, else in utf8mb4. Read in
  // utf8mb4 first, which loses nothing, and converted by the server, whose conversion back is
  // then compared with it.
  ObjectText ReadDefinition(const std::string& show) {
    Results("utf8mb4");
    std::string text;
    {
      auto q = c_.OpenQuery(show);
      if (q->Eof() || q->IsNullAt(1)) {
        throw DbError("The server gave no definition for " + show, 0, ErrorKind::kOther);
      }
      text = q->RawAt(1);
    }
    if (auto converted = Convert(text, charset_)) return {*converted, charset_, "", {}, "", ""};
    return {text, "utf8mb4", "", {}, "", ""};
  }

  // A trigger, routine or event: its text as stored, in the character set it was created in,
  // with that character set, collation, sql_mode and (events: `zone_column` >= 0) time zone.
  // SHOW CREATE gives the name, the sql_mode, [the time zone,] the text, the character set and
  // the collation.
  ObjectText ReadStoredProgram(const std::string& show, int text_column, int zone_column) {
    Results("binary");
    auto q = c_.OpenQuery(show);
    if (q->Eof() || q->IsNullAt(text_column)) {
      // Without the privilege to read a routine, the server gives NULL: a backup without it
      // would destroy it on restore.
      throw DbError("The server gave no definition for " + show +
                        " (the backup's user may lack the privilege to read it)",
                    0, ErrorKind::kOther);
    }
    ObjectText o;
    o.text = q->RawAt(text_column);
    o.sql_mode = q->RawAt(1);
    if (zone_column >= 0) o.time_zone = q->RawAt(zone_column);
    o.charset = LowerCase(q->RawAt(text_column + 1));
    o.collation = LowerCase(q->RawAt(text_column + 2));
    if (q->FieldCount() > text_column + 3) {
      o.database_collation = LowerCase(q->RawAt(text_column + 3));
    }
    return o;
  }

  // `utf8` (utf8mb4 text) converted by the server to `charset`, nullopt when that character set
  // lacks any of its characters.
  std::optional<std::string> Convert(const std::string& utf8, const std::string& charset) {
    if (IsAscii(utf8) && !IsWideCharset(charset)) return utf8;
    Results("binary");
    std::string literal = "_utf8mb4 " + HexLiteral(utf8);
    auto q = c_.OpenQuery("SELECT CONVERT(" + literal + " USING " + charset +
                          "), CONVERT(CONVERT(" + literal + " USING " + charset +
                          ") USING utf8mb4)");
    if (q->Eof() || q->IsNullAt(0) || q->RawAt(1) != utf8) return std::nullopt;
    return q->RawAt(0);
  }

  // SHOW CREATE of a routine or event writes its COMMENT in UTF-8 whatever the character set of
  // the rest of the text: the comment (from `query`, in UTF-8) goes back into the text in the
  // object's own character set, where it is found as the server prints it.
  void KeepComment(ObjectText& o, const std::string& query, const Params& params) {
    if (o.charset.rfind("utf8", 0) == 0) return;
    std::string comment;
    {
      Results("binary");
      auto q = c_.OpenQuery(query, params);
      if (q->Eof() || q->IsNullAt(0)) return;
      comment = q->RawAt(0);
    }
    if (IsAscii(comment)) return;
    std::string printed = "COMMENT '";
    for (char ch : comment) {
      switch (ch) {
        case '\0':
          printed += "\\0";
          break;
        case '\n':
          printed += "\\n";
          break;
        case '\r':
          printed += "\\r";
          break;
        case '\\':
          printed += "\\\\";
          break;
        case '\'':
          printed += "''";
          break;
        default:
          printed += ch;
      }
    }
    printed += '\'';
    size_t at = o.text.find(printed);
    if (at == std::string::npos) return;
    auto converted = Convert(comment, o.charset);
    if (!converted) return;
    std::string literal = "COMMENT '";
    AppendEscapedImpl(literal, *converted, o.charset == "gbk");
    literal += '\'';
    o.text.replace(at, printed.size(), literal);
  }

  ObjectText ReadView(const std::string& name) {
    Results("binary");
    auto q = c_.OpenQuery("SHOW CREATE VIEW " + Quote(name));
    if (q->Eof() || q->IsNullAt(1)) {
      throw DbError("The server gave no definition for the view " + name, 0, ErrorKind::kOther);
    }
    ObjectText o;
    o.text = q->RawAt(1);
    if (q->FieldCount() > 3) {
      o.charset = LowerCase(q->RawAt(2));
      o.collation = LowerCase(q->RawAt(3));
    } else {
      o.charset = charset_;
    }
    return o;
  }

  void Section(const std::string& title) {
    out_.Line("");
    out_.Line("--");
    out_.Line("-- " + CommentText(title));
    out_.Line("--");
    out_.Line("");
  }

  // Whether `text`, read by the server in `charset` under `sql_mode`, may go as text: the
  // client passes it on unchanged with `delimiter`, and nothing about it depends on a mode that
  // the script's own readers do not follow.
  bool Plain(std::string_view text, std::string_view charset, std::string_view sql_mode,
             std::string_view delimiter) const {
    if ((sql_mode.find("ANSI_QUOTES") != std::string_view::npos ||
         sql_mode.find("NO_BACKSLASH_ESCAPES") != std::string_view::npos) &&
        text.find('\\') != std::string_view::npos) {
      return false;
    }
    // A character set whose characters hold ASCII bytes other than GBK's is read like neither.
    if (IsUnsupportedCharset(charset) && !IsAscii(text)) return false;
    return ClientReadsAsOneStatement(text, delimiter);
  }

  // One statement in the script's character set and the dump's sql_mode.
  void Statement(const std::string& text) {
    if (Plain(text, charset_, kDumpSqlMode, ";")) {
      out_.Line(text + ";");
    } else {
      out_.Line("EXECUTE IMMEDIATE " + HexLiteral(text) + ";");
    }
  }

  // The CREATE statement of an object, with the settings it needs around it.
  void Object(const ObjectText& o) {
    const bool mode = o.sql_mode && *o.sql_mode != kDumpSqlMode;
    const bool zone = !o.time_zone.empty() && o.time_zone != kDumpTimeZone;
    const bool names =
        o.charset != charset_ || (!o.collation.empty() && o.collation != collation());
    // A stored program keeps the database collation of its creation, which gives the character
    // set of its text variables.
    const bool database = !o.database_collation.empty() && !database_collation_.empty() &&
                          o.database_collation != database_collation_;
    if (database) out_.Line("ALTER DATABASE COLLATE " + o.database_collation + ";");
    if (mode) out_.Line("/*!50003 SET SESSION SQL_MODE=" + QuotedAscii(*o.sql_mode) + " */;");
    if (zone) out_.Line("/*!50003 SET TIME_ZONE=" + QuotedAscii(o.time_zone) + " */;");
    if (names) {
      std::string set = "/*!40101 SET NAMES " + o.charset;
      if (!o.collation.empty() && o.collation.rfind(o.charset + "_", 0) == 0) {
        out_.Line(set + " COLLATE " + o.collation + " */;");
      } else {
        out_.Line(set + " */;");
        if (!o.collation.empty()) {
          out_.Line("/*!40101 SET COLLATION_CONNECTION=" + o.collation + " */;");
        }
      }
    }
    const std::string_view sql_mode = o.sql_mode ? std::string_view(*o.sql_mode) : kDumpSqlMode;
    bool written = false;
    for (std::string_view delimiter : {";", ";;", "$$", "//"}) {
      if (!Plain(o.text, o.charset, sql_mode, delimiter)) continue;
      if (delimiter != ";") out_.Line("DELIMITER " + std::string(delimiter));
      out_.Raw(WithCrLf(o.text));
      out_.Raw(delimiter);
      out_.Raw(kEol);
      if (delimiter != ";") out_.Line("DELIMITER ;");
      written = true;
      break;
    }
    if (!written) out_.Line("EXECUTE IMMEDIATE " + HexLiteral(o.text) + ";");
    if (names) out_.Line("/*!40101 SET NAMES " + charset_ + " */;");
    if (zone) out_.Line("/*!50003 SET TIME_ZONE='+00:00' */;");
    if (mode) out_.Line("/*!50003 SET SESSION SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;");
    if (database) out_.Line("ALTER DATABASE COLLATE " + database_collation_ + ";");
  }

  // The collation SET NAMES of the script's character set gives.
  const std::string& collation() {
    if (collation_.empty()) {
      Results(charset_);
      auto q = c_.OpenQuery(
          "SELECT DEFAULT_COLLATE_NAME FROM information_schema.CHARACTER_SETS "
          "WHERE CHARACTER_SET_NAME = '" + charset_ + "'");
      collation_ = q->Eof() ? "-" : LowerCase(q->RawAt(0));
    }
    return collation_;
  }

  static std::string QuotedAscii(std::string_view text) {
    std::string out = "'";
    AppendEscapedImpl(out, text, false);
    return out + "'";
  }

  // The columns of a table as the dump reads and writes them: every one that the server does
  // not compute.
  struct DumpedColumns {
    std::vector<const Column*> columns;
    std::string select_list;  // "*" when there are none
    std::string insert_list;
    // INVISIBLE or generated columns: the INSERTs must name the columns they give.
    bool name_columns = false;
  };

  DumpedColumns ColumnsToDump(const std::string& table) {
    DumpedColumns d;
    for (const auto& col : columns_[table]) {
      if (col.invisible || col.generated) d.name_columns = true;
      if (col.generated) continue;
      std::string qc = Quote(col.name);
      if (!d.columns.empty()) {
        d.select_list += ',';
        d.insert_list += ',';
      }
      d.columns.push_back(&col);
      d.insert_list += qc;
      d.select_list += DumpedColumnExpression(qc, col.data_type);
    }
    if (d.columns.empty()) d.select_list = "*";
    return d;
  }

  // How each selected column's values are written, from the types of an empty result.
  std::vector<ColumnFormat> ColumnFormats(const DumpedColumns& d, const std::string& from) {
    std::vector<ColumnFormat> formats;
    Results(charset_);
    auto probe = c_.OpenStream("SELECT " + d.select_list + from + " LIMIT 0");
    for (int i = 0; i < probe->FieldCount(); ++i) {
      ColumnFormat f;
      f.kind = KindOf(probe->FieldType(i), probe->FieldCharset(i));
      size_t k = static_cast<size_t>(i);
      if (f.kind == Kind::kText && k < d.columns.size() && !d.columns[k]->charset.empty() &&
          d.columns[k]->charset != charset_) {
        f.other_charset = d.columns[k]->charset;
      }
      formats.push_back(std::move(f));
    }
    while (probe->Fetch()) {
    }
    return formats;
  }

  // The table's triggers, after its rows so that they do not fire during a restore.
  void DumpTriggers(const std::string& table) {
    auto triggers = triggers_.find(table);
    if (triggers == triggers_.end()) return;
    for (const auto& trigger : triggers->second) {
      trailer_.objects.push_back({"trigger", trigger});
      out_.Line("");
      out_.Line("-- Trigger " + CommentText(Quote(trigger)));
      Object(ReadStoredProgram("SHOW CREATE TRIGGER " + Quote(trigger), 2, -1));
    }
  }

  void DumpTable(const std::string& table) {
    const std::string qt = Quote(table);
    const DumpedColumns d = ColumnsToDump(table);
    const std::string from = " FROM " + qt;
    const std::vector<ColumnFormat> formats = ColumnFormats(d, from);

    Section("Table " + qt);
    Statement("DROP TABLE IF EXISTS " + qt);
    Object(ReadDefinition("SHOW CREATE TABLE " + qt));
    RowHasher hasher;
    DumpRows(qt, "SELECT /*!40001 SQL_NO_CACHE */ " + d.select_list + from,
             "INSERT INTO " + qt + (d.name_columns ? " (" + d.insert_list + ")" : "") + " VALUES ",
             formats, options_.checksums ? &hasher : nullptr);
    trailer_.tables.push_back({table, hasher.rows(), hasher.sum()});
    DumpTriggers(table);
  }

  // Writes the rows and hashes each one as it is read (dump_checksums.h). An INSERT is formatted
  // in `statement_`: a plain one goes to the sink in pieces of kPieceBytes while it grows, one
  // that goes as hexadecimal as a whole when it ends.
  void DumpRows(const std::string& qt, const std::string& select, const std::string& insert,
                const std::vector<ColumnFormat>& formats, RowHasher* hasher) {
    Results("binary");
    auto rows = c_.OpenStream(select);
    // A name that the client would misread sends each INSERT as EXECUTE IMMEDIATE of its hex.
    const bool plain = Plain(insert + "()", charset_, kDumpSqlMode, ";");
    // As hexadecimal an INSERT takes twice its bytes and the words around them.
    const size_t limit =
        plain ? options_.max_statement_bytes
              : (std::max<size_t>(options_.max_statement_bytes, 64) - 32) / 2;
    bool locked = false;
    bool in_statement = false;
    size_t statement_bytes = 0;
    statement_.Clear();
    auto end_statement = [&] {
      if (plain) {
        statement_.Append(";\r\n");
        out_.Raw(statement_.view());
      } else {
        out_.Line("EXECUTE IMMEDIATE " + HexLiteral(statement_.view()) + ";");
      }
      statement_.Clear();
      in_statement = false;
    };
    const int fields = rows->FieldCount();
    int64_t written = 0;
    while (rows->Fetch()) {
      if (!locked) {
        Statement("LOCK TABLES " + qt + " WRITE");
        locked = true;
      }
      if (!in_statement) {
        statement_.Append(insert);
        statement_bytes = insert.size();
      }
      const size_t row_start = statement_.size();
      if (in_statement) statement_.Put(',');
      statement_.Put('(');
      for (int i = 0; i < fields; ++i) {
        if (i > 0) statement_.Put(',');
        if (rows->IsNull(i)) {
          statement_.Append("NULL");
          if (hasher) hasher->Null();
          continue;
        }
        std::string_view value = rows->Raw(i);
        if (hasher) hasher->Value(value);
        AppendValue(value, formats[static_cast<size_t>(i)]);
      }
      if (hasher) hasher->EndRow();
      statement_.Put(')');
      // A statement ends before it would grow past the limit: the row starts the next one.
      const size_t row_bytes = statement_.size() - row_start - (in_statement ? 1 : 0);
      if (in_statement && statement_bytes + 1 + row_bytes + kEol.size() + 1 > limit) {
        spill_.assign(statement_.view().substr(row_start + 1));
        statement_.Truncate(row_start);
        end_statement();
        statement_.Append(insert);
        statement_.Append(spill_);
        statement_bytes = insert.size() + row_bytes;
      } else {
        statement_bytes += in_statement ? 1 + row_bytes : row_bytes;
      }
      in_statement = true;
      if (plain && statement_.size() >= kPieceBytes) {
        out_.Raw(statement_.view());
        statement_.Clear();
      }
      if (options_.on_row) options_.on_row(++written);
    }
    if (in_statement) end_statement();
    if (locked) out_.Line("UNLOCK TABLES;");
  }

  void AppendValue(std::string_view v, const ColumnFormat& f) {
    switch (f.kind) {
      case Kind::kNumber:
        statement_.Append(v);
        return;
      case Kind::kHexLiteral:
        AppendHex(v);
        return;
      case Kind::kNull:
        statement_.Append("NULL");
        return;
      case Kind::kText:
        break;
    }
    if (f.other_charset.empty()) {
      if (gbk_ && HasGbkBackslashTrail(v)) {
        statement_.Append("_gbk ");
        AppendHex(v);
        return;
      }
      AppendQuoted(v, gbk_);
      return;
    }
    if (IsAscii(v) && !IsWideCharset(f.other_charset)) {
      AppendQuoted(v, false);
      return;
    }
    statement_.Put('_');
    statement_.Append(f.other_charset);
    statement_.Put(' ');
    AppendHex(v);
  }

  void AppendQuoted(std::string_view v, bool gbk) {
    char* p = statement_.Room(2 * v.size() + 2);
    *p++ = '\'';
    p = WriteEscaped(p, v, gbk);
    *p++ = '\'';
    statement_.Commit(p);
  }

  // X'…', or '' for no bytes.
  void AppendHex(std::string_view v) {
    statement_.Commit(WriteHexLiteral(statement_.Room(2 * v.size() + 3), v));
  }

  Connection& c_;
  ScriptOut out_;
  const DumpProgressFn& progress_;
  const DumpOptions& options_;
  std::string charset_;
  bool gbk_;
  std::string collation_;
  std::string database_collation_;
  std::string results_;
  std::vector<std::string> tables_;
  std::vector<View> views_;
  std::vector<Routine> routines_;
  std::vector<std::string> events_;
  std::map<std::string, std::vector<Column>> columns_;
  std::map<std::string, std::vector<std::string>> triggers_;
  ByteBuffer statement_;
  std::string spill_;
  ChecksumTrailer trailer_;
};

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, std::string_view charset) {
  AppendEscapedImpl(out, text, charset == "gbk");
}

std::string QuoteName(std::string_view name, std::string_view charset) {
  bool gbk = charset == "gbk";
  std::string out = "`";
  for (size_t i = 0; i < name.size(); ++i) {
    if (gbk && GbkPair(name, i) == 2) {
      out.append(name.data() + i, 2);
      ++i;
      continue;
    }
    if (name[i] == '`') out += '`';
    out += name[i];
  }
  return out + "`";
}

std::optional<std::string> ReadQuotedName(std::string_view& s) {
  if (s.empty() || s.front() != '`') return std::nullopt;
  std::string name;
  for (size_t i = 1; i < s.size(); i += GbkCharLength(s, i)) {
    if (GbkCharLength(s, i) == 2) {
      name += s.substr(i, 2);
    } else if (s[i] != '`') {
      name += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '`') {
      name += '`';
      ++i;
    } else {
      s.remove_prefix(i + 1);
      return name;
    }
  }
  return std::nullopt;
}

bool ClientReadsAsOneStatement(std::string_view statement, std::string_view delimiter) {
  auto as_gbk = ClientScan(statement, delimiter, true);
  if (!as_gbk) return false;
  auto as_bytes = ClientScan(statement, delimiter, false);
  return as_bytes && *as_bytes == *as_gbk;
}

ChecksumTrailer DumpDatabase(Connection& connection, Sink& sink,
                             const DumpProgressFn& progress, const DumpOptions& options) {
  std::string database, version, time_zone, sql_mode, quote_show_create;
  std::optional<std::string> results;
  {
    auto q = connection.OpenQuery(
        "SELECT DATABASE(), VERSION(), @@SESSION.time_zone, @@SESSION.sql_mode, "
        "@@SESSION.sql_quote_show_create, @@SESSION.character_set_results");
    if (q->Eof() || q->IsNullAt(0)) {
      throw DbError("No database selected", 1046, ErrorKind::kOther);
    }
    database = q->RawAt(0);
    version = q->RawAt(1);
    time_zone = q->RawAt(2);
    sql_mode = q->RawAt(3);
    quote_show_create = q->RawAt(4);
    if (!q->IsNullAt(5)) results = q->RawAt(5);
  }
  std::string charset = LowerCase(connection.CharacterSet());
  if (IsUnsupportedCharset(charset)) {
    throw DbError("A dump over the character set " + charset + " is not supported", 0,
                  ErrorKind::kOther);
  }

  SessionSettings session(connection, time_zone, sql_mode, quote_show_create, results);
  const bool own_transaction = !connection.InTransaction();
  if (own_transaction) {
    connection.Execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    connection.Execute("START TRANSACTION WITH CONSISTENT SNAPSHOT");
  }
  try {
    Dumper dumper(connection, sink, progress, options, charset);
    dumper.Run(database, version);
    if (own_transaction) connection.Commit();
    return std::move(dumper.trailer());
  } catch (...) {
    if (own_transaction) {
      try {
        connection.Rollback();
      } catch (...) {
        // The dump's own error is the one to report.
      }
    }
    throw;
  }
}

}  // namespace ab::db
