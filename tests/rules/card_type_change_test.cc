// The daily card-type change job against the real database.

#include "rules/card_type_change.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/connection_registry.h"
#include "data/base_service.h"
#include "data/card_checksum.h"
#include "data/member_card.h"
#include "diag/operator_context.h"
#include "notify/schedule_service.h"
#include "platform/datetime.h"
#include "platform/db/connection.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/xml.h"
#include "rules/account_rule.h"
#include "rules/register_storers.h"
#include "rules/rule.h"
#include "support/test_database.h"
#include "support/trigger_clock.h"

namespace ab {
namespace {

// One account rule of a regulation: the card type that cards move to, plus an optional log-row
// count limit and an optional spending limit. `enabled` only sets the rule element's enableRule
// attribute.
struct Down {
  int32_t to = 0;  // downMember
  bool by_number = false;
  int32_t number = 0;
  bool by_money = false;
  double money = 0;
  bool enabled = true;
};

// A regulation of account rules written by the account storer itself.
std::string Regulation(int32_t card_type, const std::vector<Down>& rules) {
  // Starts from kEmptyRegulation and appends one rule element per Down, named r1, r2, … in vector
  // order, so document order is the vector's order. The storer fills in the rule's fields after
  // the attributes are set.
  XmlDocument doc = XmlDocument::Parse(kEmptyRegulation);
  AccountStorer storer;
  int n = 0;
  for (const Down& d : rules) {
    AccountRule rule(card_type, "r" + std::to_string(++n));
    rule.downMember = d.to;
    rule.byDownNumber = d.by_number;
    rule.downNuber = d.number;
    rule.byDownMoney = d.by_money;
    rule.downMoney = d.money;
    XmlElement e = doc.DocumentElement().AppendChild("rule");
    e.SetAttribute("storer", "AccountStorer");
    e.SetAttribute("name", rule.name);
    e.SetAttribute("cardType", std::to_string(card_type));
    e.SetAttribute("enableRule", d.enabled ? "True" : "False");
    storer.saveRule(e, rule);
  }
  return doc.ToString();
}

class CardTypeChangeTest : public ::testing::Test {
 protected:
  // The service clock is fixed at 2024-03-15 11:20:00, the stamp the job's log rows carry. today_
  // and year_ago_ are the two ends of the activity window, 365 days apart.
  void SetUp() override {
    db_.UseThroughRegistry();
    RegisterRuleStorers();
    clock_.Set(EncodeDate(2024, 3, 15) + EncodeTime(11, 20, 0));
    MemberCardService::Instance().SetClock(clock_);
    today_ = "2024-03-15 00:00:00";
    year_ago_ = "2023-03-16 00:00:00";  // 365 days before today 00:00
  }
  // The service is a singleton, so its clock goes back to the real one; otherwise later tests
  // would read this fixture's fake clock.
  void TearDown() override { MemberCardService::Instance().SetClock(RealClock()); }

  void CardType(int id, const std::string& name, int level, const std::string& regulation) {
    db_.admin().Execute(
        "INSERT INTO CardType (id, name, level, regulation) VALUES (:p0, :p1, :p2, :p3)",
        {id, name, level, regulation});
  }
  // Each card starts with money 12.5, useNumber 3 and the checksum 'stale', so a stored card shows
  // up as useNumber 4 with a recomputed checksum.
  void Card(int id, int type, int member = 0) {
    db_.admin().Execute(
        "INSERT INTO MemberCard (id, serial, cardTypeId, memberId, money, useNumber, checksum) "
        "VALUES (:p0, :p1, :p2, :p3, 12.5, 3, 'stale')",
        {id, "S" + std::to_string(id), type, member});
  }
  void Log(int card, const std::string& when) {
    db_.admin().Execute("INSERT INTO MemberCardLog (cardId, type, datetime) VALUES (:p0, 1, :p1)",
                        {card, when});
  }
  void Expense(int card, double money, const std::string& when) {
    db_.admin().Execute(
        "INSERT INTO MemberExpense (memberCardId, totalMoney, datetime) VALUES (:p0, :p1, :p2)",
        {card, money, when});
  }
  // Count returns the query's single value, here the card's type id.
  int TypeOf(int card) {
    return static_cast<int>(db_.Count("SELECT cardTypeId FROM MemberCard WHERE id=" +
                                      std::to_string(card)));
  }
  // Each run builds a ScheduleService on the fixture clock and returns the number of cards the job
  // changed.
  int32_t RunJob() {
    ScheduleService schedule(clock_);
    return schedule.autoChangeCardTypes();
  }

