#pragma once
// The logical dump of one database as an SQL script that the standard `mariadb` client, whatever
// its character set, and RunScriptFile restore to the same database: the same rows byte for byte
// and the same tables, views, triggers, stored routines and events.
//
// The script, every line ending in CR LF:
//   header comment lines ("-- …"), one of them saying how to restore with the standard client;
//   the five connection lines: the three @OLD_ saves, "/*!40101 SET NAMES <charset> */;" with
//     the connection's character set, the FOREIGN_KEY_CHECKS=0 line;
//   the saves of TIME_ZONE and SQL_MODE with TIME_ZONE='+00:00' and
//     SQL_MODE='NO_AUTO_VALUE_ON_ZERO', so that TIMESTAMP values and zero ids restore as they
//     were;
//   "USE mysql;", "DROP DATABASE IF EXISTS `db`;", the server's SHOW CREATE DATABASE text
//     ("CREATE DATABASE `db` /*!40100 DEFAULT CHARACTER SET … COLLATE … */", a COMMENT when the
//     database has one) and ";", "USE `db`;";
//   per table (by name), a section that begins with the comment lines "--", "-- Table `t`",
//     "--": "DROP TABLE IF EXISTS `t`;", the server's SHOW CREATE TABLE text and ";", and when
//     the table has rows "LOCK TABLES `t` WRITE;", extended INSERTs (one line each, at most
//     DumpOptions::max_statement_bytes unless a single row is longer) and "UNLOCK TABLES;";
//     then the table's triggers in their order of action, after its rows so that they do not
//     fire during a restore;
//   the stored functions, procedures, packages and package bodies ("-- Routine …" sections),
//     before the views, which may call them;
//   per view (a view after the views it selects from): "DROP VIEW IF EXISTS `v`;" and the
//     server's SHOW CREATE VIEW text with ";";
//   the events ("-- Event …" sections), last, so that none runs before the data is back;
//   SQL_MODE and TIME_ZONE given back; the checksum trailer, comment lines with each table's row
//     count and checksum and the names of the other objects (dump_checksums.h); then the four
//     restoring lines (FOREIGN_KEY_CHECKS, CHARACTER_SET_CLIENT, CHARACTER_SET_RESULTS,
//     COLLATION_CONNECTION).
//
// A trigger, routine or event is created with the sql_mode it was created with ("/*!50003 SET
// SESSION SQL_MODE='…' */;" before it, the dump's own mode after it), an event also in its own
// time zone. An object whose text is in another character set or collation than the script's
// (a view or routine created over a UTF-8 connection; a table or column comment, or a
// definition, holding characters that GBK lacks) is written in that character set, between
// "/*!40101 SET NAMES <cs> COLLATE <collation> */;" and "/*!40101 SET NAMES <charset> */;";
// RunScriptFile and the mariadb client pass the text on unchanged, and the server records the
// object's character set as it was. A text holding ";" outside its quotes (a BEGIN … END body)
// is written between "DELIMITER ;;" and "DELIMITER ;" lines, ended by ";;" (or "$$", "//" when
// the body holds ";;").
//
// Texts and the standard client. The mariadb client finds the end of a statement with its own
// character set (utf8mb3 on a UTF-8 terminal, latin1 under the C locale, gbk when told), not with
// the one a SET NAMES of the script sets; it also drops comments and a CR before a LF. In GBK a
// character's second byte may be 0x40-0x7E, among them "\" (0x5C) and "`" (0x60): read as
// single bytes, such a character escapes the quote after it or ends a name early. So:
//   - a value of a column in the script's character set is quoted and escaped as
//     mysql_real_escape_string escapes it, unless it holds a GBK character whose second byte is
//     0x5C: then it is written as _gbk X'…' (hexadecimal), which every client reads alike;
//   - a value of a column in another character set (utf8mb4, latin1, JSON, …) is read as its
//     own bytes (the row streams run with character_set_results=binary, so the server converts
//     nothing) and written as _<cs> X'…', or quoted when it is plain ASCII;
//   - BLOBs, binary strings and BIT as X'…'; NULL as NULL; numbers (integers, DECIMAL, DOUBLE,
//     YEAR) unquoted in the server's own text form, which reads back to the same bits; FLOAT
//     columns are read as DOUBLE, whose text does too;
//   - every other statement (names, CREATE texts, view definitions, routine bodies) is written
//     as text when the client, reading it as GBK and as single bytes, sends it unchanged as one
//     statement (ClientReadsAsOneStatement); otherwise, for instance for a body with comments,
//     which the client would drop, or a name whose GBK character ends in "`", it is written as
//     "EXECUTE IMMEDIATE X'…';", its bytes in hexadecimal, run as they were.
// A line break inside an object's text is written as CR LF; a CR before it stays, so that a
// reader that drops one CR before each LF, as the mariadb client and RunScriptFile do, gets the
// text back byte for byte.
//
// Columns: SELECT names every column; INVISIBLE columns are dumped, and when a table has an
// INVISIBLE or generated column its INSERTs name their columns (generated columns are left out
// and computed again). Names are in backquotes.
//
// Consistency: when the connection is not inside a transaction, the dump runs inside
// START TRANSACTION WITH CONSISTENT SNAPSHOT at REPEATABLE READ, ended when the dump ends (also on
// failure), so the script is one point in time as far as InnoDB tables go. Inside a caller's
// transaction it reads that transaction's view and leaves the transaction open. The session's
// time_zone, sql_mode, sql_quote_show_create and character_set_results are changed for the dump
// and given back.
//
// Rows are streamed from the server and go to the sink as they are formatted, a long INSERT in
// pieces of 64 KiB: memory stays flat whatever the size of the tables.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/dump_checksums.h"
#include "platform/sink.h"

