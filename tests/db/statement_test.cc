// Server-side prepared statements against the real server: every kind of value bound and read
// back by the text protocol, the statement prepared once per session, reconnects, and the
// lost-link policy with sessions killed from a second connection.

#include "platform/db/statement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "blocked_statement.h"
#include "platform/datetime.h"
#include "platform/db/connection.h"
#include "platform/error.h"
#include "support/test_database.h"

namespace ab {
namespace {

using db::Connection;
using db::DbError;
using db::RetryMode;
using db::Statement;
using db::Value;
using testing::TestDatabase;

// Each test gets a fresh test database and a connection opened with its settings. TearDown clears
// the process-wide transaction-lost hook so a lambda capturing a finished test's locals is never
// called later.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The GBK default charset makes the text cases store multibyte characters whose trail bytes
    // are 0x5C or 0x7C, bytes that quoting must not split.
    db_.Exec(
        "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(200), b BLOB, "
        "n BIGINT, d DOUBLE, dt DATETIME, day DATE) DEFAULT CHARSET=gbk");
    // The settings are set before Open, so conn_ reaches the database that db_ just prepared.
    conn_.SetSettings(db_.settings());
    conn_.Open();
  }
  void TearDown() override { Connection::SetTransactionLostHook(nullptr); }

  // A session counter of the victim's own session.
  int64_t SessionStatus(Connection& c, const std::string& name) {
    // A SHOW STATUS row holds the counter's name in column 0 and its value in column 1. No row
    // gives -1, so a missing counter fails the later differences.
    auto q = c.OpenQuery("SHOW SESSION STATUS LIKE :p0", {name});
    return q->Eof() ? -1 : std::stoll(q->RawAt(1));
  }
  void Kill(Connection& victim) {
    // The kill is sent over db_'s own connection, so the victim only finds out on its next round
    // trip to the server.
    db_.Exec("KILL CONNECTION " + std::to_string(victim.ServerThreadId()));
  }

  TestDatabase db_{false};
  Connection conn_;
};

