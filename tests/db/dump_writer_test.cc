// The dump writer against the real server: the script's shape, the escaping, the snapshot, and
// restores that give back identical tables, through the standard mariadb client and through
// RunScriptFile.

#include "platform/db/dump_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/script_runner.h"
#include "platform/hex.h"
#include "platform/text.h"
#include "support/dump_fixture.h"
#include "support/temp_dir.h"
#include "support/sinks.h"
#include "support/test_database.h"

namespace ab {
namespace {

using db::Connection;
using db::DbError;
using db::Value;
using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;
using testing::TestDatabase;

// Runs the dump into an in-memory sink and returns the script text, with no progress callback and
// default options unless given.
std::string Dump(Connection& c, const db::DumpProgressFn& progress = {},
                 const db::DumpOptions& options = {}) {
  testing::StringSink sink;
  db::DumpDatabase(c, sink, progress, options);
  return sink.data;
}

// The statements of a script, as RunScriptFile would send them.
std::vector<std::string> Statements(const std::string& script) {
  // Finish after the single Feed releases a last statement that has no delimiter; Next then yields
  // statements until none remain.
  db::StatementSplitter splitter(true);
  splitter.Feed(script);
  splitter.Finish();
  std::vector<std::string> out;
  while (auto s = splitter.Next()) out.push_back(s->text);
  return out;
}

// Puts a '\r' before every '\n', turning the server's SHOW CREATE texts into the CR LF form the
// script writes them in; a text already holding "\r\n" would gain a second '\r'.
std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string ClientCommand() {
  db::ConnectionSettings s = testing::ServerSettings();
  // --no-defaults keeps option files from changing the client's server or character set; the
  // password follows -p with no blank, as the client reads it.
  return "mariadb --no-defaults --protocol=tcp -h " + ShellQuote(s.server) + " -P " +
         std::to_string(s.port) + " -u " + ShellQuote(s.user) + " -p" + ShellQuote(s.password);
}

// Compares AppendEscaped with the connection's own escaping, first for a list of awkward texts,
// then for all 65536 byte pairs.
TEST(EscapeTest, EveryGbkPairIsEscapedAsTheClientLibraryDoes) {
  TestDatabase db(false);
  Connection& c = db.admin();
  std::vector<std::string> texts = {
      "it's",
      "back\\slash",
      "\"quoted\"",
      std::string("nul\0byte", 8),
      "cr\rlf\n",
      "ctrl-z\x1A",
      "\xD5\x5C",
      "\xB1\x7C",
      "\xD5\x5C'",
      "\x81",
      "\x81'",
      "x\x81\\",
      "\xFF\\",
      "\x80'",
      "\xFE\x40\xFE\xFE\x81\x7F\\",
  };
  // Every pair is followed by a quote, so any difference in where the two escapers see character
  // boundaries shows up in how that quote is escaped.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b), '\''});
    }
  }
  for (const auto& t : texts) {
    std::string ours;
    db::AppendEscaped(ours, t, "gbk");
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(ours, c.Escape(t)) << "bytes " << ::testing::PrintToString(t);
  }
}

TEST(QuoteNameTest, BackquotesAreDoubledButAGbkTrailByteIsNoBackquote) {
  EXPECT_EQ(db::QuoteName("t"), "`t`");
  EXPECT_EQ(db::QuoteName("a`b"), "`a``b`");
  EXPECT_EQ(db::QuoteName("\x81\x60"), "`\x81\x60`") << "0x60 is the trail byte of a character";
  // Under utf8mb4 the same 0x60 is a backquote of its own and is doubled.
  EXPECT_EQ(db::QuoteName("\x81\x60", "utf8mb4"), "`\x81\x60\x60`");
}

