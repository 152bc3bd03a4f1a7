// The script runner: the statement splitter on tricky scripts fed in pieces of every size, and
// RunScriptFile against the real server with plain, compressed, damaged and setup scripts.

#include "platform/db/script_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/zlib_data.h"

namespace ab {
namespace {

using db::Connection;
using db::ScriptError;
using db::StatementSplitter;
using testing::TempDir;
using testing::TestDatabase;

// The statements of `script` fed in pieces of `piece` bytes (0: all at once).
std::vector<std::string> Split(const std::string& script, size_t piece, bool gbk = true) {
  // The splitter keeps its state between Feed calls, so a quote, comment, escape or two-byte GBK
  // character cut at a piece boundary must still be read as one unit. The small piece sizes used
  // below make such cuts.
  StatementSplitter splitter(gbk);
  std::vector<std::string> out;
  // Piece 0 means one Feed of the whole script. An empty script makes no Feed at all and goes
  // straight to Finish.
  size_t step = piece == 0 ? script.size() : piece;
  for (size_t i = 0; i < script.size(); i += step) {
    // substr clamps the last piece to what is left: a 10-byte script in pieces of 3 is fed as 3,
    // 3, 3 and 1 bytes.
    splitter.Feed(std::string_view(script).substr(i, step));
    while (auto s = splitter.Next()) out.push_back(s->text);
  }
  // Finish hands out whatever is left without a terminator, such as a last statement with no ';'
  // or an unterminated literal.
  splitter.Finish();
  while (auto s = splitter.Next()) out.push_back(s->text);
  return out;
}

// Packs the text as a zlib stream, the form the .bak files below take.
std::string Compress(const std::string& text) { return testing::ZlibCompressed(text); }

using List = std::vector<std::string>;

// Across these cases, leading comments and empty statements are dropped, while comments inside or
// after a statement's text stay in it. "--" starts a comment only when whitespace follows it,
// versioned comments are statements of their own, and a DELIMITER line at the start of a line
// changes the terminator until the next one.
TEST(StatementSplitterTest, TrickyScriptsSplitWhereTheServerWould) {
  struct Case {
    std::string script;
    List statements;
  } cases[] = {
      {"SELECT 1;SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"SELECT ';' ;", {"SELECT ';'"}},
      {"SELECT \"a;\\\"b\";", {"SELECT \"a;\\\"b\""}},
      {"SELECT `a;``b`;", {"SELECT `a;``b`"}},
      {"SELECT 'it''s;';", {"SELECT 'it''s;'"}},
      {"SELECT 'a\\';b';", {"SELECT 'a\\';b'"}},
      {"SELECT '\\\\';SELECT 2;", {"SELECT '\\\\'", "SELECT 2"}},
      {"-- comment; here\r\nSELECT 1;\r\n", {"SELECT 1"}},
      {"# hash; comment\nSELECT 1; # trailing; too\n", {"SELECT 1"}},
      {"SELECT 5--3;", {"SELECT 5--3"}},
      {"SELECT 1 -- x;\n;", {"SELECT 1 -- x;"}},
      {"SELECT 1 --\tx;\n;", {"SELECT 1 --\tx;"}},
      {"/* block; comment */ SELECT 1;", {"SELECT 1"}},
      {"SELECT /* in; side */ 1;", {"SELECT /* in; side */ 1"}},
      {"/*!40101 SET NAMES gbk */;\r\n", {"/*!40101 SET NAMES gbk */"}},
      {"/*M!100100 SET @x=1 */;", {"/*M!100100 SET @x=1 */"}},
      {"/*!40101 SET @a='x;y' */;SELECT 2;", {"/*!40101 SET @a='x;y' */", "SELECT 2"}},
      {";;  ;\r\n", {}},
      {"SELECT 1", {"SELECT 1"}},
      {"-- only a comment", {}},
      {"/* unterminated", {}},
      {"SELECT 'open;", {"SELECT 'open;"}},
      {"SELECT '--';SELECT '#';", {"SELECT '--'", "SELECT '#'"}},
      {"SELECT\r\n  1\r\n;", {"SELECT\r\n  1"}},
      {"DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\n"
       "SELECT 3;",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "SELECT 3"}},
      {"delimiter //\r\nSELECT 1//\r\ndelimiter ;\r\nSELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"SELECT delimiter FROM t;", {"SELECT delimiter FROM t"}},
      {"INSERT INTO t VALUES ('\xD5\x5C'),('\xB1\x7C');SELECT 2;",
       {"INSERT INTO t VALUES ('\xD5\x5C'),('\xB1\x7C')", "SELECT 2"}},
      {"SELECT `\x81\x60`;SELECT 2;", {"SELECT `\x81\x60`", "SELECT 2"}},
      {"SELECT '\xD5\x5C\\'';SELECT 2;", {"SELECT '\xD5\x5C\\''", "SELECT 2"}},
  };
  // Every case must give the same statements whether the script is fed at once or in pieces of 1,
  // 2, 3 or 7 bytes.
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 2, 3, 7}) {
      EXPECT_EQ(Split(c.script, piece), c.statements)
          << "script " << ::testing::PrintToString(c.script) << " in pieces of " << piece;
    }
  }
}

