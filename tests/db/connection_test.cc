// The database-access layer against the real server: parameters, field access, found rows, and
// the lost-link policy with connections killed from a second session and a server restarted.

#include "platform/db/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "blocked_statement.h"
#include "platform/datetime.h"
#include "platform/db/sql_text.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace ab {
namespace {

using db::Connection;
using db::DbError;
using db::Params;
using db::RetryMode;
using db::Value;
using testing::BlockedStatement;
using testing::TestDatabase;

TEST(SqlTextTest, MarkersOutsideQuotesAndCommentsAreNumberedInOrder) {
  struct Case {
    const char* sql;
    size_t count;
  } cases[] = {
      {"SELECT * FROM t WHERE a=:p0 AND b = :Name", 2},
      {"SELECT ':p0', \":p1\", `:p2` FROM t", 0},
      {"SELECT 1 -- :p0\n, :p1 # :p2\n /* :p3 */", 1},
      {"SELECT 'it''s :p0', 'a\\':p1' , :p2", 1},
      {"SELECT DATE_FORMAT(x, '-%m-%d') BETWEEN :p1 AND :p2", 2},
      {"SELECT '11:00:00'", 0},
      {"SELECT a::int", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(db::CountParameters(c.sql), c.count) << c.sql;
  // The callback gets the marker's position, so :p1, standing first, receives #0.
  EXPECT_EQ(db::ReplaceParameters("a=:p1 and b=:p0", [](size_t i) { return "#" + std::to_string(i); }),
            "a=#0 and b=#1")
      << "the i-th marker takes the i-th value whatever its name";
}

// Codes the classifier must call a lost link, next to the kill-query code it must not, plus the
// duplicate-key and deadlock kinds.
TEST(ClassifyErrorTest, LostLinkCodes) {
  for (unsigned code : {2002u, 2003u, 2006u, 2013u, 2055u, 1053u, 1927u}) {
    EXPECT_EQ(db::ClassifyError(code), db::ErrorKind::kLostLink) << code;
  }
  EXPECT_EQ(db::ClassifyError(1317), db::ErrorKind::kOther) << "KILL QUERY is no lost link";
  EXPECT_EQ(db::ClassifyError(1062), db::ErrorKind::kDuplicateKey);
  EXPECT_EQ(db::ClassifyError(1213), db::ErrorKind::kDeadlock);
}

// Each test gets a GBK table on its own database and a second connection, conn_, beside db_'s.
// That lets db_ kill conn_'s session and see only committed rows.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(200), b BLOB, "
             "n INT, d DOUBLE, dt DATETIME, day DATE, flag TINYINT(1)) DEFAULT CHARSET=gbk");
    conn_.SetSettings(db_.settings());
    conn_.Open();
  }
  // The hook is static and some tests install one that captures locals by reference, so it is
  // cleared before those locals go out of scope.
  void TearDown() override { Connection::SetTransactionLostHook(nullptr); }

  // Kills `victim`'s server session from the test's own connection.
  void Kill(Connection& victim) {
    db_.Exec("KILL CONNECTION " + std::to_string(victim.ServerThreadId()));
  }

  TestDatabase db_{false};
  Connection conn_;
};

// Each text is sent as a parameter, and also as a blob with a NUL, a quote, a backslash and 0xFF
// appended. Reading both back and finding the row by equality checks the escaping round trip, and
// the final count shows the injection text dropped nothing.
TEST_F(ConnectionTest, HostileTextsAndBytesAreStoredAndReadBackUnchanged) {
  const std::string texts[] = {
      "it's",
      "back\\slash",
      "'; DROP TABLE t; --",
      "\xD5\x5C\xB1\x7C",  // GBK characters with 0x5C and 0x7C trail bytes
      "\xD5\x5C'",          // ... the 0x5C one right before a quote
      "\"double\" `back` :p0 ?",
      "line\r\nbreak\ttab",
      "",
  };
  for (const std::string& text : texts) {
    // The explicit length of 4 keeps the leading NUL, where a plain literal would end the string.
    std::string blob = text + std::string("\0\x27\x5C\xFF", 4);
    conn_.Execute("INSERT INTO t (txt, b) VALUES (:p0, :p1)", {text, Value::Blob(blob)});
    auto q = conn_.OpenQuery("SELECT txt, b FROM t WHERE id=:p0",
                             {static_cast<int64_t>(conn_.LastInsertId())});
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->AsString("txt"), text);
    EXPECT_EQ(q->AsBlob("b").value_or("<null>"), blob);
    EXPECT_EQ(conn_.OpenQuery("SELECT id FROM t WHERE txt=:p0", {text})->RowCount(), 1u) << text;
  }
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t"), static_cast<int64_t>(std::size(texts)))
      << "the table is still there";
}