// The check is true only when a statement would reach the server unchanged through any client with
// the given delimiter; each false case names what a client would alter or split.
TEST(ClientReadsAsOneStatementTest, OnlyTextsThatEveryClientPassesOnUnchangedAreSafe) {
  struct Case {
    std::string statement, delimiter;
    bool safe;
    const char* why;
  } cases[] = {
      {"SELECT 1", ";", true, "plain"},
      {"SELECT 'a;b', \"c;d\", `e;f`", ";", true, "delimiters inside quotes"},
      {"SELECT 'it''s', 'back\\\\slash', 'quote\\''", ";", true, "escapes read alike"},
      {"SELECT '\xD5\x5C'", ";", false, "a 0x5C trail byte escapes the closing quote"},
      {"SELECT '\xD5\x5C" "abc'", ";", true, "... which is harmless before a plain letter"},
      {"SELECT '\xD5\x5C\\\\'", ";", false, "... but not before an escaped backslash"},
      {"SELECT `\x81\x60`", ";", false, "a 0x60 trail byte ends a name early"},
      {"SELECT '\x81\x60'", ";", true, "... which does not matter inside a quoted text"},
      {"SELECT '\xB1\x7C'", ";", true, "0x7C is nothing to a splitter"},
      {"SELECT '\xE4\xBC\x9A'", ";", true, "UTF-8 read as GBK pairs nothing with the quote"},
      {"SELECT `\xE4\xBC\x9A`", ";", false, "... but its last byte takes the backquote as GBK"},
      {"BEGIN SELECT 1; SELECT 2; END", ";", false, "a body holds the delimiter"},
      {"BEGIN SELECT 1; SELECT 2; END", ";;", true, "... and not the other one"},
      {"BEGIN SELECT 1;; END", ";;", false, "... unless it does"},
      {"BEGIN SELECT 1; END;", ";;", false, "a ; at the end joins the delimiter"},
      {"SELECT 1 -- c\nFROM t", ";", false, "the client drops -- comments"},
      {"SELECT 1--1", ";", true, "-- before a digit is an operator"},
      {"SELECT 1 # c\nFROM t", ";", false, "the client drops # comments"},
      {"SELECT /* c */ 1", ";", false, "the client drops /* */ comments"},
      {"SELECT /*!40101 1 */", ";", true, "versioned comments stay"},
      {"SET @delimiter = 1", ";", false,
       "some client versions take the word delimiter as a command anywhere"},
      {"SELECT 'delimiter ;'", ";", true, "... not inside quotes"},
      {"SELECT 1 \\G", ";", false, "a backslash outside quotes is a client command"},
      {"SELECT `a\\b`", ";", true, "... not inside backquotes"},
      {std::string("SELECT 'a\0b'", 13), ";", false, "a NUL byte ends the client's line"},
      {"SELECT 'open", ";", false, "an open quote"},
      {"SELECT 1 ", ";", false, "the client drops trailing blanks"},
      {" SELECT 1", ";", false, "... and leading ones"},
      {"SELECT x\xD5", ";", false, "... and a last byte that is no ASCII character"},
      {"SELECT 'a\nb'", ";", true, "line breaks inside quotes come back from CR LF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::ClientReadsAsOneStatement(c.statement, c.delimiter), c.safe)
        << c.why << ": " << ::testing::PrintToString(c.statement);
  }
}

class DumpWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.SetSettings(db_.settings());
    conn_.Open();
  }

  TestDatabase db_{false};
  Connection conn_;
};