// With GBK off, 0x5C escapes the closing quote, so the literal never ends. The whole text, final
// ';' included, then comes back from Finish as one statement; with GBK on, the same bytes give two
// statements.
TEST(StatementSplitterTest, OutsideGbkATrailByte0x5CIsABackslash) {
  const std::string script = "SELECT '\xD5\x5C';SELECT 2;";
  EXPECT_EQ(Split(script, 0, true).size(), 2u);
  EXPECT_EQ(Split(script, 0, false), List{"SELECT '\xD5\x5C';SELECT 2;"});
}

TEST(StatementSplitterTest, StatementsAreNumberedWithTheLineTheyStartOn) {
  StatementSplitter splitter(true);
  splitter.Feed("-- header\r\n\r\nSELECT 'a\nb';\r\n/* c\n */ SELECT\n 2;SELECT 3;");
  splitter.Finish();
  std::vector<std::string> seen;
  while (auto s = splitter.Next()) {
    seen.push_back(std::to_string(s->number) + "@" + std::to_string(s->line));
  }
  EXPECT_EQ(seen, (List{"1@3", "2@6", "3@7"}));
}

// The name comes back lowercased and without quotes, and reading stops before COLLATE. NAMES must
// be a whole word followed by the name; anything else gives nullopt.
TEST(SetNamesCharsetTest, ReadsTheCharacterSetOfSetNames) {
  EXPECT_EQ(db::SetNamesCharset("/*!40101 SET NAMES gbk */"), "gbk");
  EXPECT_EQ(db::SetNamesCharset("set names 'UTF8MB4' collate utf8mb4_bin"), "utf8mb4");
  EXPECT_EQ(db::SetNamesCharset("SET NAMESX gbk"), std::nullopt);
  EXPECT_EQ(db::SetNamesCharset("SET @x = 'names'"), std::nullopt);
  EXPECT_EQ(db::SetNamesCharset("SELECT 1"), std::nullopt);
}

class ScriptRunnerTest : public ::testing::Test {
 protected:
  // db_ is declared before conn_ and so is built first, which lets the connection take its
  // settings here.
  void SetUp() override {
    conn_.SetSettings(db_.settings());
    conn_.Open();
  }
  // The statement number, line and message of the ScriptError a script raises ("" if none).
  std::string Failure(const std::string& file) {
    // Only ScriptError is caught here; an IoError or any other exception leaves the test as a
    // failure.
    try {
      db::RunScriptFile(conn_, dir_.File(file));
    } catch (const ScriptError& e) {
      return std::to_string(e.statement_number()) + "@" + std::to_string(e.line()) + ": " +
             e.message();
    }
    return "";
  }

  TestDatabase db_{false};
  Connection conn_;
  TempDir dir_;
};

// 0, 1, …, 100: what a run reports, whatever the size of its statements.
std::vector<int> EveryPercent() {
  // A run reports exactly these 101 values, each once and in order.
  std::vector<int> all(101);
  for (int i = 0; i <= 100; ++i) all[i] = i;
  return all;
}

TEST_F(ScriptRunnerTest, PlainAndCompressedScriptsRunWithGrowingPercentProgress) {
  // The run holds 2001 statements: the CREATE and 2000 INSERTs. Each row text holds "12:30 :p<n>"
  // and ends in a GBK character whose 0x5C trail byte stands right before the closing quote.
  // Reading that byte as an escape, or ":p" as a parameter marker, would change what is stored.
  std::string script = "CREATE TABLE t (id INT, txt VARCHAR(50)) DEFAULT CHARSET=gbk;\r\n";
  for (int i = 0; i < 2000; ++i) {
    script += "INSERT INTO t VALUES (" + std::to_string(i) + ", '12:30 :p" + std::to_string(i) +
              " \xD5\x5C');\r\n";
  }
  dir_.Write("plain.sql", script);
  dir_.Write("packed.bak", Compress(script));
  for (const char* file : {"plain.sql", "packed.bak"}) {
    // Both files create the same table, so it is dropped before each run.
    db_.Exec("DROP TABLE IF EXISTS t");
    std::vector<int> seen;
    // Empty options select the defaults, and the callback records each percent reported.
    uint64_t ran = db::RunScriptFile(conn_, dir_.File(file), {}, [&](int p) { seen.push_back(p); });
    EXPECT_EQ(ran, 2001u) << file;
    // Counting the rows whose text ends in the two GBK bytes shows they reached the server
    // unchanged.
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t WHERE txt LIKE '%\xD5\x5C'"), 2000) << file;
    EXPECT_EQ(seen, EveryPercent()) << file;
  }
}