// Each hostile value is used as both a blob and a text in the WHERE clause; a count of 0 means the
// quote stayed inside its literal. The blob is then stored and must read back byte for byte.
TEST_F(ConnectionTest, AGbkLeadByteCannotSwallowTheEscapeOfAQuote) {
  // 0xBF 0x27 is no GBK character; escaped wrongly, 0xBF would join the backslash and the quote
  // would end the literal, letting "OR 1=1" through.
  conn_.Execute("INSERT INTO t (txt) VALUES ('a'), ('b')");
  for (const char* hostile : {"\xBF' OR 1=1 -- ", "\xBF\\' OR 1=1 -- ", "\xBF"}) {
    auto q = conn_.OpenQuery("SELECT COUNT(*) AS c FROM t WHERE b = :p0 OR txt = :p1",
                             {Value::Blob(hostile), std::string(hostile)});
    EXPECT_EQ(q->AsInteger("c"), 0) << "injected: " << hostile;
    conn_.Execute("INSERT INTO t (b) VALUES (:p0)", {Value::Blob(hostile)});
    auto back = conn_.OpenQuery("SELECT b FROM t WHERE id=:p0",
                                {static_cast<int64_t>(conn_.LastInsertId())});
    EXPECT_EQ(back->AsBlob("b").value_or(""), hostile);
  }
}

// Row one holds NULL in every column read, row two empty or zero values. The As readers give the
// same zero or empty result for both, so only IsNull and the optional blob tell them apart.
TEST_F(ConnectionTest, NullReadsAsZeroEmptyOrZeroDateAndIsNullTellsThemApart) {
  conn_.Execute("INSERT INTO t (txt) VALUES (NULL)");
  conn_.Execute("INSERT INTO t (txt, b, n, d) VALUES ('', '', 0, 0)");
  auto q = conn_.OpenQuery("SELECT * FROM t ORDER BY id");
  EXPECT_TRUE(q->IsNull("txt"));
  EXPECT_EQ(q->AsString("txt"), "");
  EXPECT_EQ(q->AsInteger("n"), 0);
  EXPECT_EQ(q->AsFloat("d"), 0.0);
  EXPECT_EQ(q->AsDateTime("dt"), 0.0);
  EXPECT_FALSE(q->AsBoolean("flag"));
  EXPECT_FALSE(q->AsBlob("b").has_value()) << "a NULL blob gives no bytes";
  q->Next();
  EXPECT_FALSE(q->IsNull("txt"));
  EXPECT_EQ(q->AsBlob("b").value_or("<null>"), "") << "an empty blob gives empty bytes";
  q->Next();
  EXPECT_TRUE(q->Eof());
}

// Errors this side finds itself carry code 0 and a kind of their own, so that no caller can
// take them for a server's answer, or for success.
TEST_F(ConnectionTest, ErrorsTheClientSideFindsItselfHaveTheirOwnKind) {
  // Runs body and returns the kind of the DbError it throws, after checking that its code is 0. If
  // nothing is thrown, it records a failure and returns kOther.
  auto kind_of = [](const std::function<void()>& body) {
    try {
      body();
    } catch (const DbError& e) {
      EXPECT_EQ(e.code(), 0u) << e.message();
      return e.kind();
    }
    ADD_FAILURE() << "no error";
    return db::ErrorKind::kOther;
  };
  // Four failures found on the client side: an unknown field, a read from a result of the empty
  // table, a missing parameter, and a stream over DO, which returns no result set.
  EXPECT_EQ(kind_of([&] { conn_.OpenQuery("SELECT 1 AS one")->AsInteger("two"); }),
            db::ErrorKind::kClient);
  EXPECT_EQ(kind_of([&] { conn_.OpenQuery("SELECT 1 FROM t")->AsInteger("1"); }),
            db::ErrorKind::kClient);
  EXPECT_EQ(kind_of([&] { conn_.Execute("INSERT INTO t (n) VALUES (:p0)", {}); }),
            db::ErrorKind::kClient);
  EXPECT_EQ(kind_of([&] { conn_.OpenStream("DO 1"); }), db::ErrorKind::kClient);
}

