#pragma once
// A database holding every kind of object and value that a backup must give back, and a
// snapshot of a database to tell whether a restore gave it back.

#include <map>
#include <string>

#include "support/test_database.h"

namespace ab::testing {

// Fills `db` (a TestDatabase with the membership tables) with values that are hard to carry
// (GBK characters whose second byte is 0x5C or 0x7C, quotes, backslashes, NUL, CR, LF, BLOBs,
// zero dates, DECIMAL, extreme doubles, a zero id, a table named with a GBK character ending in
// 0x60) and with objects of every kind: text in utf8mb4 (4-byte characters), latin1, JSON and a
// binary collation; INVISIBLE and generated columns; table and column comments in and outside
// GBK; triggers (with bodies holding ";", comments, a 0x5C trail byte, other sql_modes and a
// utf8mb4 character set, two in an order of action), stored functions and procedures (a GBK
// comment, a body with CR LF line breaks and line breaks inside a literal, one under
// NO_BACKSLASH_ESCAPES, one created over utf8mb4), views (one calling a stored function, one created over utf8mb4), an
// event in its own time zone, and a database default character set, collation and comment other
// than the server's. Every value and text is the server's own once created. db.admin() is left
// with time_zone '+08:00' and sql_mode 'NO_AUTO_VALUE_ON_ZERO'.
void CreateEveryKindFixture(TestDatabase& db);

// What a restore must give back, by item: the database's information_schema.SCHEMATA row; per
// table its SHOW CREATE TABLE, CHECKSUM TABLE, information_schema.COLUMNS rows and the values of
// its INVISIBLE columns; per view, trigger, routine and event its SHOW CREATE (without a
// trigger's creation time) and its information_schema row (without creation, change and run
// times). Values are the server's bytes (character_set_results=binary).
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::string& database);

// The items that differ, one line each with both values, "" when there are none.
std::string Differences(const Snapshot& expected, const Snapshot& actual);

}  // namespace ab::testing