TEST_F(ScriptRunnerTest, TheFirstFailingStatementStopsTheRunWithItsNumberAndTheServerMessage) {
  dir_.Write("s.sql",
             "CREATE TABLE a (id INT);\r\n"
             "INSERT INTO a VALUES (1);\r\n"
             "-- the next one fails\r\n"
             "INSERT INTO missing VALUES (1);\r\n"
             "INSERT INTO a VALUES (2);\r\n");
  EXPECT_EQ(Failure("s.sql"), "3@4: Table '" + db_.name() + ".missing' doesn't exist");
  // A count of 1 means only the first INSERT ran.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a"), 1) << "nothing after the failure ran";

  dir_.Write("syntax.sql", "SELECT 1;\nSELEC 2;\n");
  EXPECT_NE(Failure("syntax.sql").find("2@2: You have an error in your SQL syntax"),
            std::string::npos);
}

// A statement the server refuses is a failure of the run, also when it produced a result before
// the refusal, and also when its text holds something that looks like a parameter marker (a
// time after a GBK character whose trail byte is 0x5C): nothing the client side makes of a
// statement is taken for its success.
TEST_F(ScriptRunnerTest, AStatementThatFailsAfterItsFirstResultFailsTheRun) {
  // The procedure first returns a result of x and y, then raises its own error.
  db_.Exec("CREATE TABLE a (id INT)");
  db_.Exec(
      "CREATE PROCEDURE p(x VARCHAR(20), y VARCHAR(20)) BEGIN SELECT x, y; "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the procedure'; END");
  // The second call's arguments hold a GBK character with a 0x5C trail byte and "12:30".
  for (const char* call : {"CALL p('a', 'b')", "CALL p('\xD5\x5C', '12:30')"}) {
    // As the first statement, the error must stop the run before the INSERT.
    dir_.Write("first.sql", std::string(call) + ";\nINSERT INTO a VALUES (1);\n");
    EXPECT_EQ(Failure("first.sql"), "1@1: refused by the procedure") << call;
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a"), 0) << call << ": the run went on";
    // As the last statement, the error must still surface though nothing follows it.
    dir_.Write("last.sql", "SELECT 1;\n" + std::string(call) + ";\n");
    EXPECT_EQ(Failure("last.sql"), "2@2: refused by the procedure") << call;
  }
}

TEST_F(ScriptRunnerTest, AVersionedCommentForANewerServerIsNoFailure) {
  dir_.Write("s.sql", "/*!99999 SET @x = 1 */;\nCREATE TABLE a (id INT);\n");
  EXPECT_EQ(db::RunScriptFile(conn_, dir_.File("s.sql")), 2u);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'a' "
                      "AND table_schema = DATABASE()"),
            1);
}

TEST_F(ScriptRunnerTest, ADamagedCompressedScriptFailsWithTheStatementsBeforeItRun) {
  // With 20000 rows the stream is long enough that most statements run before the reader reaches
  // the damage at its end.
  std::string script = "CREATE TABLE a (id INT);\n";
  for (int i = 0; i < 20000; ++i) script += "INSERT INTO a VALUES (" + std::to_string(i) + ");\n";
  std::string packed = Compress(script);
  // Dropping the last 10 bytes cuts the stream short.
  dir_.Write("truncated.bak", packed.substr(0, packed.size() - 10));
  std::string bad_check = packed;
  // A zlib stream ends in its Adler-32 checksum. Flipping the low bit of the last byte leaves the
  // data intact, so only the check fails.
  bad_check.back() ^= 1;
  dir_.Write("badcheck.bak", bad_check);
  // One byte is appended after a complete stream.
  dir_.Write("trailing.bak", packed + "x");

  struct Case {
    const char* file;
    const char* message;
  } cases[] = {{"truncated.bak", "truncated"},
               {"badcheck.bak", "incorrect data check"},
               {"trailing.bak", "bytes after the end"}};
  for (const auto& c : cases) {
    // The script's CREATE would fail if table a from the previous case still existed.
    db_.Exec("DROP TABLE IF EXISTS a");
    try {
      db::RunScriptFile(conn_, dir_.File(c.file));
      ADD_FAILURE() << c.file << " ran without error";
    } catch (const IoError& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << c.file << ": " << e.message();
    }
    // More than half of the 20000 rows went in before the damaged end was read.
    EXPECT_GT(db_.Count("SELECT COUNT(*) FROM a"), 10000) << c.file;
  }
}

