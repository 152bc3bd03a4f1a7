#pragma once
// The checksums a dump records of what it wrote, and their recomputation from a database.
//
// Table checksum, format 1. The rows of a table are hashed as the dump reads them, inside its
// snapshot: the columns the dump writes (every column but the generated ones, INVISIBLE ones
// included, in their order; a FLOAT column read as CAST(col AS DOUBLE)), selected with
// character_set_results=binary, time_zone '+00:00' and sql_mode '' on the session, so that each
// value is the server's own bytes. A row's bytes are, column after column, "N" for NULL and
// otherwise the value's length in bytes in decimal, ":" and the value's bytes. A row's hash is the
// CRC-32 of its bytes (ISO 3309: zlib's crc32 and the server's CRC32()); the table's checksum is
// the sum of its rows' hashes as an unsigned 64-bit number, with the number of rows beside it.
// Neither depends on the order of the rows. On the server the same pair is
//   SELECT COUNT(*), COALESCE(SUM(CRC32(CONCAT(
//       IFNULL(CONCAT(LENGTH(CAST(c1 AS BINARY)), ':', CAST(c1 AS BINARY)), 'N'), …))), 0) FROM t
// with CAST(CAST(c AS DOUBLE) AS BINARY) for a FLOAT column c, in a session with the settings
// above.
//
// The trailer: a block of comment lines that the dump writes just before its four restoring SET
// statements, so that every reader of the script (the mariadb client, RunScriptFile, the backup
// check) skips it:
//   -- AutoBackup checksums 1
//   -- table `name` rows 1234 crc32-sum 5709238112          one line per table, by name
//   -- view `name`                                         and one per other object: view,
//   -- trigger `name`                                      trigger, function, procedure,
//   -- end of checksums                                    package, package-body, event
// A name is in backquotes (a backquote inside doubled, GBK bytes as they are) or, when it holds a
// byte below 0x20 or 0x7F, as X'…' of its bytes. Lines end in CR LF like every line of the
// script. A reader that meets a format number it does not know treats the file as checksummed in
// an unknown way (see ChecksumTrailer::version).

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"

namespace ab::db {

class Connection;

inline constexpr int kChecksumFormat = 1;

struct TableChecksum {
  std::string table;  // the name as the server keeps it (GBK bytes over a GBK connection)
  uint64_t rows = 0;
  uint64_t sum = 0;
  bool operator==(const TableChecksum&) const = default;
};

struct DumpedObject {
  std::string kind;  // "view", "trigger", "function", "procedure", "package", "package-body", "event"
  std::string name;
  bool operator==(const DumpedObject&) const = default;
};

struct ChecksumTrailer {
  int version = 0;  // the format of the block; 0 when none was read
  std::vector<TableChecksum> tables;
  std::vector<DumpedObject> objects;
};

// The hash of one table's rows, fed value by value as a row stream delivers them.
class RowHasher {
 public:
  void Null() { row_.Put('N'); }
  void Value(std::string_view bytes) {
    // Twenty digits hold any size_t.
    char* p = row_.Room(20 + 1 + bytes.size());
    p = std::to_chars(p, p + 20, bytes.size()).ptr;
    *p++ = ':';
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    row_.Commit(p + bytes.size());
  }
  // Ends the current row: its hash is added to the sum.
  void EndRow();
  uint64_t rows() const { return rows_; }
  uint64_t sum() const { return sum_; }

 private:
  ByteBuffer row_;
  uint64_t rows_ = 0;
  uint64_t sum_ = 0;
};

// The expression the dump selects for a column of `data_type` (information_schema's DATA_TYPE,
// any letter case) named `quoted` (in backquotes).
std::string DumpedColumnExpression(const std::string& quoted, std::string_view data_type);

// The trailer's lines, each with its CR LF.
std::string FormatChecksumTrailer(const ChecksumTrailer& trailer);

// Reads a trailer line by line. Feed it every line of the script that starts with "-- " (without
// its line end; a CR before it is dropped) and the number of that line; it keeps the last
// complete block.
class ChecksumTrailerParser {
 public:
  void Line(std::string_view line, uint64_t number);
  // The last complete block, with the numbers of its first and last line.
  struct Block {
    ChecksumTrailer trailer;
    uint64_t first_line = 0;
    uint64_t last_line = 0;
  };
  const std::optional<Block>& last() const { return last_; }

 private:
  std::optional<Block> open_;
  std::optional<Block> last_;
};

// Recomputes the checksum of `table` in the connection's current database as the dump computes
// it. The session's time_zone, sql_mode and character_set_results are changed and not given
// back. Throws DbError.
TableChecksum ChecksumTable(Connection& connection, const std::string& table);

}  // namespace ab::db