// The lookup ignores letter case and matches an alias as well. An unknown name throws DbError.
TEST_F(ConnectionTest, FieldsAreFoundByNameInAnyLetterCase) {
  conn_.Execute("INSERT INTO t (n) VALUES (7)");
  auto q = conn_.OpenQuery("SELECT n AS Count, n FROM t");
  EXPECT_EQ(q->AsInteger("count"), 7);
  EXPECT_EQ(q->AsInteger("N"), 7);
  EXPECT_THROW(q->AsInteger("missing"), DbError);
}

// Dates are sent with Value::Date and read as text with slashes, no leading zero on month, day or
// hour, and padded minutes and seconds, as in 9:05:00. AsDateTime and StrToDateTime both give the
// original value back.
TEST_F(ConnectionTest, DatesReadAsTextInTheSystemFormatsAndBackAsDateTimes) {
  DateTime with_time = EncodeDate(2024, 3, 5) + EncodeTime(9, 5, 0);
  DateTime day = EncodeDate(2024, 12, 31);
  conn_.Execute("INSERT INTO t (dt, day) VALUES (:p0, :p1)",
                {Value::Date(with_time), Value::Date(day)});
  conn_.Execute("INSERT INTO t (dt, day) VALUES (:p0, :p1)",
                {Value::Date(day), Value::Date(day)});
  auto q = conn_.OpenQuery("SELECT dt, day FROM t ORDER BY id");
  EXPECT_EQ(q->AsString("dt"), "2024/3/5 9:05:00");
  EXPECT_EQ(q->AsString("day"), "2024/12/31");
  EXPECT_DOUBLE_EQ(q->AsDateTime("dt"), with_time);
  EXPECT_DOUBLE_EQ(StrToDateTime(q->AsString("dt")), with_time);
  q->Next();
  EXPECT_EQ(q->AsString("dt"), "2024/12/31") << "no time of day, no time text";
}

// Values at the edges of the double range and with many digits must read back exactly. An infinite
// value cannot be sent and throws.
TEST_F(ConnectionTest, NumbersKeepTheirValue) {
  const double values[] = {0.1, 16.65, 1.7976931348623157e308, -2.5e-300, 123456789.123456789};
  for (double v : values) {
    conn_.Execute("INSERT INTO t (d) VALUES (:p0)", {v});
    auto q = conn_.OpenQuery("SELECT d FROM t WHERE id=:p0",
                             {static_cast<int64_t>(conn_.LastInsertId())});
    EXPECT_EQ(q->AsFloat("d"), v);
  }
  EXPECT_THROW(conn_.Execute("INSERT INTO t (d) VALUES (:p0)", {1.0 / 0.0}), Exception);
}

// Execute returns the rows matched, not the rows changed: both n = 1 rows count although their
// value stays the same.
TEST_F(ConnectionTest, AffectedRowsCountMatchedRows) {
  conn_.Execute("INSERT INTO t (n) VALUES (1), (1), (2)");
  EXPECT_EQ(conn_.Execute("UPDATE t SET n = 1 WHERE n = 1"), 2u) << "unchanged rows count";
  EXPECT_EQ(conn_.Execute("UPDATE t SET n = 3 WHERE n = 9"), 0u);
}

// ExecuteRaw sends the text without looking for markers, so :p0 and :x inside literals stay plain
// text and the 0x5C trail byte is not taken for an escape. AffectedRows then reports the three-row
// insert.
TEST_F(ConnectionTest, RawStatementsAreSentAsTheyAre) {
  // A GBK character with a 0x5C trail byte before a quote, and a time with a colon, inside
  // literals: no parameter marker may be found in them.
  conn_.ExecuteRaw("INSERT INTO t (txt) VALUES ('\xD5\x5C'), ('12:30 :p0'), ('it''s :x')");
  EXPECT_EQ(conn_.AffectedRows(), 3u);
  auto q = conn_.OpenQuery("SELECT txt FROM t ORDER BY id");
  EXPECT_EQ(q->AsString("txt"), "\xD5\x5C");
  q->Next();
  EXPECT_EQ(q->AsString("txt"), "12:30 :p0");
  q->Next();
  EXPECT_EQ(q->AsString("txt"), "it's :x");
}