TEST_F(ScriptRunnerTest, ASetupScriptIsReadAsGbkOrUtf8WithBomAndSentAsUtf8) {
  // The expected value is the GBK form of the name the script inserts.
  const std::string name_gbk = gbk("会员表名") + "\xD5\x5C";  // the last one reads 誠
  const std::string script_utf8 = "-- " + std::string("创建会员表") +
                                  "\n"
                                  "CREATE TABLE s (name VARCHAR(20)) DEFAULT CHARSET=gbk;\n"
                                  "INSERT INTO s VALUES ('会员表名誠');\n";
  dir_.Write("gbk.sql", gbk(script_utf8));
  dir_.Write("bom.sql", "\xEF\xBB\xBF" + script_utf8);
  // The UTF-8 to GBK round trip must be lossless, or the GBK file would not hold the same script.
  ASSERT_EQ(utf8(gbk(script_utf8)), script_utf8);

  db::ConnectionSettings s = db_.settings();
  // The setup connection speaks UTF-8. With kSetupScript, the runner decodes the file as GBK, or
  // as UTF-8 when it begins with the BOM, and sends UTF-8 text, which the server stores in the gbk
  // column.
  s.charset = "utf8";
  Connection setup(s);
  setup.Open();
  db::ScriptOptions options;
  options.encoding = db::ScriptEncoding::kSetupScript;
  for (const char* file : {"gbk.sql", "bom.sql"}) {
    db_.Exec("DROP TABLE IF EXISTS s");
    // 2 statements: the leading comment is not one.
    EXPECT_EQ(db::RunScriptFile(setup, dir_.File(file), options), 2u) << file;
    // db_ reads the stored value back; it equals the GBK bytes only when the file was decoded
    // correctly.
    EXPECT_EQ(db_.Scalar("SELECT name FROM s"), name_gbk) << file;
  }
}

TEST_F(ScriptRunnerTest, AFileThatCannotBeOpenedIsAnIoError) {
  // An unopenable file raises IoError both on the one-stream path and on the parallel path.
  EXPECT_THROW(db::RunScriptFile(conn_, dir_.File("missing.sql")), IoError);
  db::ScriptOptions parallel;
  parallel.threads = 2;
  EXPECT_THROW(db::RunScriptFile(conn_, dir_.File("missing.sql"), parallel), IoError);
}

// ---------------------------------------------------------------------------------------------
// Several connections.

// A table's section as a dump writes it, each row recording the connection that stored it.
std::string TableSection(const std::string& table, int rows, const std::string& extra = "") {
  // A section is DROP and CREATE, plus LOCK, one INSERT per row and UNLOCK when rows > 0. That
  // makes 4 + rows statements, or 2 with no rows. Each row's conn column receives CONNECTION_ID()
  // of the connection that ran its INSERT.
  std::string s = "--\r\n-- Table `" + table + "`\r\n--\r\n\r\nDROP TABLE IF EXISTS `" + table +
                  "`;\r\nCREATE TABLE `" + table +
                  "` (\r\n  `id` int NOT NULL,\r\n  `conn` bigint,\r\n  `note` varchar(20),\r\n"
                  "  PRIMARY KEY (`id`)\r\n) ENGINE=InnoDB DEFAULT CHARSET=gbk;\r\n";
  if (rows > 0) {
    s += "LOCK TABLES `" + table + "` WRITE;\r\n";
    for (int i = 1; i <= rows; ++i) {
      // Without `extra`, note is a GBK character with a 0x5C trail byte, a ';' and a doubled
      // quote, stored as the bytes D5 5C 3B 27 78. An `extra` such as SLEEP(0.01) replaces that
      // value and slows each row.
      s += "INSERT INTO `" + table + "` VALUES (" + std::to_string(i) + ",CONNECTION_ID()," +
           (extra.empty() ? "'\xD5\x5C;''x'" : extra) + ");\r\n";
    }
    s += "UNLOCK TABLES;\r\n";
  }
  return s;
}

class ParallelScriptTest : public ScriptRunnerTest {
 protected:
  // The script of a backup of this test's database: the settings a dump begins with, `body`,
  // the settings it ends with.
  std::string Script(const std::string& body, const std::string& prologue = "") {
    // Besides the prologue and body, this adds six statements: four settings, the USE and the
    // closing setting.
    return "-- a dump\r\n/*!40101 SET NAMES gbk */;\r\n"
           "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\r\n"
           "/*!40103 SET TIME_ZONE='+00:00' */;\r\n"
           "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\r\n" +
           prologue + "USE `" + db_.name() + "`;\r\n" + body +
           "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\r\n";
  }

