// The nested per-thread transaction scope, seen through a concrete service (the card log): rows
// written inside a scope become visible to the test's own connection only when the outermost
// scope of the writing thread commits.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/config_file.h"
#include "data/base_service.h"
#include "data/card_log.h"
#include "data/member_card.h"
#include "data_fixture.h"
#include "platform/datetime.h"
#include "support/trigger_clock.h"

namespace ab {
namespace {

// Log builds a minimal record of the automatic-change type, and service_ refers to the singleton
// card log service through which every scope here is opened.
class TransactionTest : public testing::DataTest {
 protected:
  static MemberCardLog Log(int32_t card_id) {
    MemberCardLog log;
    log.cardId = card_id;
    log.type = kLogCardTypeAutoChange;
    return log;
  }
  // Rows another connection sees, that is rows committed.
  int64_t CommittedRows() { return db_.Count("SELECT COUNT(*) FROM MemberCardLog"); }

  CardLogService& service_ = CardLogService::Instance();
};

// Two begins raise the depth to 2. The inner commit only lowers the depth: the transaction stays
// open and nothing is visible to db_. Only the outer commit makes the row visible.
TEST_F(TransactionTest, NestedScopesCommitOnceAtTheOutermostCommit) {
  MemberCardLog log = Log(1);
  service_.BeginTransaction();
  EXPECT_TRUE(ThreadConnection().InTransaction());
  service_.BeginTransaction();
  EXPECT_EQ(TransactionDepth(), 2);
  EXPECT_GT(service_.add(&log), 0);

  service_.CommitTransaction();
  EXPECT_EQ(TransactionDepth(), 1);
  EXPECT_TRUE(ThreadConnection().InTransaction()) << "the inner commit ended the transaction";
  EXPECT_EQ(CommittedRows(), 0) << "the inner commit committed";

  service_.CommitTransaction();
  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_FALSE(ThreadConnection().InTransaction());
  EXPECT_EQ(CommittedRows(), 1);
}

// An inner rollback only lowers the depth, just like an inner commit, so the outer commit still
// commits the row.
TEST_F(TransactionTest, InnerRollbackIsOverruledByTheOuterCommit) {
  MemberCardLog log = Log(1);
  service_.BeginTransaction();
  service_.BeginTransaction();
  EXPECT_GT(service_.add(&log), 0);
  service_.RollbackTransaction();
  EXPECT_TRUE(ThreadConnection().InTransaction()) << "the inner rollback ended the transaction";

  service_.CommitTransaction();
  EXPECT_EQ(CommittedRows(), 1);
}

// An outer rollback undoes a row that an inner scope had already committed, because the inner
// commit never reached the server.
TEST_F(TransactionTest, OuterRollbackUndoesWhatAnInnerScopeCommitted) {
  MemberCardLog log = Log(1);
  service_.BeginTransaction();
  service_.BeginTransaction();
  EXPECT_GT(service_.add(&log), 0);
  service_.CommitTransaction();

  service_.RollbackTransaction();
  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_FALSE(ThreadConnection().InTransaction());
  EXPECT_EQ(CommittedRows(), 0);
}

// Without a scope from the caller, add opens and closes its own, so the row commits at once and
// the depth is back to 0.
TEST_F(TransactionTest, ServiceScopeOnItsOwnCommitsAtOnce) {
  MemberCardLog log = Log(1);
  EXPECT_GT(service_.add(&log), 0);

  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_EQ(CommittedRows(), 1);
}

// A transaction started on the connection directly is not counted. The service's begin leaves the
// depth at 0, its commit leaves the server transaction open, and only the direct rollback ends it.
TEST_F(TransactionTest, UnrecordedTransactionIsJoinedButNeverCommittedByTheScope) {
  MemberCardLog log = Log(1);
  ThreadConnection().StartTransaction();

  service_.BeginTransaction();
  EXPECT_EQ(TransactionDepth(), 0) << "a scope was recorded for a transaction nobody began";
  EXPECT_GT(service_.add(&log), 0);
  service_.CommitTransaction();
  EXPECT_TRUE(ThreadConnection().InTransaction());
  EXPECT_EQ(CommittedRows(), 0);

  ThreadConnection().Rollback();
  EXPECT_EQ(CommittedRows(), 0);
}

// At depth 0, the service's rollback and commit both leave the directly started transaction open,
// so the row survives until the direct Commit makes it visible.
TEST_F(TransactionTest, CommitOrRollbackWithoutBeginDoesNothing) {
  MemberCardLog log = Log(1);
  ThreadConnection().StartTransaction();
  EXPECT_GT(service_.add(&log), 0);

  service_.RollbackTransaction();
  service_.CommitTransaction();
  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_TRUE(ThreadConnection().InTransaction());
  EXPECT_EQ(CommittedRows(), 0);

  ThreadConnection().Commit();
  EXPECT_EQ(CommittedRows(), 1) << "the unmatched rollback undid the row";
}

// Depth and connection are kept per thread. The second thread starts at 0, nests two scopes, and
// commits its own row on its own server session, leaving this thread's depth at 1. This thread's
// later rollback removes only its own uncommitted row.
TEST_F(TransactionTest, TwoThreadsKeepIndependentDepthsAndConnections) {
  MemberCardLog main_log = Log(1);
  service_.BeginTransaction();
  EXPECT_GT(service_.add(&main_log), 0);
  unsigned long main_connection = ThreadConnection().ServerThreadId();

  // Filled in on the other thread and read after join, which orders those writes before the reads.
  struct {
    int32_t depth_at_start = -1, depth_inside = -1, depth_after = -1, id = 0;
    unsigned long connection = 0;
  } other;
  std::thread([&] {
    MemberCardLog log = Log(2);
    other.depth_at_start = TransactionDepth();
    service_.BeginTransaction();
    service_.BeginTransaction();
    other.depth_inside = TransactionDepth();
    other.id = service_.add(&log);
    service_.CommitTransaction();
    service_.CommitTransaction();
    other.depth_after = TransactionDepth();
    other.connection = GetThreadConnection(false)->ServerThreadId();
  }).join();

  EXPECT_EQ(other.depth_at_start, 0) << "the other thread saw this thread's depth";
  EXPECT_EQ(other.depth_inside, 2);
  EXPECT_EQ(other.depth_after, 0);
  EXPECT_GT(other.id, 0);
  EXPECT_NE(other.connection, main_connection);
  EXPECT_EQ(TransactionDepth(), 1) << "the other thread's scopes changed this thread's depth";
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(cardId) FROM MemberCardLog"), "2")
      << "only the other thread's commit is visible";

  service_.RollbackTransaction();
  EXPECT_EQ(db_.Scalar("SELECT GROUP_CONCAT(cardId) FROM MemberCardLog"), "2")
      << "this thread's rollback reached the other thread's row";
}

// Whatever leaves a scope, not only the system's own exception type, gives its level back, and
// the outermost scope rolls the transaction back. The fault comes from the service's clock,
// read right after the first card was stored inside the service's scope.
TEST_F(TransactionTest, AnExceptionOfAnyTypeEndsTheScopesItLeaves) {
  // Three cards of type 1 for the service to change to type 2. The final count of type 2 shows
  // that no change was committed.
  for (int i = 1; i <= 3; ++i)
    Insert("INSERT INTO MemberCard (serial, cardTypeId) VALUES ('S', 1)");
  struct Case {
    const char* name;
    std::function<void()> raise;
  } cases[] = {
      {"std::out_of_range", [] { throw std::out_of_range("index out of range"); }},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }},
      {"Exception", [] { throw Exception("the system's own"); }},
  };
  const DateTime today = EncodeDate(2024, 3, 15);
  // Each exception type is run twice: once with the service's scope outermost, and once nested
  // inside the test's own. Afterwards the depth must equal what the test itself opened.
  for (const Case& c : cases) {
    for (bool nested : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (nested ? ", nested" : ", outermost"));
      testing::TriggerClock clock(today, 1, c.raise);
      testing::ServiceClockGuard use(clock);
      if (nested) service_.BeginTransaction();
      EXPECT_ANY_THROW(MemberCardService::Instance().changeCardTypeOfInactiveCards(
          2, 1, today, today - 365, 0, 0));
      EXPECT_EQ(clock.readings(), 1) << "the fault was not met inside the scope";
      EXPECT_EQ(TransactionDepth(), nested ? 1 : 0) << "the service's level was not given back";
      EXPECT_EQ(ThreadConnection().InTransaction(), nested);
      // In the nested case, the test ends its own level here, rolling the transaction back, before
      // the checks that apply to both runs.
      if (nested) service_.RollbackTransaction();
      EXPECT_FALSE(ThreadConnection().InTransaction()) << "the stored card stays uncommitted";
      EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM MemberCard WHERE cardTypeId = 2"), 0);
    }
  }
}

