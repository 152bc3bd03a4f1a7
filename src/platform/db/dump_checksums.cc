/*
 * Records and reads back the checksums a dump keeps of its tables and objects. RowHasher
 * accumulates one table's rows as the dump or ChecksumTable feeds it values. FormatChecksumTrailer
 * writes the totals as comment lines, and ChecksumTrailerParser reads them back line by line,
 * keeping the last complete block. ChecksumTable recomputes one table's pair from the server,
 * selecting the same columns under the same session settings, so that its numbers can be compared
 * with the trailer's.
 */
#include "platform/db/dump_checksums.h"

#include <zlib.h>

#include "platform/db/connection.h"
#include "platform/db/dump_writer.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace ab::db {
namespace {

constexpr std::string_view kBegin = "-- AutoBackup checksums ";
constexpr std::string_view kEnd = "-- end of checksums";

// A line naming any other kind is not of the block and ends it.
const char* const kObjectKinds[] = {"view",    "trigger",      "function", "procedure",
                                    "package", "package-body", "event"};

bool IsObjectKind(std::string_view kind) {
  for (const char* k : kObjectKinds) {
    if (kind == k) return true;
  }
  return false;
}

// An empty name, or one holding a control byte, takes the X'…' form, since a CR or LF inside
// backquotes would break the line.
bool NeedsHex(std::string_view name) {
  if (name.empty()) return true;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string TrailerName(std::string_view name) {
  if (!NeedsHex(name)) return QuoteName(name, "gbk");
  return "X'" + HexDigits(name) + "'";
}

// Reads a name written by TrailerName at the start of `s`; the rest is left in `s`.
std::optional<std::string> ReadName(std::string_view& s) {
  if (s.substr(0, 2) != "X'") return ReadQuotedName(s);
  size_t end = s.find('\'', 2);
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<std::string> name = DecodeHex(s.substr(2, end - 2));
  if (name) s.remove_prefix(end + 1);
  return name;
}

// Case-sensitive: trailer words must match exactly.
bool Word(std::string_view& s, std::string_view word) {
  if (s.substr(0, word.size()) != word) return false;
  s.remove_prefix(word.size());
  return true;
}

// No sign or leading blank is accepted, and a value past 2^64 − 1 fails.
std::optional<uint64_t> Number(std::string_view& s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  return v;
}

}  // namespace

void RowHasher::EndRow() {
  std::string_view row = row_.view();
  // Each row is hashed on its own from 0, and the sum wraps modulo 2^64, so row order does not
  // change the result.
  sum_ += crc32_z(0L, reinterpret_cast<const Bytef*>(row.data()), row.size());
  ++rows_;
  row_.Clear();
}

std::string DumpedColumnExpression(const std::string& quoted, std::string_view data_type) {
  // FLOAT's own text has six digits; the value as a DOUBLE is exact and stores back to the
  // same float.
  return LowerCase(data_type) == "float" ? "CAST(" + quoted + " AS DOUBLE)" : quoted;
}

std::string FormatChecksumTrailer(const ChecksumTrailer& trailer) {
  // The header carries kChecksumFormat, not trailer.version.
  std::string out = std::string(kBegin) + std::to_string(kChecksumFormat) + "\r\n";
  for (const auto& t : trailer.tables) {
    out += "-- table " + TrailerName(t.table) + " rows " + std::to_string(t.rows) +
           " crc32-sum " + std::to_string(t.sum) + "\r\n";
  }
  for (const auto& o : trailer.objects) out += "-- " + o.kind + " " + TrailerName(o.name) + "\r\n";
  out += std::string(kEnd) + "\r\n";
  return out;
}

void ChecksumTrailerParser::Line(std::string_view line, uint64_t number) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A begin line drops any open block even when its version is rejected; only a number from 1 to
  // 1000 with nothing after it opens a new one.
  if (line.substr(0, kBegin.size()) == kBegin) {
    std::string_view rest = line.substr(kBegin.size());
    auto version = Number(rest);
    open_.reset();
    if (!version || !rest.empty() || *version == 0 || *version > 1000) return;
    open_ = Block{};
    open_->trailer.version = static_cast<int>(*version);
    open_->first_line = number;
    return;
  }
  if (!open_) return;
  // Closing replaces the previous complete block, so a later trailer wins.
  if (line == kEnd) {
    open_->last_line = number;
    last_ = std::move(open_);
    open_.reset();
    return;
  }
  // Lines of a format this reader does not know are kept out of the tables.
  if (open_->trailer.version != kChecksumFormat) return;
  std::string_view s = line;
  bool good = false;
  if (Word(s, "-- table ")) {
    TableChecksum t;
    auto name = ReadName(s);
    std::optional<uint64_t> rows, sum;
    if (name && Word(s, " rows ") && (rows = Number(s)) && Word(s, " crc32-sum ") &&
        (sum = Number(s)) && s.empty()) {
      open_->trailer.tables.push_back({*name, *rows, *sum});
      good = true;
    }
  } else if (Word(s, "-- ")) {
    size_t space = s.find(' ');
    std::string_view kind = s.substr(0, space);
    if (space != std::string_view::npos && IsObjectKind(kind)) {
      s.remove_prefix(space + 1);
      auto name = ReadName(s);
      if (name && s.empty()) {
        open_->trailer.objects.push_back({std::string(kind), *name});
        good = true;
      }
    }
  }
  // A line that is not of the block ends it unfinished: it is not a trailer.
  if (!good) open_.reset();
}

TableChecksum ChecksumTable(Connection& connection, const std::string& table) {
  const std::string charset = LowerCase(connection.CharacterSet());
  // Names come back in the connection's character set, as the statements below send them.
  connection.Execute("SET SESSION time_zone='+00:00', sql_mode='', character_set_results=" +
                     charset);
  std::string select_list;
  for (auto q = connection.OpenQuery(
           "SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
           "DATABASE() AND TABLE_NAME = :p0 AND IS_GENERATED <> 'ALWAYS' "
           "ORDER BY ORDINAL_POSITION",
           {table});
       !q->Eof(); q->Next()) {
    if (!select_list.empty()) select_list += ',';
    select_list += DumpedColumnExpression(QuoteName(q->RawAt(0), charset),
                                          q->RawAt(1));
  }
  if (select_list.empty()) {
    // A table with no non-generated column found is reported with the server's error code for a
    // missing table.
    throw DbError("Table '" + table + "' doesn't exist", 1146, ErrorKind::kOther);
  }
  // Values are then read as the server's stored bytes, as the dump reads its rows.
  connection.Execute("SET SESSION character_set_results = binary");
  TableChecksum result;
  result.table = table;
  RowHasher hasher;
  auto rows = connection.OpenStream("SELECT /*!40001 SQL_NO_CACHE */ " + select_list + " FROM " +
                                    QuoteName(table, charset));
  const int fields = rows->FieldCount();
  while (rows->Fetch()) {
    for (int i = 0; i < fields; ++i) {
      if (rows->IsNull(i)) {
        hasher.Null();
      } else {
        hasher.Value(rows->Raw(i));
      }
    }
    hasher.EndRow();
  }
  result.rows = hasher.rows();
  result.sum = hasher.sum();
  return result;
}

}  // namespace ab::db