  uint64_t Run(const std::string& script, int threads, std::vector<int>* progress = nullptr) {
    // The script is always written compressed.
    dir_.Write("s.bak", Compress(script));
    db::ScriptOptions options;
    options.threads = threads;
    // Percents are recorded only when a vector is given.
    return db::RunScriptFile(conn_, dir_.File("s.bak"), options, [&](int percent) {
      if (progress) progress->push_back(percent);
    });
  }

  // The connections that stored a table's rows: "caller", "other" (one other than the
  // caller's) or "mixed".
  std::string StoredBy(const std::string& table) {
    // ServerThreadId of conn_ is the value CONNECTION_ID() returns on that connection.
    const std::string caller = std::to_string(conn_.ServerThreadId());
    std::string ids = db_.Scalar("SELECT GROUP_CONCAT(DISTINCT conn) FROM `" + table + "`");
    if (ids == caller) return "caller";
    // A single id other than the caller's gives "other:" plus the id, so two tables can be told
    // apart by connection. No rows or several ids give "mixed:".
    if (ids.find(',') == std::string::npos && !ids.empty()) return "other:" + ids;
    return "mixed:" + ids;
  }
};

TEST_F(ParallelScriptTest, EachTableLoadsOnAConnectionOfItsOwnAndTheRestRunsInOrderAfterwards) {
  // Two tables whose rows take a while, so that both connections are busy at once; a view and
  // a table filled from the others after them, which must find every row in place.
  std::string script = Script(TableSection("a", 30, "SLEEP(0.01)") +
                              TableSection("b", 30, "SLEEP(0.01)") +
                              TableSection("c", 2) +
                              "CREATE VIEW v AS SELECT COUNT(*) AS n FROM a;\r\n"
                              "CREATE TABLE summary AS SELECT (SELECT n FROM v) + "
                              "(SELECT COUNT(*) FROM b) AS n, CONNECTION_ID() AS conn;\r\n");
  std::vector<int> progress;
  // 5 is the four settings and USE; 3 * 4 is DROP, CREATE, LOCK and UNLOCK for three tables; 62 is
  // 30 + 30 + 2 INSERTs; 2 is the view and summary; 1 is the closing setting. The total is 82.
  EXPECT_EQ(Run(script, 2, &progress), 5u + 3 * 4 + 62 + 2 + 1);
  // 60 holds only if every row of a and b was in place when summary was created.
  EXPECT_EQ(db_.Count("SELECT n FROM summary"), 60) << "the statements after the tables ran last";
  EXPECT_EQ(StoredBy("summary"), "caller");
  const std::string a = StoredBy("a"), b = StoredBy("b"), c = StoredBy("c");
  EXPECT_EQ(a.substr(0, 6), "other:") << a;
  EXPECT_EQ(b.substr(0, 6), "other:") << b;
  // Each large table must carry a single id, and the two ids must differ.
  EXPECT_NE(a, b) << "the two large tables loaded on two connections";
  EXPECT_EQ(c.substr(0, 6), "other:") << c;
  // These are the bytes of the default note, so neither the 0x5C byte nor the quoted ';' split or
  // altered the INSERT.
  EXPECT_EQ(db_.Scalar("SELECT HEX(note) FROM c WHERE id = 1"), "D55C3B2778")
      << "the GBK text kept its 0x5C trail byte and the quoted ;";
  EXPECT_EQ(progress, EveryPercent()) << "one figure, every whole percent once, in order";
}

// Each case gives the runner a reason to keep every statement on the caller's connection.
TEST_F(ParallelScriptTest, OneThreadAndAScriptThatSetsWhatTheRunnerDoesNotFollowRunInOrder) {
  const std::string body = TableSection("a", 2) + TableSection("b", 2);
  // A temporary table lives in one session: a script that makes one before its tables runs
  // whole on the caller's connection.
  const std::string temporary = "CREATE TEMPORARY TABLE t0 (x INT);\r\n";
  struct Case {
    std::string name;
    std::string script;
    int threads;
  } cases[] = {
      {"one thread", Script(body), 1},
      {"a temporary table first", Script(body, temporary), 2},
      {"a statement the runner does not know first", Script(body, "DO 1;\r\n"), 2},
  };
  for (const auto& c : cases) {
    // Each run's sections drop and recreate a and b, so the cases do not see each other's rows.
    Run(c.script, c.threads);
    EXPECT_EQ(StoredBy("a"), "caller") << c.name;
    EXPECT_EQ(StoredBy("b"), "caller") << c.name;
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a"), 2) << c.name;
  }
}

