// The rewriting of a dump's statements for a restore into another database: what is renamed,
// what is data and stays, and what the guard refuses.

#include "platform/db/database_rename.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace ab {
namespace {

// Spells each byte as two uppercase hexadecimal digits, high half first, so a byte 0xD5 becomes
// "D5" and a three-byte text becomes six digits; the tests use it to build EXECUTE IMMEDIATE X'…'
// statements from readable SQL.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One renaming check: the statements in `before` go through the same renamer first, so that a
// session setting they carry, such as SQL_MODE or SET NAMES, is in force when `in` is renamed and
// compared with `out`.
struct Case {
  std::vector<std::string> before;  // statements of the script that come first
  std::string in, out;
  // Printed with a failing comparison, to tell the cases apart.
  const char* why;
  // The database name the renamer looks for; the last two cases replace it with a GBK-encoded
  // name.
  std::string from = "shop";
};

TEST(DatabaseRenameTest, TheDatabaseAndItsQualifiedReferencesAreRenamedAndNothingElse) {
  const std::string view = "CREATE VIEW `v` AS select `t`.`a` AS `a` from `shop`.`t`";
  const std::string renamed_view = "CREATE VIEW `v` AS select `t`.`a` AS `a` from `copy`.`t`";
  // Each `in` is one statement as the dump writes it; where `out` equals `in`, the case shows text
  // the renamer must leave alone.
  const Case cases[] = {
      {{}, "USE `shop`", "USE `copy`", "the script's USE"},
      {{}, "USE mysql", "USE mysql", "USE mysql stays"},
      {{}, "DROP DATABASE IF EXISTS `shop`", "DROP DATABASE IF EXISTS `copy`", "the DROP"},
      {{},
       "CREATE DATABASE `shop` /*!40100 DEFAULT CHARACTER SET gbk COLLATE gbk_chinese_ci */",
       "CREATE DATABASE `copy` /*!40100 DEFAULT CHARACTER SET gbk COLLATE gbk_chinese_ci */",
       "the CREATE, its options untouched"},
      {{}, "CREATE DATABASE `Shop`", "CREATE DATABASE `copy`", "letter case as the server"},
      {{}, "ALTER DATABASE COLLATE gbk_bin", "ALTER DATABASE COLLATE gbk_bin",
       "the dump's ALTER names no database"},
      {{}, "ALTER DATABASE `shop` COMMENT 'x'", "ALTER DATABASE `copy` COMMENT 'x'",
       "an ALTER that names it"},
      {{}, view, renamed_view, "a view on a qualified table"},
      {{}, "SELECT `shop`.`t`.`c`, shop . t.c FROM shop.t", "SELECT `copy`.`t`.`c`, `copy` . t.c "
       "FROM `copy`.t", "three parts, blanks around the dot, unquoted"},
      {{}, "SELECT `x`.`shop` FROM `x`", "SELECT `x`.`shop` FROM `x`",
       "a second part named like the database is a column"},
      {{}, "SELECT 'shop.t', \"shop\".t, 1.5", "SELECT 'shop.t', \"shop\".t, 1.5",
       "quoted texts are data"},
      {{"/*!50003 SET SESSION SQL_MODE='ANSI_QUOTES' */"}, "SELECT \"shop\".t",
       "SELECT `copy`.t", "under ANSI_QUOTES \"…\" is a name"},
      {{"/*!50003 SET SESSION SQL_MODE='ANSI_QUOTES' */", "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */"},
       "SELECT \"shop\".t", "SELECT \"shop\".t", "... until the mode goes back"},
      {{}, "SELECT 1 /* `shop`.t */ FROM t -- shop.t\n", "SELECT 1 /* `shop`.t */ FROM t -- shop.t\n",
       "comments are left as they are"},
      {{}, "SELECT '\xD5\x5C', `shop`.t", "SELECT '\xD5\x5C', `copy`.t",
       "a GBK trail byte 0x5C escapes no quote"},
      {{"/*!40101 SET NAMES latin1 */"}, "SELECT 'a\\', `shop`.t", "SELECT 'a\\', `shop`.t",
       "... but in single bytes it does"},
      {{}, "SELECT `\xB1\x60`, `shop`.t", "SELECT `\xB1\x60`, `copy`.t",
       "nor does a trail byte 0x60 end a name"},
      {{}, "INSERT INTO `t` VALUES ('`shop`.x',_gbk X'D55C',NULL,1.5),('shop.t',X'00')",
       "INSERT INTO `t` VALUES ('`shop`.x',_gbk X'D55C',NULL,1.5),('shop.t',X'00')",
       "rows are data"},
      {{}, "INSERT INTO `shop`.`t` VALUES (1)", "INSERT INTO `copy`.`t` VALUES (1)",
       "a table named with the database"},
      {{}, "EXECUTE IMMEDIATE X'" + Hex(view) + "'", "EXECUTE IMMEDIATE X'" + Hex(renamed_view) + "'",
       "a statement written in hexadecimal"},
      {{}, "EXECUTE IMMEDIATE X'" + Hex("INSERT INTO `\xB1\x60` VALUES ('`shop`.t')") + "'",
       "EXECUTE IMMEDIATE X'" + Hex("INSERT INTO `\xB1\x60` VALUES ('`shop`.t')") + "'",
       "... whose rows stay"},
      {{},
       "CREATE DEFINER=`root`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 "
       "03:00:00' ON COMPLETION PRESERVE ENABLE COMMENT 'enable' DO UPDATE t SET enable = 1",
       "CREATE DEFINER=`root`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 "
       "03:00:00' ON COMPLETION PRESERVE DISABLE COMMENT 'enable' DO UPDATE t SET enable = 1",
       "an event of a copy is created disabled, its body untouched"},
      {{}, "CREATE EVENT e ON SCHEDULE AT '2030-01-01' DISABLE ON SLAVE DO SELECT 1",
       "CREATE EVENT e ON SCHEDULE AT '2030-01-01' DISABLE ON SLAVE DO SELECT 1",
       "a disabled one stays"},
      {{"/*!40101 SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci */"},
       "CREATE VIEW v AS SELECT 1 FROM `" + utf8(gbk("会员")) + "`.t",
       "CREATE VIEW v AS SELECT 1 FROM `copy`.t", "a UTF-8 section names it in UTF-8",
       gbk("会员")},
      {{}, "CREATE VIEW v AS SELECT 1 FROM `" + gbk("会员") + "`.t",
       "CREATE VIEW v AS SELECT 1 FROM `copy`.t", "... a GBK one in GBK", gbk("会员")},
  };
  // A fresh renamer for every case keeps the mode and character set set by one case's `before`
  // lines from reaching the next case.
  for (const auto& c : cases) {
    // The next test passes {false, false} and gets exact-name matching with events left enabled,
    // so these two flags turn on letter-case folding and event disabling.
    db::DatabaseRename rename(c.from, "copy", {true, true});
    // The loop variable is a copy because the call rewrites its argument in place; the rewritten
    // `before` lines are discarded, and only their effect on the renamer's state counts.
    for (std::string s : c.before) rename(s);
    std::string statement = c.in;
    rename(statement);
    EXPECT_EQ(statement, c.out) << c.why;
  }
}

TEST(DatabaseRenameTest, WithoutIgnoreCaseOnlyTheExactNameIsRenamed) {
  db::DatabaseRename rename("shop", "copy", {false, false});
  std::string s = "SELECT 1 FROM `Shop`.t, `shop`.u";
  rename(s);
  // `Shop` differs from "shop" only in letter case, so without folding only the second reference
  // changes.
  EXPECT_EQ(s, "SELECT 1 FROM `Shop`.t, `copy`.u");
  s = "CREATE EVENT e ON SCHEDULE EVERY 1 DAY ENABLE DO SELECT 1";
  rename(s);
  EXPECT_EQ(s, "CREATE EVENT e ON SCHEDULE EVERY 1 DAY ENABLE DO SELECT 1")
      << "events stay enabled when asked";
}

// The guard: a statement that would select, drop, create or alter a database other than the source
// is refused with an Exception, even when it is hidden inside a hexadecimal EXECUTE IMMEDIATE.
TEST(DatabaseRenameTest, AStatementSelectingAnyOtherDatabaseIsRefused) {
  for (const std::string& statement : std::vector<std::string>{
           "USE `other`", "DROP DATABASE `other`", "CREATE DATABASE IF NOT EXISTS other",
        "ALTER SCHEMA `other` COMMENT 'x'",
        "EXECUTE IMMEDIATE X'" + Hex("USE `other`") + "'"}) {
    db::DatabaseRename rename("shop", "copy", {true, true});
    std::string s = statement;
    EXPECT_THROW(rename(s), Exception) << statement;
  }
  db::DatabaseRename rename("shop", "copy", {true, true});
  std::string s = "USE `COPY`";
  // "COPY" is the target name in other letters, so it passes the guard.
  EXPECT_NO_THROW(rename(s)) << "its own target in another letter case";
  // created() stays false until a CREATE DATABASE of the source has been rewritten; a USE alone
  // does not set it.
  EXPECT_FALSE(rename.created());
  s = "CREATE DATABASE `shop`";
  rename(s);
  EXPECT_TRUE(rename.created());
}

}  // namespace
}  // namespace ab
