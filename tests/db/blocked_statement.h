#pragma once
// The fixture of the lost-link tests of the database layer: a statement that blocks on a user
// lock the test holds, and its session killed from a third connection while it waits.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/db/connection.h"
#include "support/test_database.h"

namespace ab::testing {

// A statement blocked on a user lock the test holds, killed from the test's session. The lock is
// named after the test's database, so tests that run at the same time never share it.
class BlockedStatement {
 public:
  BlockedStatement(TestDatabase& db, db::Connection& victim)
      : db_(db), victim_(victim), killer_(db.settings()), lock_(db.name()) {
    db_.Exec("SELECT GET_LOCK('" + lock_ + "', 10)");
    killer_.Open();
  }

  // The lock's name, for the statement that is to block: "SELECT GET_LOCK('<lock>', 10)".
  const std::string& lock() const { return lock_; }
  ~BlockedStatement() { Release(); }

  // Waits until the victim's session waits for the lock, then kills it.
  void KillWhenBlocked(unsigned long thread_id) {
    for (int i = 0; i < 500; ++i) {
      auto q = killer_.OpenQuery(
          "SELECT COUNT(*) AS c FROM information_schema.PROCESSLIST WHERE ID=:p0 AND "
          "STATE = 'User lock'",
          {static_cast<int64_t>(thread_id)});
      if (q->AsInteger("c") > 0) {
        killer_.Execute("KILL CONNECTION " + std::to_string(thread_id));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the victim never blocked";
  }
  // From the main thread: waits until the killed session has left the server. Its statement may still be waking from
  // the kill when the client already sees the lost link; a lock released before then could be
  // taken by that statement, which would then finish as if it had never been killed.
  void WaitUntilGone(unsigned long thread_id) {
    for (int i = 0; i < 500; ++i) {
      // On the test's own connection: the killer's may still be busy on the other thread.
      if (db_.Count("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=" +
                    std::to_string(thread_id)) == 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the killed session never ended";
  }
  // Only the session that took the lock can release it: the test's own, from the main thread.
  void Release() {
    if (!released_) db_.Exec("SELECT RELEASE_LOCK('" + lock_ + "')");
    released_ = true;
  }

 private:
  TestDatabase& db_;
  db::Connection& victim_;
  db::Connection killer_;
  std::string lock_;
  bool released_ = false;
};

}  // namespace ab::testing