// Two markers and one value: the mismatch throws DbError before anything runs.
TEST_F(ConnectionTest, ParameterCountMustMatch) {
  EXPECT_THROW(conn_.Execute("UPDATE t SET n=:p0 WHERE id=:p1", {1}), DbError);
}

// Outside a transaction, a statement on a session the server killed reconnects and runs on the new
// session. That session must again use GBK as the client character set.
TEST_F(ConnectionTest, IdleConnectionKilledByTheServerIsReopenedWithItsCharacterSet) {
  unsigned long before = conn_.ServerThreadId();
  Kill(conn_);
  auto q = conn_.OpenQuery("SELECT @@character_set_client AS cs");
  EXPECT_EQ(q->AsString("cs"), "gbk");
  EXPECT_NE(conn_.ServerThreadId(), before) << "a new session serves the statement";
}

// Inside a transaction, the reconnect is refused. The statement throws a lost-link error, the
// lost-transaction hook runs once, and the first insert is gone. The connection leaves the
// transaction state, so the next statement reconnects.
TEST_F(ConnectionTest, IdleConnectionKilledInsideATransactionIsNotSilentlyReopened) {
  int lost = 0;
  Connection::SetTransactionLostHook([&](Connection&) { ++lost; });
  conn_.StartTransaction();
  conn_.Execute("INSERT INTO t (n) VALUES (1)");
  Kill(conn_);
  try {
    conn_.Execute("INSERT INTO t (n) VALUES (2)");
    FAIL() << "the second half of the transaction ran on a new session";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.lost_link()) << e.message();
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t"), 0) << "nothing of the transaction stays";
  EXPECT_FALSE(conn_.InTransaction());
  EXPECT_NO_THROW(conn_.Execute("INSERT INTO t (n) VALUES (3)")) << "the next use reopens";
}

// The handler runs once for a statement killed while blocked. It asks for a reconnect and a
// repeat, waits until the old session has left the server, then frees the lock so the repeated
// GET_LOCK returns 1 at once.
TEST_F(ConnectionTest, LostLinkDuringAStatementRunsItOnceMoreWhenTheHandlerAsks) {
  BlockedStatement block(db_, conn_);
  unsigned long id = conn_.ServerThreadId();
  int calls = 0;
  conn_.SetLostConnectionHandler([&](Connection& c, RetryMode& mode) {
    ++calls;
    EXPECT_EQ(&c, &conn_);
    mode = RetryMode::kReconnectAndExecuteAgain;
    block.WaitUntilGone(id);
    block.Release();  // the repeated statement gets the lock at once
  });
  // The killer polls for the victim's lock wait. It has to start before the query, because the
  // query does not return until its session is killed.
  std::thread killer([&] { block.KillWhenBlocked(id); });
  auto q = conn_.OpenQuery("SELECT GET_LOCK('" + block.lock() + "', 10) AS got");
  killer.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(q->AsInteger("got"), 1);
  // The repeat took the lock on conn_'s new session, and only that session can release it.
  conn_.Execute("SELECT RELEASE_LOCK('" + block.lock() + "')");
}

// With no handler installed, the lost link reaches the caller as a DbError marked lost_link.
TEST_F(ConnectionTest, LostLinkWithoutHandlerReachesTheCaller) {
  BlockedStatement block(db_, conn_);
  unsigned long id = conn_.ServerThreadId();
  std::thread killer([&] { block.KillWhenBlocked(id); });
  try {
    conn_.OpenQuery("SELECT GET_LOCK('" + block.lock() + "', 10)");
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.lost_link()) << e.code() << " " << e.message();
  }
  killer.join();
}