TEST_F(DumpWriterTest, TheScriptHasTheStatementsInTheirOrder) {
  db_.Exec("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20)) DEFAULT CHARSET=gbk");
  db_.Exec("CREATE TABLE empty (id INT) DEFAULT CHARSET=gbk");
  db_.Exec("INSERT INTO t VALUES (1, 'a'), (2, NULL)");
  db_.Exec("CREATE VIEW v AS SELECT name FROM t");
  // The expected CREATE texts are taken from the server itself, so the test does not depend on how
  // it formats them.
  std::string create_t = db_.admin().OpenQuery("SHOW CREATE TABLE t")->RawAt(1);
  std::string create_empty = db_.admin().OpenQuery("SHOW CREATE TABLE empty")->RawAt(1);
  std::string create_v = db_.admin().OpenQuery("SHOW CREATE VIEW v")->RawAt(1);
  std::string create_database =
      db_.admin().OpenQuery("SHOW CREATE DATABASE `" + db_.name() + "`")->RawAt(1);
  // The dump's SET NAMES gbk is expected below, so the test database must be GBK to begin with.
  ASSERT_NE(create_database.find("DEFAULT CHARACTER SET gbk"), std::string::npos)
      << create_database;
  const std::string q = "`" + db_.name() + "`";

  std::string script = Dump(conn_);

  EXPECT_EQ(script.rfind("-- ", 0), 0u) << "header comments first";
  // Statements yields no "-- " comment lines; the database is dropped while mysql is selected,
  // tables come in name order, an empty table gets no LOCK or INSERT, and views follow the tables.
  std::vector<std::string> expected = {
      "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
      "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */",
      "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */",
      "/*!40101 SET NAMES gbk */",
      "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */",
      "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */",
      "/*!40103 SET TIME_ZONE='+00:00' */",
      "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */",
      "USE mysql",
      "DROP DATABASE IF EXISTS " + q,
      create_database,
      "USE " + q,
      "DROP TABLE IF EXISTS `empty`",
      CrLf(create_empty),
      "DROP TABLE IF EXISTS `t`",
      CrLf(create_t),
      "LOCK TABLES `t` WRITE",
      "INSERT INTO `t` VALUES (1,'a'),(2,NULL)",
      "UNLOCK TABLES",
      "DROP VIEW IF EXISTS `v`",
      CrLf(create_v),
      "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */",
      "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */",
      "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */",
      "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */",
      "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */",
      "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */",
  };
  EXPECT_EQ(Statements(script), expected) << script;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\n') {
      ASSERT_TRUE(i > 0 && script[i - 1] == '\r') << "bare LF at byte " << i;
    }
  }
  EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
  EXPECT_NE(script.find("\r\n/*!40101 SET NAMES gbk */;\r\n"), std::string::npos)
      << "each setting is a line of its own";
}

TEST_F(DumpWriterTest, ProgressNamesEveryTableThenEveryViewWithItsNumber) {
  db_.Exec("CREATE TABLE b (id INT)");
  db_.Exec("CREATE TABLE a (id INT)");
  db_.Exec("CREATE VIEW v2 AS SELECT id FROM a");
  db_.Exec("CREATE VIEW v1 AS SELECT id FROM v2");
  std::vector<std::string> seen;
  Dump(conn_, [&](const std::string& name, int number, int count) {
    seen.push_back(name + " " + std::to_string(number) + "/" + std::to_string(count));
  });
  // Tables come in name order, then views in dependency order: v1 selects from v2, so v2 is dumped
  // first though it sorts later; numbers count from 0 against the total of 4.
  EXPECT_EQ(seen, (std::vector<std::string>{"a 0/4", "b 1/4", "v2 2/4", "v1 3/4"}))
      << "a view comes after the view it selects from";
}