  testing::TestDatabase db_;
  FakeClock clock_;
  std::string today_, year_ago_;
};

TEST_F(CardTypeChangeTest, InactiveCardsMoveWithALogRowEachAndActiveOnesStay) {
  // Type 1 cards with fewer than 2 log rows in the window move to type 2. Type 2's regulation "0"
  // holds no rules, so card 13 is untouched.
  CardType(1, gbk("金卡"), 2, Regulation(1, {{.to = 2, .by_number = true, .number = 2}}));
  CardType(2, gbk("银卡"), 1, "0");
  Card(10, 1, 100);  // no activity: moves
  Card(11, 1);       // one log row in the window: fewer than 2, moves
  Log(11, "2024-01-01 10:00:00");
  Card(12, 1);       // exactly two log rows: stays
  Log(12, "2024-01-01 10:00:00");
  Log(12, "2024-02-01 10:00:00");
  Card(13, 2);       // another card type
  EXPECT_EQ(RunJob(), 2);
  EXPECT_EQ(TypeOf(10), 2);
  EXPECT_EQ(TypeOf(11), 2);
  EXPECT_EQ(TypeOf(12), 1);
  EXPECT_EQ(TypeOf(13), 2);

  auto moved = MemberCardService::Instance().getCard(10);
  ASSERT_NE(moved, nullptr);
  // Storing the card raised useNumber from 3 to 4 and replaced the 'stale' checksum with one
  // computed from the card.
  EXPECT_EQ(moved->useNumber, 4);
  EXPECT_EQ(moved->checksum, std::to_string(CardChecksum(*moved)));
  // Type 45 marks the job's rows. Ordered by cardId, the first row is card 10's: its description
  // is the new type's name, and its operator, branch and workstation ids are the fixed -2, -1 and
  // -1 the test expects.
  auto logs = db_.admin().OpenQuery(
      "SELECT * FROM MemberCardLog WHERE type=45 ORDER BY cardId");
  ASSERT_EQ(logs->RowCount(), 2u);
  EXPECT_EQ(logs->AsInteger("cardId"), 10);
  EXPECT_EQ(logs->AsInteger("memberId"), 100);
  EXPECT_EQ(logs->AsString("cardSerial"), "S10");
  EXPECT_EQ(logs->AsString("description"), gbk("银卡"));
  EXPECT_EQ(logs->AsInteger("refrenceId"), 0);
  EXPECT_EQ(logs->AsInteger("operatorId"), -2);
  EXPECT_EQ(logs->AsInteger("subbranchId"), -1);
  EXPECT_EQ(logs->AsInteger("workstationId"), -1);
  // The stamp is the fixture clock's 11:20:00, not the end of the activity window.
  EXPECT_EQ(logs->AsString("datetime"), "2024/3/15 11:20:00");
}

TEST_F(CardTypeChangeTest, TheWindowEndsAtTodayMidnightAndStartsExactly365DaysBefore) {
  // With neither limit set, one log row or a positive spending sum in the window keeps a card
  // where it is, as cards 11 to 14 show.
  CardType(1, "a", 1, Regulation(1, {{.to = 2}}));
  CardType(2, "b", 2, "0");
  Card(10, 1);
  Log(10, "2024-03-15 00:00:01");  // today after 00:00: outside, the card is inactive
  Card(11, 1);
  Log(11, year_ago_);              // exactly at the start: inside, the card was active
  Card(12, 1);
  Log(12, today_);                 // exactly at the end: inside
  Card(13, 1);
  Expense(13, 50, "2023-06-01 12:00:00");  // spending in the window
  Card(14, 1);
  Expense(14, -5, "2023-06-01 12:00:00");  // a negative sum stays below 0
  RunJob();
  EXPECT_EQ(TypeOf(10), 2);
  EXPECT_EQ(TypeOf(11), 1);
  EXPECT_EQ(TypeOf(12), 1);
  EXPECT_EQ(TypeOf(13), 1);
  EXPECT_EQ(TypeOf(14), 2);
}

TEST_F(CardTypeChangeTest, ADisabledRuleStillMovesAndRulesApplyInDocumentOrder) {
  // The disabled first rule still moves the card to type 2. The rules to types 3 and 0 then find
  // no card of type 1 left, so the count is 1.
  CardType(1, "a", 1,
           Regulation(1, {{.to = 2, .enabled = false}, {.to = 3}, {.to = 0}}));
  CardType(2, "b", 2, "0");
  CardType(3, "c", 3, "0");
  Card(10, 1);
  EXPECT_EQ(RunJob(), 1) << "the second rule finds the card gone";
  EXPECT_EQ(TypeOf(10), 2);
}

TEST_F(CardTypeChangeTest, ARuleMovingToItsOwnCardTypeStoresTheCardsAgain) {
  // Moving a card to its own type still stores it: useNumber goes from 3 to 4, and a row names the
  // same type.
  CardType(1, gbk("普通卡"), 1, Regulation(1, {{.to = 1}}));
  Card(10, 1);
  EXPECT_EQ(RunJob(), 1);
  EXPECT_EQ(db_.Count("SELECT useNumber FROM MemberCard WHERE id=10"), 4);
  EXPECT_EQ(db_.Scalar("SELECT description FROM MemberCardLog WHERE type=45"), gbk("普通卡"));
}

TEST_F(CardTypeChangeTest, AMalformedRegulationRollsBackTheWholeRun) {
  CardType(1, "a", 1, Regulation(1, {{.to = 2}}));
  CardType(2, "b", 2, "0");
  // Type 3's regulation is cut off mid-element, so loading it throws. The move already made for
  // type 1 is undone with the rest of the run.
  CardType(3, "broken", 3, "<Rules><rule storer=\"AccountStorer\"");
  Card(10, 1);
  try {
    RunJob();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), gbk("加载xml规则失败"));
  }
  EXPECT_EQ(TypeOf(10), 1) << "the move of the first card type is undone";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0);
}