namespace ab::db {

class Connection;

// Called before each object (table, routine, view or event) is written: its name, its number
// (0 to count - 1: tables first, then routines, views and events, in the order of the script)
// and the number of objects. It may throw to abandon the dump.
using DumpProgressFn = std::function<void(const std::string& object, int number, int count)>;

struct DumpOptions {
  // INSERT statements stop taking rows at this size, well below any max_allowed_packet.
  size_t max_statement_bytes = 1000 * 1024;
  // The checksum trailer; off only to measure what it costs (bench/backup).
  bool checksums = true;
  // The progress inside tables, for a progress bar that moves with the rows. When set, it is
  // told once, after the catalog was read and before the first object, the server's estimate of
  // each table's rows by name (information_schema TABLE_ROWS: exact for MyISAM and Aria, an
  // estimate for InnoDB; 0 when the server has none). It may throw to abandon the dump.
  std::function<void(const std::map<std::string, int64_t>& estimated_rows)> on_row_estimates;
  // After each row of a table written: the rows of that table written so far. It may throw to
  // abandon the dump.
  std::function<void(int64_t rows)> on_row;
};

// Writes the script of the connection's current database into `sink` (without finishing it) and
// returns the checksum trailer it wrote at its end.
// Throws DbError for a server error or a lost link (the connection then is no longer usable for
// the dump), DbError "No database selected" when the connection has no default database, and
// whatever `sink` or `progress` throw. A character set whose multi-byte characters may hold
// ASCII bytes other than GBK (big5, sjis, cp932, gb18030) is refused with a DbError.
ChecksumTrailer DumpDatabase(Connection& connection, Sink& sink,
                             const DumpProgressFn& progress = {}, const DumpOptions& options = {});

// `text` escaped for a quoted SQL literal in `charset`, byte for byte as the client library's
// mysql_real_escape_string escapes it (the dump cannot ask the library while a streamed result
// is open): \0, \n, \r, \\, \', \" and \Z escaped; in GBK a two-byte character is copied whole, so
// a 0x5C trail byte is never mistaken for a backslash. Appends to `out`.
void AppendEscaped(std::string& out, std::string_view text, std::string_view charset);

// `name` in backquotes, a backquote inside it doubled (a GBK trail byte 0x60 is no backquote).
std::string QuoteName(std::string_view name, std::string_view charset = "gbk");

// The name in backquotes at the start of `s`, read as QuoteName writes it in GBK (a doubled
// backquote is one, a GBK character is taken whole); the rest is left in `s`. nullopt, with `s`
// unchanged, when `s` does not start with a whole one.
std::optional<std::string> ReadQuotedName(std::string_view& s);

// Whether the standard mariadb client, reading `statement` followed by `delimiter` from the
// start of a line, sends the statement's bytes to the server unchanged and as one statement both
// when it reads the script as GBK and when it reads it as single bytes (latin1; UTF-8 reads the
// same, since its multi-byte characters hold no ASCII byte), its quotes pairing up alike in both
// readings: no delimiter, "delimiter " word, comment or backslash command outside quotes, no NUL
// byte, nothing left open at the end. Line breaks are LF; the CR the dump writes before each is
// dropped again by the client.
bool ClientReadsAsOneStatement(std::string_view statement, std::string_view delimiter = ";");

}  // namespace ab::db