TEST_F(DumpWriterTest, TriggersFollowTheirRowsRoutinesPrecedeTheViewsAndEventsComeLast) {
  // Created in the dump's own sql_mode and time zone, so that no setting surrounds them.
  db_.Exec("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO', time_zone = '+00:00'");
  db_.Exec("CREATE TABLE t (id INT)");
  db_.Exec("INSERT INTO t VALUES (1)");
  db_.Exec("CREATE TRIGGER t_bi BEFORE INSERT ON t FOR EACH ROW SET NEW.id = NEW.id + 1");
  db_.Exec("CREATE FUNCTION f() RETURNS INT DETERMINISTIC RETURN 7");
  db_.Exec("CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END");
  db_.Exec("CREATE VIEW v AS SELECT f() AS x");
  db_.Exec("CREATE EVENT e ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01' DISABLE DO DELETE FROM t");
  auto show = [&](const std::string& what, int column) {
    return CrLf(db_.admin().OpenQuery("SHOW CREATE " + what)->RawAt(column));
  };
  // The create text is in column 2 of SHOW CREATE TRIGGER, FUNCTION and PROCEDURE, in column 1 for
  // a VIEW and in column 3 for an EVENT.
  const std::string trigger = show("TRIGGER t_bi", 2), function = show("FUNCTION f", 2),
                    procedure = show("PROCEDURE p", 2), view = show("VIEW v", 1),
                    event = show("EVENT e", 3);
  std::vector<std::string> progress;
  std::string script = Dump(conn_, [&](const std::string& name, int number, int count) {
    progress.push_back(name + " " + std::to_string(number) + "/" + std::to_string(count));
  });

  std::vector<std::string> statements = Statements(script);
  auto from = std::find(statements.begin(), statements.end(), "DROP TABLE IF EXISTS `t`");
  ASSERT_NE(from, statements.end()) << script;
  // From just after the table's DROP up to the six restoring SETs at the end, leaving only the
  // database's objects.
  std::vector<std::string> objects(from + 1, statements.end() - 6);
  EXPECT_EQ(objects, (std::vector<std::string>{
                         CrLf(db_.admin().OpenQuery("SHOW CREATE TABLE t")->RawAt(1)),
                         "LOCK TABLES `t` WRITE", "INSERT INTO `t` VALUES (1)", "UNLOCK TABLES",
                         trigger, function, procedure, "DROP VIEW IF EXISTS `v`", view, event}))
      << script;
  // Only the procedure's body holds ';', so only it is wrapped in DELIMITER ;; lines; the function
  // and the trigger are written as plain statements.
  EXPECT_NE(script.find("\r\nDELIMITER ;;\r\n" + procedure + ";;\r\nDELIMITER ;\r\n"),
            std::string::npos)
      << "a body holding ; goes between DELIMITER lines:\n" << script;
  // The trigger gets no progress step of its own: five steps for table, function, procedure, view
  // and event.
  EXPECT_EQ(progress, (std::vector<std::string>{"t 0/5", "f 1/5", "p 2/5", "v 3/5", "e 4/5"}));
}

// The INSERT text of a statement as the script sends it: itself, or what EXECUTE IMMEDIATE X'…'
// runs.
std::string InsertText(const std::string& statement) {
  // Hexadecimal statements are decoded so that their INSERT text can be checked; a text that fails
  // to decode becomes empty and is not counted as an INSERT.
  const std::string hex = "EXECUTE IMMEDIATE X'";
  if (statement.rfind(hex, 0) != 0) return statement;
  // Drops the prefix and the closing quote before decoding.
  return DecodeHex(statement.substr(hex.size(), statement.size() - hex.size() - 1)).value_or("");
}