TEST_F(CardTypeChangeTest, NoCardTypesNoRulesAndEmptyRegulationsChangeNothing) {
  // With no card types at all the job returns 0. After that, an empty string, "0" and
  // kEmptyRegulation each give no rules.
  EXPECT_EQ(RunJob(), 0);
  CardType(1, "a", 1, "");
  CardType(2, "b", 2, "0");
  CardType(3, "c", 3, std::string(kEmptyRegulation));
  Card(10, 1);
  Card(11, 3);
  EXPECT_EQ(RunJob(), 0);
  EXPECT_EQ(TypeOf(10), 1);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0);
}

// A clock that moves one second on every reading and runs `on_reading(n)` at the n-th one.
class TickingClock : public Clock {
 public:
  explicit TickingClock(DateTime start) : next_(start) {}
  // on_reading sees the reading's number before the time is handed out, so a test can act just
  // before the n-th caller gets its time. The n-th reading returns start plus n-1 seconds.
  DateTime Now() const override {
    ++readings_;
    if (on_reading) on_reading(readings_);
    DateTime now = next_;
    // DateTime counts in days, so 1/86400 is one second.
    next_ += 1.0 / 86400.0;
    return now;
  }
  std::function<void(int)> on_reading;

 private:
  // Mutable because Now() is const but must advance.
  mutable DateTime next_;
  mutable int readings_ = 0;
};

// A counter of the registry connection's own session.
int64_t SessionStatus(const std::string& name) {
  // Reads a counter of this thread's connection, the one the job uses. -1 means the server
  // reported no such counter.
  auto q = GetThreadConnection(false)->OpenQuery("SHOW SESSION STATUS LIKE :p0", {name});
  return q->Eof() ? -1 : std::stoll(q->RawAt(1));
}