// Table a needs 100 × 0.05 s = 5 s.
TEST_F(ParallelScriptTest, AFailingStatementInOneTableStopsEveryConnectionAndNamesTheTable) {
  // Table a would take five seconds; b fails at once; c and the rest never start.
  std::string body = TableSection("a", 100, "SLEEP(0.05)") + TableSection("b", 1) +
                     "INSERT INTO `b` VALUES (2,CONNECTION_ID(),'z',1);\r\n" +
                     TableSection("c", 1) + "CREATE TABLE after_tables (x INT);\r\n";
  const std::string script = Script(body);
  // Where the failing INSERT is: counted here in the text itself.
  const size_t at = script.find("INSERT INTO `b` VALUES (2,");
  // One plus the newlines before the INSERT gives the line on which it starts.
  const size_t line = 1 + static_cast<size_t>(std::count(script.begin(), script.begin() + at, '\n'));
  try {
    Run(script, 2);
    ADD_FAILURE() << "the script ran without error";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.line(), line);
    EXPECT_EQ(e.table(), "b");
    EXPECT_EQ(e.message(), "Column count doesn't match value count at row 1");
    EXPECT_EQ(e.excerpt().substr(0, 26), "INSERT INTO `b` VALUES (2,");
  }
  // Fewer than 100 rows means a's connection quit before finishing.
  EXPECT_LT(db_.Count("SELECT COUNT(*) FROM a"), 100) << "the other connection stopped too";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                      db_.name() + "' AND table_name = 'after_tables'"),
            0)
      << "nothing after the tables ran";
}

TEST_F(ParallelScriptTest, FewerConnectionsThanAskedForLoadTheTablesAndNoneRunsOneStream) {
  // An account that may hold two connections at a time, or one.
  const std::string user = db_.name() + "_u";
  db_.Exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw'");
  struct DropUser {
    TestDatabase& db;
    std::string user;
    // The user is dropped however the test ends. Errors are swallowed because an exception leaving
    // a destructor during unwinding would end the program.
    ~DropUser() {
      try {
        db.Exec("DROP USER IF EXISTS '" + user + "'@'%'");
      } catch (...) {
      }
    }
  } drop{db_, user};
  db_.Exec("GRANT ALL ON `" + db_.name() + "`.* TO '" + user + "'@'%'");
  const std::string script = Script(TableSection("a", 3) + TableSection("b", 3));
  dir_.Write("s.bak", Compress(script));
  struct Case {
    int limit;
    bool caller;  // every table on the caller's connection
  } cases[] = {{2, false}, {1, true}};
  for (const auto& c : cases) {
    // The limited caller connection holds one of the allowed connections itself, so a limit of 2
    // leaves one to spare and a limit of 1 leaves none.
    db_.Exec("ALTER USER '" + user + "'@'%' WITH MAX_USER_CONNECTIONS " + std::to_string(c.limit));
    db::ConnectionSettings settings = db_.settings();
    settings.user = user;
    settings.password = "pw";
    Connection limited(settings);
    limited.Open();
    db::ScriptOptions options;
    options.threads = 3;
    // Six settings; per table DROP, CREATE, LOCK, three INSERTs, UNLOCK.
    EXPECT_EQ(db::RunScriptFile(limited, dir_.File("s.bak"), options), 6u + 2 * 7) << c.limit;
    const std::string caller = std::to_string(limited.ServerThreadId());
    const std::string a = db_.Scalar("SELECT GROUP_CONCAT(DISTINCT conn) FROM a");
    const std::string b = db_.Scalar("SELECT GROUP_CONCAT(DISTINCT conn) FROM b");
    EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a") + db_.Count("SELECT COUNT(*) FROM b"), 6);
    if (c.caller) {
      EXPECT_EQ(a, caller) << "no connection to spare: one stream";
      EXPECT_EQ(b, caller);
    } else {
      // The single spare connection loads both tables in turn, so a and b share one id that is not
      // the caller's.
      EXPECT_NE(a, caller) << "the one connection the server took loaded the tables";
      EXPECT_EQ(a, b);
    }
  }
}

// A rewriter with a state, as a database rename has: "SET @tag = 'x'" sets the tag that
// "@@TAG@@" becomes in every statement after it; a statement holding FORBIDDEN is refused.
struct TagRewriter {
  // The tag reads "none" until the first SET is seen.
  std::string tag = "none";
  void operator()(std::string& statement) {
    const std::string set = "SET @tag = '";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (statement.rfind(set, 0) == 0) {
      // The tag is the text from after the opening quote to the next quote: "SET @tag = 'two'"
      // gives "two".
      tag = statement.substr(set.size(), statement.find('\'', set.size()) - set.size());
    }
    // The refusal comes after the tag is read, so a SET holding FORBIDDEN would still change the
    // tag before throwing.
    if (statement.find("FORBIDDEN") != std::string::npos) throw Exception("refused: FORBIDDEN");
    for (size_t at = statement.find("@@TAG@@"); at != std::string::npos;
         at = statement.find("@@TAG@@", at)) {
      // 7 is the length of "@@TAG@@".
      statement.replace(at, 7, tag);
    }
  }
};