// Commit and Rollback on an ended guard do nothing more, and its destructor does not end another
// level. An outer guard that goes away without Commit rolls back, so the row is gone. A guard
// committed before it goes makes its row visible.
TEST_F(TransactionTest, AGuardRollsBackUnlessCommittedAndEndsItsLevelOnce) {
  MemberCardLog log = Log(1);
  {
    TransactionScope outer(service_);
    {
      TransactionScope inner(service_);
      EXPECT_EQ(TransactionDepth(), 2);
      EXPECT_GT(service_.add(&log), 0);
      inner.Commit();
      inner.Commit();
      inner.Rollback();
      EXPECT_EQ(TransactionDepth(), 1) << "an ended guard ended another level";
    }
    EXPECT_EQ(TransactionDepth(), 1) << "a committed guard ended another level when it went";
    EXPECT_TRUE(ThreadConnection().InTransaction());
  }
  EXPECT_EQ(TransactionDepth(), 0);
  EXPECT_FALSE(ThreadConnection().InTransaction());
  EXPECT_EQ(CommittedRows(), 0) << "an unended outermost guard committed";

  {
    TransactionScope scope(service_);
    EXPECT_GT(service_.add(&log), 0);
    scope.Commit();
  }
  EXPECT_EQ(CommittedRows(), 1);
}

// A guard whose destructor cannot reach the server swallows the rollback error yet still lowers
// the depth. A new guard that cannot begin throws from its constructor without counting a level.
TEST_F(TransactionTest, AGuardGoingAwayNeverThrowsAndStillGivesItsLevelBack) {
  {
    TransactionScope scope(service_);
    // The thread's connection goes away, and no new one can be made: the rollback of the
    // unended guard meets the stored password's error.
    ConnectionRegistry::Instance().ReleaseAllConnections();
    // The section is selected first, so the bad value replaces the Database section's password.
    TConfigFile::GetInstance().SelectSection("Database");
    TConfigFile::GetInstance().WriteString("Password", "not hex");
    ASSERT_ANY_THROW(GetThreadConnection(false));
  }
  EXPECT_EQ(TransactionDepth(), 0);
  // The assertion wraps a declaration, so it is the constructor itself that must throw, because
  // the connection still cannot be made.
  EXPECT_ANY_THROW(TransactionScope another(service_));
  EXPECT_EQ(TransactionDepth(), 0) << "a scope that could not begin counted a level";
}

}  // namespace
}  // namespace ab