TEST_F(CardTypeChangeTest, EveryStoredCardGetsItsRowStampedWhenItWasStoredInTheCardsOrder) {
  CardType(1, gbk("金卡"), 1, Regulation(1, {{.to = 2}}));
  CardType(2, gbk("银卡"), 2, "0");
  for (int id = 1; id <= 70; ++id) Card(id, 1, 500 + id);
  const DateTime start = EncodeDateTime({2024, 3, 15, 11, 0, 0});
  TickingClock ticking(start);
  MemberCardService::Instance().SetClock(ticking);
  std::vector<int32_t> order;
  // The DAO's own order of the inactive cards is the order the log rows must follow.
  for (const auto& card : MemberCardDao::Instance().selectInactiveCards(
           1, EncodeDate(2023, 3, 16), EncodeDate(2024, 3, 15), 0, 0)) {
    order.push_back(card->id);
  }
  ASSERT_EQ(order.size(), 70u);

  EXPECT_EQ(RunJob(), 70);

  auto logs = db_.admin().OpenQuery(
      "SELECT cardId, memberId, description, datetime FROM MemberCardLog WHERE type=45 "
      "ORDER BY id");
  ASSERT_EQ(logs->RowCount(), 70u);
  for (size_t k = 0; !logs->Eof(); logs->Next(), ++k) {
    EXPECT_EQ(logs->AsInteger("cardId"), order[k]) << "row " << k;
    EXPECT_EQ(logs->AsInteger("memberId"), 500 + order[k]) << "row " << k;
    EXPECT_EQ(logs->AsString("description"), gbk("银卡")) << "row " << k;
    char when[64];
    // Row k was stamped at reading k+1, that is 11:00:00 plus k seconds; for example, row 65 reads
    // 11:01:05.
    std::snprintf(when, sizeof when, "2024/3/15 11:%02d:%02d", static_cast<int>(k / 60),
                  static_cast<int>(k % 60));
    EXPECT_EQ(logs->AsString("datetime"), when) << "row " << k << ": one reading per stored card";
  }
  for (int id = 1; id <= 70; ++id) {
    auto card = MemberCardService::Instance().getCard(id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->cardTypeId, 2);
    EXPECT_EQ(card->useNumber, 4);
    EXPECT_EQ(card->checksum, std::to_string(CardChecksum(*card))) << "card " << id;
  }
}

TEST_F(CardTypeChangeTest, TheJobPreparesItsStatementsOnceAndSendsTheLogRowsInBatches) {
  CardType(1, "a", 1, Regulation(1, {{.to = 2}}));
  CardType(2, "b", 2, "0");
  for (int id = 1; id <= 70; ++id) Card(id, 1);
  ASSERT_NE(GetThreadConnection(false), nullptr);
  // The counters are sampled before the run, so the differences afterwards cover the job's
  // statements.
  int64_t prepares = SessionStatus("Com_stmt_prepare");
  int64_t executes = SessionStatus("Com_stmt_execute");
  int64_t updates_before = SessionStatus("Com_update");  // counts prepared executions as well
  int64_t inserts_before = SessionStatus("Com_insert");

  EXPECT_EQ(RunJob(), 70);

  int64_t updates = SessionStatus("Com_update") - updates_before;
  int64_t inserts = SessionStatus("Com_insert") - inserts_before;
  EXPECT_LE(SessionStatus("Com_stmt_prepare") - prepares, 8)
      << "the card update and a few sizes of the log insert, each prepared once";
  EXPECT_EQ(SessionStatus("Com_stmt_execute") - executes, updates + inserts)
      << "every update and insert ran as a prepared statement";
  EXPECT_EQ(updates, 70) << "one update a card";
  // 70 rows in at most 7 inserts means at least 10 rows per insert on average.
  EXPECT_LE(inserts, 7) << "the 70 log rows in a few inserts";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE type=45"), 70);
}

TEST_F(CardTypeChangeTest, ALinkLostMidRunLeavesEveryCardAndTheLogAsTheyWere) {
  // The hook decides what happens once the server drops the transaction. It is cleared right after
  // the run so later tests don't inherit it.
  InstallTransactionLostHook();
  CardType(1, "a", 1, Regulation(1, {{.to = 2}}));
  CardType(2, "b", 2, "0");
  for (int id = 1; id <= 70; ++id) Card(id, 1);
  TickingClock ticking(EncodeDateTime({2024, 3, 15, 11, 0, 0}));
  unsigned long session = GetThreadConnection(false)->ServerThreadId();
  ticking.on_reading = [&](int n) {
    // At the 10th clock reading the job's own session is killed from another session, and the
    // server rolls back whatever the open transaction held.
    if (n == 10) db_.Exec("KILL CONNECTION " + std::to_string(session));
  };
  MemberCardService::Instance().SetClock(ticking);

  EXPECT_THROW(RunJob(), Exception);
  db::Connection::SetTransactionLostHook(nullptr);

  // Nothing of the run survives: every card keeps type 1 and useNumber 3, and the log stays empty.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId <> 1"), 0);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE useNumber <> 3"), 0);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0)
      << "no log row was written outside the lost transaction";
}

