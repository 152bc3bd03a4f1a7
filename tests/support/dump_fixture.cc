/*
 * Builds a test database full of values, names and objects that are hard to dump and restore, and
 * turns a database into a text snapshot so that two databases can be compared.
 * CreateEveryKindFixture fills tables through CreateAwkwardValues, then adds objects over the GBK
 * admin connection and over a utf8mb4 connection of its own, setting sql_mode and time_zone before
 * each object because the server records them with it. TakeSnapshot reads information_schema and
 * SHOW CREATE output into entries keyed by kind and name. Differences lists the entries that
 * disagree.
 */
#include "support/dump_fixture.h"

#include <set>
#include <vector>

#include "platform/text.h"

namespace ab::testing {
namespace {

using db::Connection;
using db::Value;

// A connection of its own to `database` in `charset`.
std::unique_ptr<Connection> Open(const std::string& database, const std::string& charset) {
  // Starts from ServerSettings and overrides the database and the character set; TakeSnapshot
  // passes an empty database and qualifies every name it queries.
  db::ConnectionSettings s = ServerSettings();
  s.database = database;
  s.charset = charset;
  auto c = std::make_unique<Connection>(s);
  c->Open();
  return c;
}

// NO_AUTO_VALUE_ON_ZERO lets an explicit id 0 be stored as 0 instead of taking the next auto
// value, and the fixed zone decides how TIMESTAMP values are stored.
void CreateAwkwardValues(TestDatabase& db) {
  db.Exec("SET SESSION sql_mode='NO_AUTO_VALUE_ON_ZERO', time_zone='+08:00'");
  // Every column kind of the membership tables, with values that are hard to get back.
  const std::string hostile[] = {
      "\xD5\x5C",   // a GBK character with a 0x5C trail byte
      "\xB1\x7C",   // ... and one with 0x7C
      "\xD5\x5C'",  // the first right before a quote
      "it's \"quoted\" back\\slash",
      std::string("nul\0cr\rlf\nsub\x1A", 14),
      "'; DROP TABLE t; --",
      "-- no comment; /* nor this */ # nor this",
      gbk("会员张三，积分：100"),
      "12:30:00 :p0 :Name",
      "\xD5\x5C\\",  // the 0x5C trail byte before an escaped backslash
  };
  // Each hostile string goes into the name, the description, a GBK regulation with CR LF, and the
  // image after seven binary bytes; for i = 3 the row gets level 3, price 0.3, validity -3, state
  // 1 and the largest double as deposit.
  for (size_t i = 0; i < std::size(hostile); ++i) {
    db.admin().Execute(
        "INSERT INTO CardType (name, level, price, deposit, validity, regulation, image, "
        "description, state) VALUES (:p0, :p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8)",
        {hostile[i], static_cast<int>(i), 0.1 * static_cast<double>(i), 1.7976931348623157e308,
         -static_cast<int>(i), gbk("<Regulation 名称=\"") + hostile[i] + "\">\r\n</Regulation>",
         Value::Blob(std::string("\x00\x27\x5C\x22\r\n\xFF", 7) + hostile[i]), hostile[i],
         static_cast<int>(i % 2)});
  }
  db.Exec("INSERT INTO CardType (id, name) VALUES (0, 'zero id')");
  // A NULL next to an empty string, which a dump must keep apart.
  db.Exec("INSERT INTO CardType (name, image, regulation) VALUES (NULL, '', NULL)");
  // 5e-324 is the smallest subnormal double and -2.2250738585072014e-308 the negative smallest
  // normal one, both easy to lose in text.
  db.admin().Execute(
      "INSERT INTO MemberCard (serial, money, rechargeMoney, present, activeDate, "
      "lastExpenseDate, description) VALUES (:p0, :p1, :p2, :p3, :p4, NULL, :p5)",
      {"\xD5\x5C", 0.1, 5e-324, -2.2250738585072014e-308, Value::Date(45366.5), "\xB1\x7C"});
  // The zero date is accepted because this session's sql_mode holds no NO_ZERO_DATE; 2024-02-29 is
  // a leap day.
  db.Exec(
      "INSERT INTO MemberCard (serial, money, activeDate, validity) VALUES "
      "('0', 1e300, '0000-00-00 00:00:00', '2024-02-29 23:59:59')");
  // A long run of backslashes, each of which a dump must escape, ends in NUL and a quote; row 1
  // has a zero birthday, row 2 NULLs.
  db.admin().Execute(
      "INSERT INTO MemberExInfo (id, birthday, isMarriage, image, address) VALUES "
      "(1, '0000-00-00', 1, :p0, :p1), (2, '1999-12-31', 0, NULL, NULL)",
      {Value::Blob(std::string(70000, '\x5C') + std::string("\x00\x27", 2)),
       gbk("北京市\\朝阳区'")});
  db.Exec(
      "CREATE TABLE Odd (id BIGINT UNSIGNED NOT NULL PRIMARY KEY, "
      "dec1 DECIMAL(20,6), dbl DOUBLE, flt FLOAT, ts TIMESTAMP NULL DEFAULT NULL, "
      "tm TIME(1), bits BIT(5), wide BIT(64), yr YEAR, ch CHAR(4), vb VARBINARY(16), "
      "en ENUM('a','b\\'c'), st SET('x','y'), tiny TINYINT(1), zd DATE NOT NULL, "
      "zdt DATETIME NOT NULL, txt TEXT) ENGINE=InnoDB DEFAULT CHARSET=gbk");
  // Type bounds: 18446744073709551615 is 2^64-1, '-838:59:59' the lowest TIME, 16777217 is 2^24+1,
  // which FLOAT cannot hold exactly, 2155 the highest YEAR, and '1970-01-01 08:00:01' at +08:00 is
  // one second after the epoch, the lowest TIMESTAMP.
  db.Exec(
      "INSERT INTO Odd VALUES "
      "(18446744073709551615, -12345678901234.123456, 0.1, 16777217, '2024-03-15 09:05:00', "
      "'-838:59:59', b'10101', "
      "b'1111111111111111111111111111111111111111111111111111111111111111',"
      " 2155, 'ab', x'00275C', 'b\\'c', 'x,y', 1, '0000-00-00', '0000-00-00 00:00:00', ''),"
      "(1, 0.000001, -0.0, 1.17549435e-38, NULL, '12:30:00.5', b'0', b'0', 0, '', '', 'a', '',"
      " 0, '2024-02-29', '1000-01-01 00:00:00', NULL),"
      "(2, NULL, 0.3333333333333333, 3.40282e38, '1970-01-01 08:00:01', NULL, NULL, NULL, NULL,"
      " NULL, NULL, NULL, NULL, NULL, '9999-12-31', '9999-12-31 23:59:59', 'x')");
  db.admin().Execute(
      "INSERT INTO Odd (id, dbl, zd, zdt, txt) VALUES (3, :p0, '2000-01-01', "
      "'2000-01-01', :p1)",
      {1.7976931348623157e308, std::string(300000, '\x5C')});
  // The names end in a GBK character whose trail byte 0x60 is the backquote, so a byte-wise reader
  // of a quoted name would see it close early.
  db.Exec("CREATE TABLE `" + gbk("会员") + "\x81\x60` (`" + gbk("名") +
          "\x81\x60` VARCHAR(10)) DEFAULT CHARSET=gbk");
  db.Exec("INSERT INTO `" + gbk("会员") + "\x81\x60` VALUES ('\x81\x60'), ('\xD5\x5C')");
  db.Exec("CREATE VIEW CardNames AS SELECT id, name, price FROM CardType WHERE id > 0");
}

}  // namespace

// The awkward rows come first, so the triggers added below have never run on them; a restore that
// added triggers before its rows would change those rows.
void CreateEveryKindFixture(TestDatabase& db) {
  CreateAwkwardValues(db);
  Connection& g = db.admin();  // GBK, as the service's own connections
  // Objects made over this connection record utf8mb4 as their client character set, unlike those
  // made over g.
  auto u = Open(db.name(), "utf8mb4");

  // The database's own defaults and comment, none of them the server's.
  u->Execute("ALTER DATABASE `" + db.name() +
             "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci COMMENT '誠 한국 ß'");

  // Text in other character sets, comments in and outside GBK, hidden and computed columns.
  u->Execute(
      "CREATE TABLE Intl ("
      " id INT PRIMARY KEY,"
      " u8 VARCHAR(40) CHARACTER SET utf8mb4 COMMENT '誠 한',"
      " l1 VARCHAR(40) CHARACTER SET latin1,"
      " bin VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,"
      " doc JSON,"
      " g VARCHAR(40) CHARACTER SET gbk COMMENT '誠',"
      " hidden VARCHAR(40) CHARACTER SET gbk INVISIBLE DEFAULT 'x',"
      " hidden_n INT INVISIBLE,"
      " twice INT AS (id * 2) VIRTUAL,"
      " shout VARCHAR(50) CHARACTER SET utf8mb4 AS (CONCAT(u8, '!')) STORED"
      ") DEFAULT CHARSET=gbk COMMENT='한 誠 table'");
  // Row 1's JSON is escaped three times, by C++, SQL and JSON; row 3 is all NULL and row 4 empty
  // strings and 0, and the invisible columns are set by naming them.
  u->Execute(
      "INSERT INTO Intl (id, u8, l1, bin, doc, g, hidden, hidden_n) VALUES"
      " (1, '😀 한국어 ß 誠', 'ß é ÿ', 'Ab 😀', '{\"k\": \"😀 誠 \\\\\\\\ \\\\\"q\\\\\"\"}',"
      "  '誠', '誠', 5),"
      " (2, 'plain', 'plain', 'BIN', '[]', '誠\\\\', '誠''', NULL),"
      " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      " (4, '', '', '', '{}', '', '', 0)");

  // Triggers: after the rows in a restore, or they would change them.
  g.Execute("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION'");
  g.Execute(
      "CREATE TRIGGER CardType_bi BEFORE INSERT ON CardType FOR EACH ROW\n"
      "BEGIN\n"
      "  -- a comment that the mariadb client drops\n"
      "  SET NEW.description = CONCAT(IFNULL(NEW.description, ''), '\xD5\x5C'); /* 0x5C */\n"
      "  SET NEW.level = NEW.level + 1;\n"
      "END");
  // FOLLOWS and PRECEDES fix the firing order bi0, bi, bi2, which a restore must keep.
  g.Execute(
      "CREATE TRIGGER CardType_bi2 BEFORE INSERT ON CardType FOR EACH ROW FOLLOWS CardType_bi "
      "SET NEW.state = NEW.state + 10");
  g.Execute(
      "CREATE TRIGGER CardType_bi0 BEFORE INSERT ON CardType FOR EACH ROW PRECEDES CardType_bi "
      "SET NEW.validity = NEW.validity - 1");
  u->Execute(
      "CREATE TRIGGER Intl_bu BEFORE UPDATE ON Intl FOR EACH ROW "
      "SET NEW.u8 = CONCAT(NEW.u8, '😀')");

  // Routines: a function that a view calls, bodies with ";", CR LF and line breaks in literals,
  // comments and a 0x5C trail byte, a mode without backslash escapes, one over utf8mb4.
  g.Execute("SET SESSION sql_mode = 'ANSI_QUOTES,NO_AUTO_VALUE_ON_ZERO'");
  // The comment ends in a GBK character with a 0x5C trail byte right before the closing quote; the
  // ANSI_QUOTES mode set above is stored with the function.
  g.Execute("CREATE FUNCTION f_double(x INT) RETURNS INT DETERMINISTIC COMMENT '" +
            gbk("会员") + "\xD5\x5C' RETURN x * 2");
  // Under the stored ANSI_QUOTES mode "name" is the column, not a string; the body mixes CR LF and
  // LF, and the default holds ';' and line breaks inside a literal.
  g.Execute(
      "CREATE PROCEDURE p_plain(IN n INT)\r\n"
      "BEGIN\r\n"
      "  DECLARE s VARCHAR(100) DEFAULT 'a;b\r\nc\nd\re';\r\n"
      "  UPDATE CardType SET description = CONCAT(s, '" +
      gbk("会员") +
      "') WHERE id = n;\r\n"
      "  SELECT \"name\" FROM CardType WHERE id = n;\n"
      "END");
  g.Execute("SET SESSION sql_mode = ''");
  g.Execute(
      "CREATE PROCEDURE p_comments()\n"
      "BEGIN\n"
      "  # hash comment\n"
      "  SELECT '\xD5\x5C' AS a; -- trailing comment\n"
      "  SELECT /* inline */ 1;\n"
      "END");
  g.Execute("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
  // Under NO_BACKSLASH_ESCAPES the SQL text 'a\b''c' returns a\b'c: the backslash is an ordinary
  // character and only '' escapes the quote.
  g.Execute("CREATE FUNCTION f_raw() RETURNS VARCHAR(20) DETERMINISTIC RETURN 'a\\b''c'");
  u->Execute("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'");
  u->Execute(
      "CREATE PROCEDURE p_u8()\n"
      "BEGIN\n"
      "  SELECT '한국 😀 誠' AS k;\n"
      "  SELECT `u8` FROM Intl;\n"
      "END");

  // Views: one calls a stored function; one was created over utf8mb4.
  g.Execute("SET SESSION sql_mode = ''");
  // Calls f_double, so a restore must create the function before this view.
  g.Execute(
      "CREATE VIEW CardDoubled AS SELECT id, f_double(level) AS dbl, '\xD5\x5C' AS mark "
      "FROM CardType");
  u->Execute("CREATE VIEW IntlView AS SELECT id, u8, '한' AS k FROM Intl");

  // An event in its own time zone, disabled so that it never runs here.
  g.Execute("SET SESSION time_zone = '+08:00', sql_mode = 'STRICT_TRANS_TABLES'");
  // Starts in 2030 and is disabled; its GBK comment, its +08:00 zone and its strict mode are
  // stored with it.
  g.Execute(
      "CREATE EVENT e_daily ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 03:00:00' "
      "ON COMPLETION PRESERVE DISABLE COMMENT '" +
      gbk("每日") +
      "' DO\n"
      "BEGIN\n"
      "  UPDATE CardType SET state = state;\n"
      "  DELETE FROM MemberCardLog WHERE 1 = 0;\n"
      "END");
  g.Execute("SET SESSION time_zone = '+08:00', sql_mode = 'NO_AUTO_VALUE_ON_ZERO'");
}

namespace {

// The columns of the current row, NULL as \N, each as name=value, without `skip`.
std::string RowText(db::Query& q, const std::set<std::string>& skip = {}) {
  std::string out;
  for (int i = 0; i < q.FieldCount(); ++i) {
    // Names are upper-cased, so the entries of skip must be upper case, like CREATED.
    std::string name = UpperCase(q.FieldName(i));
    if (skip.count(name)) continue;
    out += name + "=" + (q.IsNullAt(i) ? std::string("\\N") : q.RawAt(i)) + "\n";
  }
  return out;
}

// Wraps the name in backquotes and doubles any inside it, e.g. a`b becomes `a``b`.
std::string Quote(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// Doubles quotes and backslashes byte by byte: it's a\b becomes 'it''s a\\b'.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out + "'";
}

// Printable ASCII stays as it is, a newline becomes \n, and any other byte, the backslash
// included, becomes \xHH, so D5 5C prints as \xD5\x5C and a real backslash is never mistaken for
// an escape.
std::string Printable(const std::string& bytes) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Maps each object's kind and name to the server's own text, leaving out the creation and run
// times that differ after every restore.
Snapshot TakeSnapshot(const std::string& database) {
  // Names and texts as the server keeps them; the names are ASCII or GBK in utf8 on the wire,
  // which is what the statements below send back.
  auto c = Open("", "utf8mb4");
  // Binary results return the stored bytes unconverted, so GBK, latin1 and utf8mb4 text compares
  // byte for byte.
  c->Execute("SET SESSION character_set_results = binary");
  const std::string schema = Literal(database);
  const std::string qdb = Quote(database);
  Snapshot s;
  {
    auto q =
        c->OpenQuery("SELECT * FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " + schema);
    s["database"] = q->Eof() ? "missing" : RowText(*q);
  }
  // The whole list of tables is read first; the loop below then opens further queries of its own.
  std::vector<std::pair<std::string, std::string>> tables;
  for (auto q = c->OpenQuery("SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES "
                             "WHERE TABLE_SCHEMA = " +
                             schema);
       !q->Eof(); q->Next()) {
    tables.emplace_back(q->RawAt(0), q->RawAt(1));
  }
  for (const auto& [name, type] : tables) {
    const std::string qt = qdb + "." + Quote(name);
    if (type == "VIEW") {
      auto q = c->OpenQuery("SHOW CREATE VIEW " + qt);
      s["view " + name] = RowText(*q);
      continue;
    }
    s["table " + name + " create"] = RowText(*c->OpenQuery("SHOW CREATE TABLE " + qt));
    // CHECKSUM TABLE returns the table name and the checksum; only the second column is kept.
    s["table " + name + " checksum"] = c->OpenQuery("CHECKSUM TABLE " + qt)->RawAt(1);
    std::string columns, hidden;
    for (auto q = c->OpenQuery(
             "SELECT * FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " + schema +
             " AND TABLE_NAME = " + Literal(name) + " ORDER BY ORDINAL_POSITION");
         !q->Eof(); q->Next()) {
      columns += RowText(*q);
      // Invisible columns are read separately because SELECT * leaves them out; IFNULL turns NULL
      // into the word NULL, which CONCAT_WS would otherwise drop, so Intl row 3 gives NULL,NULL
      // and row 4 gives ,0.
      if (q->RawAt(q->FieldIndex("EXTRA")).find("INVISIBLE") != std::string::npos) {
        hidden += (hidden.empty() ? "" : ", ") + std::string("IFNULL(HEX(") +
                  Quote(q->RawAt(q->FieldIndex("COLUMN_NAME"))) + "), 'NULL')";
      }
    }
    s["table " + name + " columns"] = columns;
    if (!hidden.empty()) {
      std::string rows;
      // Sorting by the joined text makes the order of the rows not matter.
      for (auto q = c->OpenQuery("SELECT CONCAT_WS(',', " + hidden + ") AS r FROM " + qt +
                                 " ORDER BY r");
           !q->Eof(); q->Next()) {
        rows += q->RawAt(0) + "\n";
      }
      s["table " + name + " invisible"] = rows;
    }
  }
  for (auto q = c->OpenQuery("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS "
                             "WHERE TRIGGER_SCHEMA = " +
                             schema);
       !q->Eof(); q->Next()) {
    std::string name = q->RawAt(0);
    s["trigger " + name] =
        RowText(*c->OpenQuery("SHOW CREATE TRIGGER " + qdb + "." + Quote(name)), {"CREATED"});
    s["trigger " + name + " row"] = RowText(
        *c->OpenQuery("SELECT * FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = " + schema +
                      " AND TRIGGER_NAME = " + Literal(name)),
        {"CREATED"});
  }
  for (auto q = c->OpenQuery("SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
                             "WHERE ROUTINE_SCHEMA = " +
                             schema);
       !q->Eof(); q->Next()) {
    std::string type = q->RawAt(0), name = q->RawAt(1);
    s[type + " " + name] =
        RowText(*c->OpenQuery("SHOW CREATE " + type + " " + qdb + "." + Quote(name)));
    s[type + " " + name + " row"] = RowText(
        *c->OpenQuery("SELECT * FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " + schema +
                      " AND ROUTINE_TYPE = " + Literal(type) +
                      " AND ROUTINE_NAME = " + Literal(name)),
        {"CREATED", "LAST_ALTERED"});
  }
  for (auto q = c->OpenQuery("SELECT EVENT_NAME FROM information_schema.EVENTS "
                             "WHERE EVENT_SCHEMA = " +
                             schema);
       !q->Eof(); q->Next()) {
    std::string name = q->RawAt(0);
    s["event " + name] = RowText(*c->OpenQuery("SHOW CREATE EVENT " + qdb + "." + Quote(name)));
    s["event " + name + " row"] = RowText(
        *c->OpenQuery("SELECT * FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + schema +
                      " AND EVENT_NAME = " + Literal(name)),
        {"CREATED", "LAST_ALTERED", "LAST_EXECUTED"});
  }
  return s;
}

// Walks the union of keys in order and reports each one whose values differ, showing a missing
// side as (missing) and cutting each value to 2000 printable characters; an empty result means the
// snapshots match.
std::string Differences(const Snapshot& expected, const Snapshot& actual) {
  std::string out;
  std::set<std::string> keys;
  for (const auto& [k, v] : expected) keys.insert(k);
  for (const auto& [k, v] : actual) keys.insert(k);
  for (const auto& k : keys) {
    auto e = expected.find(k);
    auto a = actual.find(k);
    std::string ev = e == expected.end() ? "(missing)" : e->second;
    std::string av = a == actual.end() ? "(missing)" : a->second;
    if (ev == av) continue;
    out += Printable(k) + ":\n  expected " + Printable(ev).substr(0, 2000) + "\n  actual   " +
           Printable(av).substr(0, 2000) + "\n";
  }
  return out;
}

}  // namespace ab::testing