// Each case dumps with a 4096-byte limit, checks the size of every INSERT, then restores the
// script and compares count and CRC sum with the original.
TEST_F(DumpWriterTest, InsertsStayBelowTheStatementLimitAndKeepEveryRow) {
  const struct {
    std::string table;
    const char* why;
  } cases[] = {
      {"t", "a name every client reads: plain INSERTs"},
      {gbk("会员") + "\x81\x60", "a name ending in a trail byte 0x60: INSERTs sent as hexadecimal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string qt = "`" + c.table + "`";
    db_.Exec("DROP TABLE IF EXISTS " + qt);
    db_.Exec("CREATE TABLE " + qt + " (id INT PRIMARY KEY, txt MEDIUMTEXT) DEFAULT CHARSET=gbk");
    // Short rows, and a few longer than the limit and than the pieces a long INSERT is written in.
    db_.Exec("INSERT INTO " + qt + " SELECT seq, REPEAT('x', seq % 97) FROM seq_1_to_3000");
    // These rows hold 70000, 140000 and 210000 bytes, each far longer than 4096.
    db_.Exec("INSERT INTO " + qt + " SELECT 3000 + seq, REPEAT('y', 70000 * seq) FROM seq_1_to_3");
    const auto count = [&] { return db_.Count("SELECT COUNT(*) FROM " + qt); };
    // A sum of CRC32 over id and text checks the contents, not just the number of rows.
    const auto crc_sum = [&] { return db_.Count("SELECT SUM(CRC32(CONCAT(id, txt))) FROM " + qt); };
    const int64_t rows = count();
    const int64_t sum = crc_sum();
    ASSERT_EQ(rows, 3003);

    db::DumpOptions options;
    options.max_statement_bytes = 4096;
    std::string script = Dump(conn_, {}, options);
    size_t inserts = 0;
    for (const auto& statement : Statements(script)) {
      std::string insert = InsertText(statement);
      if (insert.rfind("INSERT INTO", 0) != 0) continue;
      ++inserts;
      // "),(" separates rows, so a statement without it holds one row.
      if (insert.find("),(") != std::string::npos) {
        // The +1 counts the ';' that ends the statement in the script; for a hexadecimal statement
        // the encoded length is what is measured.
        EXPECT_LE(statement.size() + 1, 4096u) << "an INSERT of several rows stays below the limit";
      } else {
        // A single row may exceed the limit: the longest is 210000 bytes of text plus at most 100
        // of statement around it.
        EXPECT_LE(insert.size(), 70000u * 3 + 100) << "a longer INSERT holds one row";
      }
    }
    // More than ten INSERTs shows that the rows were split over many statements.
    EXPECT_GT(inserts, 10u);

    db_.Exec("DELETE FROM " + qt);
    TempDir dir;
    dir.Write("s.sql", script);
    db::RunScriptFile(conn_, dir.File("s.sql"));
    // The script drops and recreates the database, so the test's own session selects it again
    // before counting.
    db_.Exec("USE `" + db_.name() + "`");
    EXPECT_EQ(count(), rows);
    EXPECT_EQ(crc_sum(), sum);
    db_.Exec("DROP TABLE " + qt);
  }
}

TEST_F(DumpWriterTest, TheDumpIsOnePointInTimeWhileAnotherSessionWrites) {
  db_.Exec("CREATE TABLE a (id INT) ENGINE=InnoDB");
  db_.Exec("CREATE TABLE b (id INT) ENGINE=InnoDB");
  db_.Exec("INSERT INTO a VALUES (1)");
  db_.Exec("INSERT INTO b VALUES (1)");
  // While the first table is dumped, another session commits a second row into b; the dump must
  // still show b as it was when the dump began.
  std::string script = Dump(conn_, [&](const std::string& name, int, int) {
    if (name == "a") db_.Exec("INSERT INTO b VALUES (2)");
  });
  // The ';' right after "(1)" shows that no "(2)" row followed in the same INSERT.
  EXPECT_NE(script.find("INSERT INTO `b` VALUES (1);"), std::string::npos) << script;
  EXPECT_FALSE(conn_.InTransaction()) << "the dump's own snapshot is ended";
  // The new dump holds "(1),(2)", so the single-row form is gone.
  EXPECT_EQ(Dump(conn_).find("INSERT INTO `b` VALUES (1);"), std::string::npos)
      << "a later dump sees the new row";
}

TEST_F(DumpWriterTest, InsideACallersTransactionTheDumpReadsItAndLeavesItOpen) {
  db_.Exec("CREATE TABLE a (id INT) ENGINE=InnoDB");
  conn_.StartTransaction();
  conn_.Execute("INSERT INTO a VALUES (7)");
  std::string script = Dump(conn_);
  // The caller's uncommitted row is visible because the dump reads inside the same transaction.
  EXPECT_NE(script.find("INSERT INTO `a` VALUES (7);"), std::string::npos);
  EXPECT_TRUE(conn_.InTransaction());
  conn_.Rollback();
  // After the rollback the row is gone, so the dump committed nothing.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM a"), 0);
}

TEST_F(DumpWriterTest, TheSessionSettingsAreGivenBack) {
  db_.Exec("CREATE TABLE a (id INT)");
  // Non-default settings: even under ANSI_QUOTES the dump must quote names with backquotes.
  conn_.Execute("SET SESSION time_zone='+05:00', sql_mode='ANSI_QUOTES,NO_ZERO_DATE'");
  std::string script = Dump(conn_);
  EXPECT_NE(script.find("CREATE TABLE `a`"), std::string::npos) << "names in backquotes";
  auto q = conn_.OpenQuery(
      "SELECT @@SESSION.time_zone, @@SESSION.sql_mode, @@SESSION.character_set_results");
  EXPECT_EQ(q->RawAt(0), "+05:00");
  EXPECT_EQ(q->RawAt(1), "ANSI_QUOTES,NO_ZERO_DATE");
  EXPECT_EQ(q->RawAt(2), "gbk") << "the rows were read as bytes, the results are text again";
}

TEST_F(DumpWriterTest, AConnectionWithoutDatabaseIsRefused) {
  db::ConnectionSettings s = testing::ServerSettings();
  Connection c(s);
  c.Open();
  try {
    Dump(c);
    FAIL() << "dumped without a database";
  } catch (const DbError& e) {
    EXPECT_EQ(e.message(), "No database selected");
  }
}

TEST_F(DumpWriterTest, ARoutineTheUserCannotReadFailsTheDumpInsteadOfBeingLeftOut) {
  db_.Exec("CREATE PROCEDURE p() SELECT 1");
  // The user is named after the test database, so each test database gets its own user.
  const std::string user = "'" + db_.name() + "'@'%'";
  db_.Exec("CREATE USER " + user + " IDENTIFIED BY 'pw'");
  // Drops the user when the scope ends, also when a failed assertion or an exception leaves the
  // test early.
  struct DropUser {
    TestDatabase& db;
    std::string user;
    ~DropUser() { db.Exec("DROP USER IF EXISTS " + user); }
  } drop{db_, user};
  // Full rights on the database's objects, yet the dump must still fail on the procedure and name
  // it.
  db_.Exec("GRANT ALL ON `" + db_.name() + "`.* TO " + user);
  db::ConnectionSettings s = db_.settings();
  s.user = db_.name();
  s.password = "pw";
  Connection c(s);
  c.Open();
  try {
    Dump(c);
    FAIL() << "a backup without the procedure was made";
  } catch (const DbError& e) {
    EXPECT_NE(e.message().find("PROCEDURE `p`"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("privilege"), std::string::npos) << e.message();
  }
}

TEST_F(DumpWriterTest, AKilledConnectionFailsTheDump) {
  db_.Exec("CREATE TABLE a (id INT)");
  db_.Exec("CREATE TABLE b (id INT)");
  db_.Exec("INSERT INTO b VALUES (1)");
  try {
    Dump(conn_, [&](const std::string& name, int, int) {
      // The dump's own connection is killed from another session when progress reaches table b.
      if (name == "b") db_.Exec("KILL CONNECTION " + std::to_string(conn_.ServerThreadId()));
    });
    FAIL() << "the dump went on over a killed connection";
  } catch (const DbError& e) {
    // The error must report a lost connection.
    EXPECT_TRUE(e.lost_link()) << e.message();
  }
}

// ---------------------------------------------------------------------------------------------
// Restores give back the same database.

enum class Restorer {
  kClientUtf8,  // the plain mariadb client on a UTF-8 terminal: utf8mb3
  kClientC,     // ... under the C locale: latin1
  kClientGbk,   // ... told --default-character-set=gbk
  // RunScriptFile on the plain script file.
  kRunScriptPlain,
  kRunScriptCompressed,
  kRunScriptParallel,  // the tables on two connections at once, the rest in order
};

// Gives each parameter a readable name in the instantiated test names.
std::string RestorerName(const ::testing::TestParamInfo<Restorer>& info) {
  switch (info.param) {
    case Restorer::kClientUtf8:
      return "MariadbClientUtf8Locale";
    case Restorer::kClientC:
      return "MariadbClientCLocale";
    case Restorer::kClientGbk:
      return "MariadbClientGbk";
    case Restorer::kRunScriptPlain:
      return "RunScriptPlain";
    case Restorer::kRunScriptCompressed:
      return "RunScriptCompressed";
    case Restorer::kRunScriptParallel:
      return "RunScriptParallel";
  }
  // Reached only for a value outside the enum.
  return "?";
}

class RestoreTest : public ::testing::TestWithParam<Restorer> {
 protected:
  void SetUp() override {
    testing::CreateEveryKindFixture(db_);
    conn_.SetSettings(db_.settings());
    conn_.Open();
  }

  // Restores `script` with the restorer under test; the script recreates the database.
  void Restore(const std::string& script) {
    TempDir dir;
    std::string client;
    // Client restorers fall out of the switch to write the file and pipe it to the client;
    // RunScriptFile restorers return inside it.
    switch (GetParam()) {
      case Restorer::kClientUtf8:
        client = "LC_ALL=C.UTF-8 " + ClientCommand();
        break;
      case Restorer::kClientC:
        client = "LC_ALL=C " + ClientCommand();
        break;
      case Restorer::kClientGbk:
        client = ClientCommand() + " --default-character-set=gbk";
        break;
      case Restorer::kRunScriptPlain:
        dir.Write("dump.sql", script);
        db::RunScriptFile(conn_, dir.File("dump.sql"));
        return;
      case Restorer::kRunScriptCompressed:
      case Restorer::kRunScriptParallel: {
        // compressBound gives room for the worst case; after compress2 at level 9 the buffer is
        // cut to the packed size before it is written.
        uLongf size = compressBound(script.size());
        std::string packed(size, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                            reinterpret_cast<const Bytef*>(script.data()), script.size(), 9),
                  Z_OK);
        packed.resize(size);
        dir.Write("dump.bak", packed);
        db::ScriptOptions options;
        options.threads = GetParam() == Restorer::kRunScriptParallel ? 2 : 1;
        db::RunScriptFile(conn_, dir.File("dump.bak"), options);
        return;
      }
    }
    dir.Write("dump.sql", script);
    // The client reads the script from standard input; a nonzero exit fails the test with its
    // error output.
    CommandResult r = RunCommand(client + " < " + ShellQuote(dir.File("dump.sql")));
    ASSERT_EQ(r.status, 0) << r.err;
  }

  TestDatabase db_{true};
  Connection conn_;
};

TEST_P(RestoreTest, ARestoredDatabaseHasEverythingTheOriginalHad) {
  const testing::Snapshot before = testing::TakeSnapshot(db_.name());
  std::string view_before = db_.Scalar("SELECT GROUP_CONCAT(id, HEX(name), price) FROM CardNames");
  // The fixture must give at least 50 snapshot entries for the comparison to mean something.
  ASSERT_GE(before.size(), 50u);

  std::string script = Dump(conn_);
  // The whole database is dropped, so the restore must recreate it from the script alone.
  db_.Exec("DROP DATABASE `" + db_.name() + "`");
  ASSERT_NO_FATAL_FAILURE(Restore(script));
  db_.Exec("USE `" + db_.name() + "`");

  // An empty Differences string means the two snapshots match.
  EXPECT_EQ(testing::Differences(before, testing::TakeSnapshot(db_.name())), "");
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(id, HEX(name), price) FROM CardNames"), view_before);
  // HEX keeps the comparison on bytes, whatever the connection's character set is.
  EXPECT_EQ(db_.Scalar("SELECT HEX(name) FROM CardType WHERE id = 0"), "7A65726F206964")
      << "an id of 0 stays 0";
  EXPECT_EQ(db_.Scalar("SELECT ts FROM Odd WHERE id = 2"), "1970-01-01 08:00:01")
      << "TIMESTAMP values keep their instant";
  EXPECT_EQ(db_.Scalar("SELECT CONCAT_WS(',', HEX(u8), HEX(l1), HEX(hidden), hidden_n) FROM Intl "
                       "WHERE id = 1"),
            "F09F988020ED959CEAB5ADEC96B420C39F20E8AAA0,DF20E920FF,D55C,5")
      << "4-byte characters, latin1 letters and INVISIBLE columns come back as they were";
  // A byte-for-byte identical script shows that nothing was lost or reordered by the round trip.
  EXPECT_EQ(Dump(conn_), script) << "a dump of the restored database is the same script";
}

// Every restorer runs the same test.
INSTANTIATE_TEST_SUITE_P(Restorers, RestoreTest,
                         ::testing::Values(Restorer::kClientUtf8, Restorer::kClientC,
                                           Restorer::kClientGbk, Restorer::kRunScriptPlain,
                                           Restorer::kRunScriptCompressed,
                                           Restorer::kRunScriptParallel),
                         RestorerName);

}  // namespace
}  // namespace ab