TEST_F(CardTypeChangeTest, NoRowIsWrittenForACardWhoseChangeWasLostWithTheLink) {
  // Whether or not the loss then ends the run (the transaction-lost hook decides), a card's row
  // stands exactly when its change does.
  CardType(1, "a", 1, Regulation(1, {{.to = 2}}));
  CardType(2, "b", 2, "0");
  for (int id = 1; id <= 70; ++id) Card(id, 1);
  TickingClock ticking(EncodeDateTime({2024, 3, 15, 11, 0, 0}));
  unsigned long session = GetThreadConnection(false)->ServerThreadId();
  ticking.on_reading = [&](int n) {
    if (n == 10) db_.Exec("KILL CONNECTION " + std::to_string(session));
  };
  MemberCardService::Instance().SetClock(ticking);

  try {
    RunJob();
  } catch (const Exception&) {
  }

  // A row may stand only beside a card that shows the move: useNumber 4 and type 2.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog l JOIN MemberCard c ON c.id = l.cardId "
                      "WHERE l.type = 45 AND (c.useNumber <> 4 OR c.cardTypeId <> 2)"),
            0)
      << "a row for a card whose change was rolled back with the lost transaction";
  // Conversely, each moved card has exactly one row.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard c WHERE c.useNumber = 4 AND (SELECT "
                      "COUNT(*) FROM MemberCardLog l WHERE l.cardId = c.id AND l.type = 45) <> 1"),
            0)
      << "a stored card without exactly one row";
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE id <= 10 AND useNumber <> 3"), 0)
      << "the cards stored before the loss were rolled back";
}

// The link of the job's connection is killed from a second session after 100 of 300 cards were
// stored: the server rolls their changes back, and nothing of the rest may be stored on the
// reopened connection in autocommit mode. The run fails with the reason; the next run does the
// whole work.
TEST_F(CardTypeChangeTest, AConnectionKilledMidRunCommitsNothingAndSaysWhy) {
  InstallTransactionLostHook();
  CardType(1, "a", 1, Regulation(1, {{.to = 2}}));
  CardType(2, "b", 2, "0");
  // Cards 1 to 300 come from MariaDB's sequence table, so each card's id, its serial S<id> and its
  // member id all match.
  db_.Exec(
      "INSERT INTO MemberCard (id, serial, cardTypeId, memberId) "
      "SELECT seq, CONCAT('S', seq), 1, seq FROM mysql.seq_1_to_300");
  // The killer clock kills the job's connection once it has been read 100 times; the check below
  // confirms it was read at least that often.
  testing::TriggerClock killer(
      clock_.Now(), 100, [&] { db_.KillConnection(GetThreadConnection(false)->ServerThreadId()); });
  MemberCardService::Instance().SetClock(killer);
  try {
    RunJob();
    ADD_FAILURE() << "the run reported success";
  } catch (const Exception& e) {
    // The message has to say both that the work was rolled back and which lost-connection error
    // met the link.
    EXPECT_NE(e.message().find("rolled back"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("(Lost connection"), std::string::npos)
        << "the error that met the lost link is not named: " << e.message();
  }
  EXPECT_GE(killer.readings(), 100);
  // No transaction is left open on this thread after the failure, so the next run starts clean.
  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId <> 1"), 0);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog"), 0);

  // With the fixture clock back, the rerun moves all 300 cards and writes one row for each.
  MemberCardService::Instance().SetClock(clock_);
  EXPECT_EQ(RunJob(), 300);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId = 2"), 300);
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCardLog WHERE type = 45"), 300);
}

}  // namespace
}  // namespace ab