// The rewriter is given by value. With several connections, each table's statements must be
// rewritten by a copy holding the tag as it stood where that section begins, so a gets "one", b
// "two" and c "three".
TEST_F(ParallelScriptTest, EachTablesStatementsAreRewrittenByACopyInTheStateWhereTheTableBegins) {
  // The tag changes inside a's section and inside b's; c's section begins after the second
  // change; the view and d's rows after the tables see the last one.
  auto tagged = [](const std::string& table, int rows) {
    return TableSection(table, rows, "'@@TAG@@'");
  };
  const std::string body = "SET @tag = 'one';\r\n" + tagged("a", 3) + "SET @tag = 'two';\r\n" +
                           tagged("b", 3) + "SET @tag = 'three';\r\n" + tagged("c", 3) +
                           "CREATE VIEW v AS SELECT '@@TAG@@' AS tag;\r\n" +
                           // After a statement the runner does not place, in script order.
                           tagged("d", 2);
  // One, two and three threads must store the same tags.
  for (int threads : {1, 2, 3}) {
    db::ScriptOptions options;
    options.threads = threads;
    options.rewrite_statement = TagRewriter();
    dir_.Write("s.bak", Compress(Script(body)));
    db::RunScriptFile(conn_, dir_.File("s.bak"), options);
    EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(DISTINCT note) FROM a"), "one") << threads;
    EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(DISTINCT note) FROM b"), "two") << threads;
    EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(DISTINCT note) FROM c"), "three") << threads;
    // The view runs after every section and so sees the last tag.
    EXPECT_EQ(db_.Scalar("SELECT tag FROM v"), "three") << threads;
    EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(DISTINCT note) FROM d"), "three") << threads;
    if (threads > 1) {
      EXPECT_NE(StoredBy("b"), "caller") << "the tables loaded on other connections";
    }
    // CREATE VIEW has no OR REPLACE, so the view must be dropped before the next thread count. The
    // tables are dropped by their own sections.
    db_.Exec("DROP VIEW v");
  }
}

TEST_F(ParallelScriptTest, ARefusedRewriteStopsTheRunWhereItIsAsOneStreamWould) {
  struct Case {
    std::string name;
    std::string body;
    std::string tables;  // the tables that exist afterwards
  } cases[] = {
      {"a table's definition",
       TableSection("a", 3) + TableSection("b", 3) +
           "DROP TABLE IF EXISTS `c`;\r\nCREATE TABLE `c` (id INT COMMENT 'FORBIDDEN');\r\n" +
           TableSection("d", 3),
       "a,b"},
      {"a view after the tables",
       TableSection("a", 3) + TableSection("b", 3) +
           "CREATE VIEW v AS SELECT 'FORBIDDEN' AS x;\r\nCREATE TABLE after_tables (x INT);\r\n",
       "a,b"},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      // Tables from the previous case and thread count are removed first.
      for (const char* t : {"a", "b", "c", "d", "after_tables"}) {
        db_.Exec(std::string("DROP TABLE IF EXISTS ") + t);
      }
      db_.Exec("DROP VIEW IF EXISTS v");
      db::ScriptOptions options;
      options.threads = threads;
      options.rewrite_statement = TagRewriter();
      dir_.Write("s.bak", Compress(Script(c.body)));
      try {
        db::RunScriptFile(conn_, dir_.File("s.bak"), options);
        ADD_FAILURE() << c.name << ", " << threads << ": no failure";
      } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "refused: FORBIDDEN") << c.name << ", " << threads;
      }
      EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(table_name ORDER BY table_name) FROM "
                           "information_schema.tables WHERE table_schema = '" +
                           db_.name() + "' AND table_name IN ('a','b','c','d','v','after_tables')"),
                c.tables)
          << c.name << ", " << threads;
      // Three rows each in a and b: both tables before the refusal finished.
      EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a") + db_.Count("SELECT COUNT(*) FROM b"), 6)
          << c.name << ", " << threads << ": the tables before the refusal are whole";
    }
  }
}

// Raised by the stop check of the tests below.
class Stopped : public Exception {
 public:
  using Exception::Exception;
};

