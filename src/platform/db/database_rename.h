#pragma once
// Rewriting the statements of a dump script so that it restores into another database than the
// one it was taken of, leaving that one untouched.
//
// A DatabaseRename is handed every statement of the script in order (ScriptOptions::
// rewrite_statement) and changes, outside string literals and comments:
//   - the database name of "USE db", "DROP DATABASE|SCHEMA [IF EXISTS] db",
//     "CREATE [OR REPLACE] DATABASE|SCHEMA [IF NOT EXISTS] db" and "ALTER DATABASE|SCHEMA db";
//   - every reference qualified with the database, `db`.x or db.x (not a third part such as
//     t.`db`), in any statement: table definitions, view definitions, trigger, routine and event
//     bodies, and data statements that name a table so;
//   - with `disable_events`, the ENABLE of a CREATE EVENT into DISABLE, so that no event of a
//     copy runs, changes its rows or reaches another database through dynamic SQL.
// A statement the dump wrote as "EXECUTE IMMEDIATE X'…'" is decoded, rewritten and encoded
// again; `_cs X'…'` values and quoted texts are data and never changed. Text written for the
// server in a SQL string (PREPARE … FROM '…', EXECUTE IMMEDIATE '…' in a body) is not looked into.
//
// The rewriter follows the script's state as the server does: SET NAMES (GBK text is read as
// GBK, so that a trail byte 0x5C or 0x60 ends nothing; in a UTF-8 section the names are compared
// and written in UTF-8) and SQL_MODE (ANSI_QUOTES makes "…" a name, NO_BACKSLASH_ESCAPES makes
// "\" an ordinary character).
//
// As a guard, a statement that selects, creates, drops or alters a database other than `to`
// (besides "USE mysql") after its rewrite raises an Exception: a restore into a copy never
// reaches another database through the statements that name one.
//
// `from` and `to` are GBK (the script's and the membership system's text). Names compare
// byte for byte, or without regard to ASCII letter case when `ignore_case` (a server with
// lower_case_table_names other than 0).

#include <cstdint>
#include <string>

namespace ab::db {

class DatabaseRename {
 public:
  struct Options {
    bool ignore_case = true;
    bool disable_events = true;
  };
  DatabaseRename(std::string from, std::string to, Options options);

  // Rewrites one statement (its text without the delimiter) in place; throws Exception for a
  // statement the guard refuses.
  void operator()(std::string& statement);

  // Names rewritten so far, and whether the script's CREATE DATABASE was among them.
  uint64_t rewritten() const { return rewritten_; }
  bool created() const { return created_; }

 private:
  void Rewrite(std::string& statement, int depth);
  void Follow(const std::string& statement);

  std::string from_, to_;
  Options options_;
  bool gbk_ = true;
  bool utf8_ = false;
  bool ansi_quotes_ = false;
  bool no_backslash_escapes_ = false;
  uint64_t rewritten_ = 0;
  bool created_ = false;
};

}  // namespace ab::db
