#pragma once
// The service base and the nested per-thread transaction scope. Only the outermost scope of a
// thread starts, commits or rolls back; inner scopes only count. Begin while the connection is
// already in a transaction that no scope of this thread recorded records nothing, and the matching
// commit does not commit. A commit or rollback without a matching begin does nothing.
//
// When a thread's transaction is lost with its link, its scope is marked rolled back: statements
// of the data layer fail until the outermost scope ends, and the outermost commit raises instead
// of reporting success. This needs the hook of InstallTransactionLostHook, which the shared
// wiring of the front ends installs.

#include <cstdint>

namespace ab {

class BaseDao;

class BaseService {
 public:
  virtual ~BaseService() = default;
  virtual BaseDao* GetDao() = 0;

  // Throws DbError when the thread has no connection, before any depth is recorded. Whatever it
  // throws, the thread's depth and the connection's transaction are as they were before.
  void BeginTransaction();
  // At the outermost level: raises DbError when the transaction was lost with its link, and
  // when the commit itself fails (the transaction is then rolled back as far as it can be). The
  // level has ended in either case.
  void CommitTransaction();
  // Never ends more than one level. At the outermost level a rollback the server refuses raises
  // DbError; the level has ended anyway.
  void RollbackTransaction();
};

// One level of the calling thread's nested transaction scope, as a guard: the constructor opens
// it (BeginTransaction, whose errors reach the caller with nothing opened), Commit() and
// Rollback() end it, and a guard that goes out of scope unended (an exception of any type, an
// early return) rolls its level back. The destructor never throws: an error of that rollback is
// dropped, the depth is lowered in any case. After Commit() or Rollback() — also when they threw —
// the guard has ended its level and does nothing more.
//
// Use it on the thread that made it, around the statements of one unit of work:
//
//   TransactionScope scope(*this);
//   ... statements ...
//   scope.Commit();
class [[nodiscard]] TransactionScope {
 public:
  explicit TransactionScope(BaseService& service);
  ~TransactionScope();
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;

  void Commit();
  void Rollback();
  bool ended() const { return ended_; }

 private:
  BaseService& service_;
  bool ended_ = false;
};

// The calling thread's transaction depth (0 outside any recorded scope), for tests.
int32_t TransactionDepth();

// Installs the connection layer's hook that marks a thread's scope as rolled back when its
// transaction is lost with the link. Idempotent; the shared wiring of every front end calls it.
void InstallTransactionLostHook();

}  // namespace ab