TEST_F(ParallelScriptTest, AStopAskedOnTheCallersThreadStopsEveryConnection) {
  // Two tables that would take five seconds each.
  const std::string script = Script(TableSection("a", 100, "SLEEP(0.05)") +
                                    TableSection("b", 100, "SLEEP(0.05)") +
                                    "CREATE TABLE after_tables (x INT);\r\n");
  dir_.Write("s.bak", Compress(script));
  db::ScriptOptions options;
  options.threads = 2;
  // check_stop must be called only on this thread; any other call sets other_thread.
  const auto caller = std::this_thread::get_id();
  bool other_thread = false;
  const auto start = std::chrono::steady_clock::now();
  options.check_stop = [&] {
    if (std::this_thread::get_id() != caller) other_thread = true;
    // The stop fires after 800 ms, while each table still needs about 5 s.
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(800)) {
      throw Stopped("stopped on request");
    }
  };
  EXPECT_THROW(db::RunScriptFile(conn_, dir_.File("s.bak"), options), Stopped);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A limit of 3 s, well below the 5 s each table needs, shows the stop reached both loading
  // connections.
  EXPECT_LT(seconds, 3.0) << "the stop came while both tables were loading";
  EXPECT_FALSE(other_thread) << "the stop check runs on the caller's thread only";
  EXPECT_LT(db_.Count("SELECT COUNT(*) FROM a"), 100);
  EXPECT_LT(db_.Count("SELECT COUNT(*) FROM b"), 100);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                      db_.name() + "' AND table_name = 'after_tables'"),
            0);
}

TEST_F(ParallelScriptTest, AConnectionKilledWhileItLoadsATableFailsTheRunAndStopsTheOthers) {
  const std::string script = Script(TableSection("a", 100, "SLEEP(0.05)") +
                                    TableSection("b", 100, "SLEEP(0.05)") +
                                    "CREATE TABLE after_tables (x INT);\r\n");
  dir_.Write("s.bak", Compress(script));
  // The killer waits until a connection loads this test's `a` (other tests load tables of that
  // name on the same server), then kills it.
  std::atomic<bool> killed{false};
  // The killer polls from its own connection, so it does not depend on any connection the runner
  // holds.
  std::thread killer([&] {
    Connection watcher(db_.settings());
    watcher.Open();
    // Up to 200 polls 50 ms apart give about 10 s to catch the load of a.
    for (int i = 0; i < 200 && !killed; ++i) {
      // :p0 is bound to this test's database name, so only its own INSERTs into a match.
      auto q = watcher.OpenQuery(
          "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = :p0 AND "
          "INFO LIKE 'INSERT INTO `a`%'",
          {db_.name()});
      if (!q->Eof()) {
        // RawAt(0) is the process ID as text, converted to a number for the kill.
        db_.KillConnection(std::stoul(q->RawAt(0)));
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  db::ScriptOptions options;
  options.threads = 2;
  const auto start = std::chrono::steady_clock::now();
  try {
    db::RunScriptFile(conn_, dir_.File("s.bak"), options);
    ADD_FAILURE() << "the run went on without the killed connection";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.table(), "a");
    EXPECT_EQ(e.excerpt().substr(0, 16), "INSERT INTO `a` ");
    EXPECT_GT(e.line(), 0u);
    // The killed connection's error must be classed as a lost link, not a statement failure.
    EXPECT_EQ(e.kind(), db::ErrorKind::kLostLink) << e.code() << " " << e.message();
  }
  // The join comes before ASSERT_TRUE, because an ASSERT failure returns from the test, and
  // destroying a still-joinable std::thread calls std::terminate.
  killer.join();
  ASSERT_TRUE(killed);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Table b alone needs 5 s, so finishing under 4.5 s shows its connection stopped early.
  EXPECT_LT(seconds, 4.5) << "the other connection stopped before its table was done";
  EXPECT_LT(db_.Count("SELECT COUNT(*) FROM b"), 100);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                      db_.name() + "' AND table_name = 'after_tables'"),
            0);
}

TEST_F(ParallelScriptTest, ADamagedStreamFailsAfterTheStatementsBeforeTheFaultHaveRun) {
  std::string body = TableSection("a", 300) + TableSection("b", 300);
  // 20000 INSERTs into b2 follow b's section outside any section, which makes the stream long
  // enough to damage far from a and b.
  for (int i = 0; i < 20000; ++i) body += "INSERT INTO b2 VALUES (" + std::to_string(i) + ",0,'x');\r\n";
  // b2's section has no rows, only DROP and CREATE. It comes first so that b2 exists before the
  // loose INSERTs run.
  const std::string packed = Compress(Script(TableSection("b2", 0) + body));
  dir_.Write("s.bak", packed.substr(0, packed.size() - 10));
  db::ScriptOptions options;
  options.threads = 2;
  try {
    db::RunScriptFile(conn_, dir_.File("s.bak"), options);
    ADD_FAILURE() << "a truncated stream ran without error";
  } catch (const IoError& e) {
    EXPECT_NE(e.message().find("truncated"), std::string::npos) << e.message();
  }
  // a and b are whole: every statement before the damage ran, on whichever connection loaded it.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a"), 300);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM b"), 300);
  EXPECT_GT(db_.Count("SELECT COUNT(*) FROM b2"), 10000);
}

}  // namespace
}  // namespace ab