TEST_F(StatementTest, EveryKindOfValueIsStoredAsItsLiteralWouldBe) {
  // Each row is bound once through a prepared statement and once as rendered literals (the text
  // protocol), and must read back with the expected text in both.
  struct Case {
    const char* column;
    Value value;
    const char* stored;  // what the mariadb client shows for the column; nullptr for NULL
  } cases[] = {
      {"n", Value(int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {"n", Value(int64_t{9223372036854775807LL}), "9223372036854775807"},
      {"n", Value(0), "0"},
      {"d", Value(16.65), "16.65"},
      {"d", Value(0.1), "0.1"},
      {"d", Value(-2.5e-300), "-2.5e-300"},
      {"d", Value(1.7976931348623157e308), "1.7976931348623157e308"},
      {"txt", Value(""), ""},
      {"txt", Value("it's \"quoted\" `back` :p0 ? \\ end"), "it's \"quoted\" `back` :p0 ? \\ end"},
      {"txt", Value("\xD5\x5C\xB1\x7C"), "\xD5\x5C\xB1\x7C"},  // GBK trail bytes 0x5C and 0x7C
      {"txt", Value("\xD5\x5C'"), "\xD5\x5C'"},                // ... the 0x5C one before a quote
      {"dt", Value::Date(EncodeDate(2024, 3, 5) + EncodeTime(9, 5, 7)), "2024-03-05 09:05:07"},
      {"dt", Value::Date(EncodeDate(2024, 3, 5) + EncodeTime(9, 5, 7, 600)),
       "2024-03-05 09:05:07"},                        // fractions of a second are cut, not rounded
      {"dt", Value::Date(0), "1899-12-30 00:00:00"},  // the zero date-time is a day like others
      {"day", Value::Date(EncodeDate(2024, 12, 31)), "2024-12-31"},
      {"day", Value::Date(0), "1899-12-30"},
      {"txt", Value(db::Null{}), nullptr},
      {"dt", Value(db::Null{}), nullptr},
      {"n", Value(db::Null{}), nullptr},
  };
  for (const auto& c : cases) {
    // Both texts use the :p0 marker. The same Value is therefore bound to a server-side statement
    // once and rendered into the SQL once, storing two rows per case.
    const std::string insert = std::string("INSERT INTO t (") + c.column + ") VALUES (:p0)";
    const std::string select = std::string("SELECT ") + c.column + " FROM t WHERE id = :p0";
    auto prepared = conn_.Prepare(insert);
    prepared->Execute({c.value});
    // The last id is read straight after each insert, before the other path inserts and moves it.
    int64_t via_statement = static_cast<int64_t>(prepared->LastInsertId());
    conn_.Execute(insert, {c.value});
    int64_t via_text = static_cast<int64_t>(conn_.LastInsertId());
    // Both rows are read back through one select, so a difference between the two paths shows as a
    // mismatch labelled with its row id.
    for (int64_t id : {via_statement, via_text}) {
      auto q = conn_.OpenQuery(select, {id});
      ASSERT_FALSE(q->Eof());
      // A nullptr in stored marks a NULL case, where only IsNullAt is checked.
      if (c.stored == nullptr) {
        EXPECT_TRUE(q->IsNullAt(0)) << c.column << " row " << id;
      } else {
        EXPECT_FALSE(q->IsNullAt(0)) << c.column << " row " << id;
        EXPECT_EQ(q->RawAt(0), c.stored) << c.column << " row " << id;
      }
    }
  }
}

TEST_F(StatementTest, BlobsKeepEveryByte) {
  std::string all;
  // The blob holds all 256 byte values, including 0, quote, backslash and 0xFF.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  auto insert = conn_.Prepare("INSERT INTO t (b) VALUES (:p0)");
  // Besides all bytes, the cases add an empty blob and a GBK lead byte before a quote followed by
  // SQL text, which must be stored as plain bytes.
  for (const std::string& bytes :
       {all, std::string(), std::string("\0'\\\xFF", 4), std::string("\xBF\x27 OR 1=1 -- ")}) {
    insert->Execute({Value::Blob(bytes)});
    auto q = conn_.OpenQuery("SELECT b, HEX(b) AS h FROM t WHERE id = :p0",
                             {static_cast<int64_t>(insert->LastInsertId())});
    // value_or("<null>") makes a NULL read-back fail visibly, since no case holds that text.
    EXPECT_EQ(q->AsBlob("b").value_or("<null>"), bytes);
    // The expected hex is built like the server's HEX(), two uppercase digits per byte. This
    // checks the stored bytes themselves and not only what AsBlob returns.
    std::string hex;
    for (unsigned char ch : bytes) {
      static const char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[ch >> 4];
      hex += kDigits[ch & 15];
    }
    EXPECT_EQ(q->AsString("h"), hex) << "the server holds exactly these bytes";
  }
}

TEST_F(StatementTest, BoundTextIsComparedAsTextNeverReadAsSql) {
  conn_.Execute("INSERT INTO t (txt) VALUES ('a'), ('b'), ('\xD5\x5C')");
  auto count = conn_.Prepare("UPDATE t SET n = 1 WHERE txt = :p0");
  // Spliced into SQL, each hostile text would widen the WHERE to every row. Bound as a value, it
  // is compared whole and matches none of the three rows, so Execute reports 0.
  for (const char* hostile : {"\xBF' OR 1=1 -- ", "a' OR 'x'='x", "\xD5\x5C' OR 1=1 -- "}) {
    EXPECT_EQ(count->Execute({std::string(hostile)}), 0u) << hostile;
  }
  // The plain two-byte GBK value matches exactly its own row. The count of rows with n = 1 then
  // confirms that no hostile attempt updated anything.
  EXPECT_EQ(count->Execute({std::string("\xD5\x5C")}), 1u) << "the GBK character is found";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t WHERE n = 1"), 1);
}

TEST_F(StatementTest, MatchedRowsAndTheFirstIdOfAMultiRowInsert) {
  auto insert = conn_.Prepare("INSERT INTO t (n) VALUES (:p0), (:p1), (:p2)");
  // Three rows give a count of 3. LastInsertId after a multi-row insert is the first row's id,
  // hence the comparison with MIN(id).
  EXPECT_EQ(insert->Execute({1, 1, 2}), 3u);
  uint64_t first = insert->LastInsertId();
  EXPECT_EQ(db_.Scalar("SELECT MIN(id) FROM t"), std::to_string(first));
  auto update = conn_.Prepare("UPDATE t SET n = :p0 WHERE n = :p1");
  // Two rows have n = 1, and setting n to 1 changes neither, yet the result is 2. Execute
  // therefore returns matched rows, not changed ones.
  EXPECT_EQ(update->Execute({1, 1}), 2u) << "rows matched, changed or not";
  EXPECT_EQ(update->Execute({3, 9}), 0u);
  // AffectedRows repeats the last execution's count, 0 here.
  EXPECT_EQ(update->AffectedRows(), 0u);
}

TEST_F(StatementTest, WrongValuesAreRefusedBeforeAnythingIsSent) {
  auto insert = conn_.Prepare("INSERT INTO t (n, d) VALUES (:p0, :p1)");
  // One value for two markers raises DbError, while NaN and infinity raise Exception. The count of
  // 0 shows none of the three reached the table.
  EXPECT_THROW(insert->Execute({1}), DbError);
  EXPECT_THROW(insert->Execute({1, std::nan("")}), Exception);
  EXPECT_THROW(insert->Execute({1, 1.0 / 0.0}), Exception);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t"), 0);
  EXPECT_THROW(conn_.Prepare("INSERT INTO t (n, d) VALUES (:p0, ?)"), DbError)
      << "a bare '?' would take a value no marker stands for";
  try {
    conn_.Prepare("INSERT INTO nowhere (n) VALUES (:p0)");
    FAIL() << "no error";
  } catch (const DbError& e) {
    // A prepare error names the missing table and is not a lost link, so no reconnect policy
    // applies to it.
    EXPECT_NE(e.message().find("nowhere"), std::string::npos) << e.message();
    EXPECT_FALSE(e.lost_link());
  }
}

TEST_F(StatementTest, ATextIsPreparedOncePerSessionAndRunsWithValuesOnly) {
  // The counters are compared as differences because the session has already run statements of its
  // own, including these SHOW queries.
  int64_t prepares = SessionStatus(conn_, "Com_stmt_prepare");
  int64_t executes = SessionStatus(conn_, "Com_stmt_execute");
  for (int i = 0; i < 50; ++i) {
    // Prepared returns a statement cached on the connection by its text. So 50 calls cost one
    // server prepare and 50 executes, and the address check shows the same object returns.
    db::Statement& s = conn_.Prepared("INSERT INTO t (n, txt) VALUES (:p0, :p1)");
    s.Execute({i, std::to_string(i)});
  }
  EXPECT_EQ(&conn_.Prepared("INSERT INTO t (n, txt) VALUES (:p0, :p1)"),
            &conn_.Prepared("INSERT INTO t (n, txt) VALUES (:p0, :p1)"));
  EXPECT_EQ(SessionStatus(conn_, "Com_stmt_prepare") - prepares, 1);
  EXPECT_EQ(SessionStatus(conn_, "Com_stmt_execute") - executes, 50);
  // The sum of 0 through 49 is 49 * 50 / 2 = 1225.
  EXPECT_EQ(db_.Count("SELECT SUM(n) FROM t"), 49 * 50 / 2);
}

TEST_F(StatementTest, AStatementOutlivesAReconnectAndIsPreparedAgain) {
  auto insert = conn_.Prepare("INSERT INTO t (n) VALUES (:p0)");
  insert->Execute({1});
  unsigned long before = conn_.ServerThreadId();
  Kill(conn_);  // idle, outside a transaction: the next use reopens
  // The next Execute finds the session killed, reopens the connection and prepares the statement
  // again on the new session. The changed thread id proves the reopen.
  insert->Execute({2});
  EXPECT_NE(conn_.ServerThreadId(), before);
  conn_.Close();
  // After an explicit Close the statement still runs and reopens on use. The three values in order
  // show no execution was lost or doubled.
  insert->Execute({3});
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM t"), "1,2,3");
}

TEST_F(StatementTest, AStatementMayBeDestroyedAfterItsConnectionClosed) {
  auto insert = conn_.Prepare("INSERT INTO t (n) VALUES (:p0)");
  insert->Execute({1});
  conn_.Close();
  insert.reset();  // frees the handle without a server to talk to
  // The row inserted before Close is still there.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(StatementTest, LostLinkInsideATransactionRaisesAndIsNeverRepeated) {
  int lost = 0, handled = 0;
  // The hook counts lost transactions. The handler offering a repeat must not be consulted inside
  // a transaction, as handled staying 0 checks.
  Connection::SetTransactionLostHook([&](Connection&) { ++lost; });
  conn_.SetLostConnectionHandler([&](Connection&, RetryMode& mode) {
    ++handled;
    mode = RetryMode::kReconnectAndExecuteAgain;
  });
  auto insert = conn_.Prepare("INSERT INTO t (n) VALUES (:p0)");
  conn_.StartTransaction();
  insert->Execute({1});
  // Killing mid-transaction drops the uncommitted first row with the session. Repeating the second
  // insert on a new session would leave half a transaction behind.
  Kill(conn_);
  try {
    insert->Execute({2});
    FAIL() << "the second half of the transaction ran on a new session";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.lost_link()) << e.code() << " " << e.message();
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(handled, 0) << "no repeat is offered inside a transaction";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM t"), 0) << "nothing of the transaction stays";
  // After the loss the connection no longer reports an open transaction, so its next use runs
  // outside one.
  EXPECT_FALSE(conn_.InTransaction());
  insert->Execute({3});
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(n) FROM t"), "3") << "the next use works again";
}

TEST_F(StatementTest, LostLinkDuringAnExecutionOutsideATransactionRunsItOnceMoreWhenAsked) {
  // BlockedStatement holds a named lock elsewhere. conn_ waits on it, the thread kills conn_ once
  // blocked, and the handler waits for the old session to vanish before releasing the lock, so the
  // repeat runs straight through.
  testing::BlockedStatement block(db_, conn_);
  unsigned long id = conn_.ServerThreadId();
  int handled = 0;
  conn_.SetLostConnectionHandler([&](Connection&, RetryMode& mode) {
    ++handled;
    mode = RetryMode::kReconnectAndExecuteAgain;
    block.WaitUntilGone(id);
    block.Release();  // the repeat gets the lock at once
  });
  // GET_LOCK yields 1 only when it obtains the lock. The single row with n = 1 can thus come only
  // from the repeated execution, since the killed one inserted nothing.
  auto wait = conn_.Prepare("INSERT INTO t (n) SELECT GET_LOCK(:p0, 10)");
  std::thread killer([&] { block.KillWhenBlocked(id); });
  wait->Execute({block.lock()});
  // Joining first ensures the killer thread has finished before handled and the table are checked.
  killer.join();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(n) FROM t"), "1") << "one row, from the repeat";
  // The repeat took the lock on conn_'s new session; releasing it here keeps it from outlasting
  // the test.
  conn_.Execute("SELECT RELEASE_LOCK('" + block.lock() + "')");
}

TEST_F(StatementTest, RowsOfAStatementAreDroppedAndTheConnectionStaysUsable) {
  conn_.Execute("INSERT INTO t (n) VALUES (1), (2), (3)");
  auto select = conn_.Prepare("SELECT n FROM t WHERE n >= :p0");
  // Two SELECTs run without their rows ever being read. The following query checks that those rows
  // were dropped and the connection still answers.
  select->Execute({2});
  select->Execute({1});
  EXPECT_EQ(conn_.OpenQuery("SELECT COUNT(*) AS c FROM t")->AsInteger("c"), 3);
}

}  // namespace
}  // namespace ab