// A handler that always asks for a repeat is never called inside a transaction. The error reaches
// the caller, the hook runs once, and the earlier insert is gone.
TEST_F(ConnectionTest, LostLinkInsideATransactionIsNeverRepeated) {
  BlockedStatement block(db_, conn_);
  int calls = 0, lost = 0;
  Connection::SetTransactionLostHook([&](Connection&) { ++lost; });
  conn_.SetLostConnectionHandler([&](Connection&, RetryMode& mode) {
    ++calls;
    mode = RetryMode::kReconnectAndExecuteAgain;
  });
  conn_.StartTransaction();
  conn_.Execute("INSERT INTO t (n) VALUES (1)");
  unsigned long id = conn_.ServerThreadId();
  std::thread killer([&] { block.KillWhenBlocked(id); });
  EXPECT_THROW(conn_.OpenQuery("SELECT GET_LOCK('" + block.lock() + "', 10)"), DbError);
  killer.join();
  EXPECT_EQ(calls, 0) << "the handler must not be offered a repeat inside a transaction";
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t"), 0);
}

// 2000 rows of 190 characters crossed with themselves give 4,000,000 rows, far more than one
// buffer holds. Once rows have been fetched, the stream is not repeated after the kill, and other
// statements are refused while it is open.
TEST_F(ConnectionTest, StreamThatDeliveredRowsIsNotRepeated) {
  for (int i = 0; i < 2000; ++i) conn_.Execute("INSERT INTO t (txt) VALUES (REPEAT('x', 190))");
  int calls = 0;
  conn_.SetLostConnectionHandler([&](Connection&, RetryMode& mode) {
    ++calls;
    mode = RetryMode::kReconnectAndExecuteAgain;
  });
  unsigned long id = conn_.ServerThreadId();
  auto stream = conn_.OpenStream("SELECT a.txt FROM t a, t b");  // far more than one buffer
  ASSERT_TRUE(stream->Fetch());
  EXPECT_THROW(conn_.Execute("SELECT 1"), DbError) << "no statement while rows stream";
  // Killed from db_'s session while the stream is still open.
  db_.Exec("KILL CONNECTION " + std::to_string(id));
  EXPECT_THROW(
      {
        while (stream->Fetch()) {
        }
      },
      DbError);
  EXPECT_EQ(calls, 0);
  // Dropping the stream frees the connection, so the next statement reconnects.
  stream.reset();
  EXPECT_NO_THROW(conn_.Execute("SELECT 1")) << "the connection is usable again";
}

// Starts a private server with the sandbox script on a free port and then stops it. The handler
// closes the connection and starts the server again, so the query succeeds through exactly one
// handler call.
TEST(ServerRestartTest, HandlerThatRestartsTheServerGetsTheStatementRepeated) {
  testing::TempDir dir;
  std::string sandbox = std::string(AB_SOURCE_DIR) + "/scripts/mariadb-sandbox";
  std::string folder = dir.File("server");
  // Binding to port 0 lets the system pick a free port. The first line of the output is its
  // number.
  auto port_probe = testing::RunCommand(
      "python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
      "print(s.getsockname()[1])'");
  std::string port = port_probe.out.substr(0, port_probe.out.find('\n'));
  auto up = testing::RunCommand(sandbox + " up " + testing::ShellQuote(folder) + " " + port);
  ASSERT_EQ(up.status, 0) << up.err << up.out;

  db::ConnectionSettings s = testing::ServerSettings();
  s.port = static_cast<unsigned>(std::stoi(port));
  s.password = "907358";
  Connection conn(s);
  conn.Open();
  conn.Execute("SELECT 1");
  int calls = 0;
  conn.SetLostConnectionHandler([&](Connection& c, RetryMode& mode) {
    ++calls;
    // Closed before the restart, so the repeat opens a fresh session on the new server.
    c.Close();
    auto again = testing::RunCommand(sandbox + " up " + testing::ShellQuote(folder) + " " + port);
    EXPECT_EQ(again.status, 0) << again.err;
    mode = RetryMode::kReconnectAndExecuteAgain;
  });
  auto down = testing::RunCommand(sandbox + " down " + testing::ShellQuote(folder));
  ASSERT_EQ(down.status, 0) << down.err;
  auto q = conn.OpenQuery("SELECT 41 + 1 AS answer");
  EXPECT_EQ(q->AsInteger("answer"), 42);
  EXPECT_EQ(calls, 1) << "the restart went through the handler once";
  conn.Close();
  // Stops the sandbox; its result is no longer checked.
  testing::RunCommand(sandbox + " down " + testing::ShellQuote(folder));
}

}  // namespace
}  // namespace ab
