/*
 * Checks that the card log service writes MemberCardLog rows through add and addAll, and how both
 * behave inside and outside a caller's transaction scope. Row() reads a stored row back as one
 * pipe-joined text, so a test compares every column at once. Rows() and Expected() build a batch
 * and its expected texts in step. Failures are expected to come back as a zero result, not as
 * exceptions, and to leave the caller's scope depth untouched.
 */
#include "data/card_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data_fixture.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace ab {
namespace {

// db_ comes from the DataTest base and reads through its own connection.
class CardLogTest : public testing::DataTest {
 protected:
  // The columns of row `id` as one text, "|"-separated, NULL as "NULL".
  std::string Row(int32_t id) {
    // CONCAT_WS skips NULL arguments, so each nullable column is wrapped in IFNULL to keep its
    // place, for example "...|NULL|..." for a missing date.
    return db_.Scalar(
        "SELECT CONCAT_WS('|', memberId, cardId, IFNULL(cardSerial, 'NULL'), type, refrenceId, "
        "IFNULL(datetime, 'NULL'), subbranchId, workstationId, operatorId, "
        "IFNULL(description, 'NULL')) FROM MemberCardLog WHERE id = " +
        std::to_string(id));
  }
};

// Sets every field, including negative ids and a GBK serial and description, and compares the
// stored row column by column. The type is stored as 45 and the date in the server's text form,
// and the record passed in keeps id 0.
TEST_F(CardLogTest, AddStoresEveryFieldAndReturnsTheNewRowsId) {
  MemberCardLog log;
  log.memberId = 7;
  log.cardId = 9;
  log.cardSerial = gbk("卡001");
  log.type = kLogCardTypeAutoChange;
  log.refrenceId = 3;
  log.datetime = EncodeDateTime({2024, 3, 5, 9, 5, 7});
  log.subbranchId = -1;
  log.workstationId = -1;
  log.operatorId = -2;
  log.description = gbk("金卡");

  int32_t id = CardLogService::Instance().add(&log);

  ASSERT_GT(id, 0);
  EXPECT_EQ(db_.Count("SELECT MAX(id) FROM MemberCardLog"), id);
  EXPECT_EQ(Row(id), gbk("7|9|卡001|45|3|2024-03-05 09:05:07|-1|-1|-2|金卡"));
  EXPECT_EQ(log.id, 0) << "add changed the record's id";
}

// A default-built record stores 0 in each text column rather than NULL, and its zero datetime is
// written as NULL.
TEST_F(CardLogTest, RecordLeftAsConstructedStoresZeroTextsAndNullDate) {
  MemberCardLog log;

  int32_t id = CardLogService::Instance().add(&log);

  ASSERT_GT(id, 0);
  EXPECT_EQ(Row(id), "0|0|0|0|0|NULL|0|0|0|0");
}

// A null record makes add return 0 without opening a scope or writing a row.
TEST_F(CardLogTest, AddWithoutRecordReturnsZeroAndLeavesNoScopeOpen) {
  EXPECT_EQ(CardLogService::Instance().add(nullptr), 0);

  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_FALSE(ThreadConnection().InTransaction());
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0);
}

// Inside the caller's scope, a serial too long for its column makes add return 0. The earlier good
// row still commits with the outer scope, and the depth stays at the caller's one level.
TEST_F(CardLogTest, FailedInsertYieldsZeroAndTheWriterGoesOn) {
  MemberCardLog good;
  good.cardId = 1;
  MemberCardLog too_long;
  too_long.cardId = 2;
  too_long.cardSerial = std::string(40, '9');  // the column holds 32

  CardLogService::Instance().BeginTransaction();
  EXPECT_GT(CardLogService::Instance().add(&good), 0);
  EXPECT_EQ(CardLogService::Instance().add(&too_long), 0);
  EXPECT_EQ(TransactionDepth(), 1) << "the failed add closed the caller's scope";
  CardLogService::Instance().CommitTransaction();

  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(cardId) FROM MemberCardLog"), "1");
}

// `n` (< 3600) rows for cards 1..n, each with its own serial, time (i seconds after 9:00) and
// description; row 0 has a zero date.
std::vector<MemberCardLog> Rows(int n) {
  // Row 0 gets a zero datetime so the NULL-date path is covered. Odd rows get a GBK description
  // and even rows the text "0", just as Expected builds them.
  std::vector<MemberCardLog> rows;
  for (int i = 0; i < n; ++i) {
    MemberCardLog& log = rows.emplace_back();
    log.memberId = 1000 + i;
    log.cardId = i + 1;
    log.cardSerial = gbk("卡") + std::to_string(i);
    log.type = kLogCardTypeAutoChange;
    // Minutes and seconds come from i / 60 and i % 60; for example, i = 75 gives 09:01:15. The
    // stated limit of n below 3600 keeps the minutes under 60.
    log.datetime = i == 0 ? 0 : EncodeDateTime({2024, 3, 5, 9, i / 60, i % 60});
    log.subbranchId = -1;
    log.workstationId = -1;
    log.operatorId = -2;
    log.description = i % 2 ? gbk("金卡") : "0";
  }
  return rows;
}

