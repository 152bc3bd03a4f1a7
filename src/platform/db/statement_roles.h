#pragma once
// What a statement of a dump script touches, for a restore that loads its tables on several
// connections at once (RunScriptFile with more than one thread): which statements only set the
// session, which belong to one table's load, and which must stay in script order.
//
// The reading follows the server's grammar for the statements dumps write and is conservative
// everywhere else: a statement it does not recognise with certainty is kOther. A /*!NNNNN … */ or
// /*M!NNNNNN … */ comment is read as SQL (as the server does for its version), other comments as
// blanks; "EXECUTE IMMEDIATE X'…'" is read as the statement whose bytes the literal holds.
// Names compare without regard to ASCII letter case (a GBK trail byte is never a letter), so two
// spellings of one table are never taken for two tables.

#include <string>
#include <string_view>
#include <vector>

namespace ab::db {

enum class StatementRole {
  // Sets only the session: "SET" of session or user variables, "SET NAMES", "SET CHARACTER
  // SET", "USE". Not "SET GLOBAL", "SET PASSWORD", "SET ROLE", "SET STATEMENT … FOR", "SET
  // TRANSACTION".
  kSession,
  // "CREATE DATABASE", "DROP DATABASE" (or SCHEMA).
  kDatabase,
  // "ALTER DATABASE" (or SCHEMA): the default character set and collation of what is created
  // after it.
  kAlterDatabase,
  // Begins a table: "DROP [TEMPORARY-less] TABLE [IF EXISTS] t" of one table, "CREATE TABLE
  // [IF NOT EXISTS] t (…)" with a column list and no SELECT, LIKE, IGNORE or REPLACE after it.
  kTableStart,
  // Loads a table: "LOCK TABLES t …" of one table, "UNLOCK TABLES" (no table), "INSERT|REPLACE
  // [INTO] t [(columns)] VALUES …", "ALTER TABLE t DISABLE|ENABLE KEYS". The values of an INSERT
  // are taken to be literals, as every dump writes them.
  kTableData,
  // "CREATE [DEFINER=…] TRIGGER … ON t …".
  kTrigger,
  // Anything else.
  kOther,
};

struct StatementClass {
  StatementRole role = StatementRole::kOther;
  // The table of kTableStart, kTableData and kTrigger, unquoted ("" for UNLOCK TABLES).
  std::string table;
  // For kSession: what it sets, in lower case: system variables by name ("sql_mode"), user
  // variables with their "@" ("@old_sql_mode"), "character_set_client",
  // "character_set_connection", "character_set_results" and "collation_connection" for SET
  // NAMES and SET CHARACTER SET, "use" for USE.
  std::vector<std::string> variables;
};

// `gbk`: the statement's text is GBK (the script's SET NAMES in force), whose two-byte
// characters may end in a byte that reads as a quote.
StatementClass ClassifyStatement(std::string_view statement, bool gbk);

// Whether two table names name the same table.
bool SameTable(std::string_view a, std::string_view b);

}  // namespace ab::db