// What row i of Rows() must read as: the columns as the mariadb client shows them.
std::string Expected(const MemberCardLog& log, int i) {
  // The buffer starts as "NULL" for row 0, and snprintf overwrites it for every other row with the
  // same time Rows() gave that row.
  char when[32] = "NULL";
  if (i > 0) std::snprintf(when, sizeof when, "2024-03-05 09:%02d:%02d", i / 60, i % 60);
  return std::to_string(1000 + i) + "|" + std::to_string(i + 1) + "|" + log.cardSerial +
         "|45|0|" + when + "|-1|-1|-2|" + (i % 2 ? gbk("金卡") : "0");
}

// Reading back in id order and matching each cardId to its index shows the batches went in in
// input order. Each row is also checked column by column against what add would store.
TEST_F(CardLogTest, AddAllWritesEveryRowInOrderAsAddWould) {
  // 150 rows: statements of 64, 64, 16, 4 and 2 rows.
  std::vector<MemberCardLog> rows = Rows(150);
  CardLogService::Instance().BeginTransaction();
  EXPECT_EQ(CardLogService::Instance().addAll(rows), 150);
  EXPECT_EQ(TransactionDepth(), 1) << "addAll closes its own scope only";
  CardLogService::Instance().CommitTransaction();

  auto ids = db_.admin().OpenQuery("SELECT id, cardId FROM MemberCardLog ORDER BY id");
  ASSERT_EQ(ids->RowCount(), 150u);
  for (int i = 0; !ids->Eof(); ids->Next(), ++i) {
    ASSERT_EQ(ids->AsInteger("cardId"), i + 1) << "the ids follow the rows' order";
    EXPECT_EQ(Row(ids->AsInteger("id")), Expected(rows[static_cast<size_t>(i)], i)) << "row " << i;
  }
}

// A failing batch does not lose its good rows: only the two over-long rows are missing, so 70 - 2
// = 68 remain, and cards 4, 5, 7 and 8 keep their order around the gap.
TEST_F(CardLogTest, AddAllLeavesOutExactlyTheRowsThatCannotBeStored) {
  std::vector<MemberCardLog> rows = Rows(70);
  rows[5].cardSerial = std::string(40, '9');   // the column holds 32: fails the first 64 rows
  rows[66].cardSerial = std::string(40, '9');  // and the statement of four
  CardLogService::Instance().BeginTransaction();
  EXPECT_EQ(CardLogService::Instance().addAll(rows), 68);
  CardLogService::Instance().CommitTransaction();

  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 68);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE cardId IN (6, 67)"), 0);
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(cardId ORDER BY id) FROM MemberCardLog "
                       "WHERE cardId BETWEEN 4 AND 8"),
            "4,5,7,8")
      << "the rows that could be stored keep their order";
}

// After the thread's connection is killed inside a transaction, addAll returns 0 and writes
// nothing. The depth stays at one, so the outer commit throws. The hook is removed before the
// final count so later tests run without it.
TEST_F(CardLogTest, AddAllAfterTheTransactionWasLostWritesNothing) {
  InstallTransactionLostHook();
  CardLogService::Instance().BeginTransaction();
  MemberCardLog first;
  first.cardId = 1;
  EXPECT_GT(CardLogService::Instance().add(&first), 0);
  // Killed from the test's own connection, using the thread connection's server-side session id.
  db_.Exec("KILL CONNECTION " + std::to_string(ThreadConnection().ServerThreadId()));

  EXPECT_EQ(CardLogService::Instance().addAll(Rows(70)), 0);
  EXPECT_EQ(TransactionDepth(), 1);
  EXPECT_THROW(CardLogService::Instance().CommitTransaction(), db::DbError)
      << "the outermost scope learns that its transaction is gone";
  db::Connection::SetTransactionLostHook(nullptr);

  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0)
      << "no row was written outside the transaction";
}

// With the table gone, add reports 0 instead of throwing and leaves no scope level behind.
TEST_F(CardLogTest, MissingTableYieldsZeroWithoutRaising) {
  db_.Exec("DROP TABLE MemberCardLog");
  MemberCardLog log;

  EXPECT_EQ(CardLogService::Instance().add(&log), 0);
  EXPECT_EQ(TransactionDepth(), 0);
}

}  // namespace
}  // namespace ab
