// What a restore may run on its own connection per table: the statements of dump scripts
// (this system's, mariadb-dump's) and look-alikes that must stay in script order.

#include "platform/db/statement_roles.h"

#include <gtest/gtest.h>

#include <string>

namespace ab {
namespace {

using db::StatementRole;

// Renders bytes as a hexadecimal literal, the form a dump uses for EXECUTE IMMEDIATE. For the byte
// 0x4A, 0x4A >> 4 = 4 and 0x4A & 15 = 10, so "J" becomes X'4A'.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out = "X'";
  // Reading each byte as unsigned char keeps bytes at or above 0x80 non-negative. A GBK lead byte
  // such as 0xBB then shifts to 11 and indexes inside kDigits, giving "BB".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + "'";
}

// "role table [variables]" of a statement.
std::string Describe(const std::string& statement, bool gbk = true) {
  // gbk defaults to true because most cases hold GBK names. The trailing-0x60 test shows the same
  // bytes classified differently when it is false.
  db::StatementClass c = db::ClassifyStatement(statement, gbk);
  // The array is indexed by the role's integer value, so these names must stay in the same order
  // as the StatementRole values they label.
  static const char* const kNames[] = {"session", "database", "alter-database", "table-start",
                                       "table-data", "trigger", "other"};
  std::string out = kNames[static_cast<int>(c.role)];
  // Statements without a table, such as UNLOCK TABLES and the session settings, leave this out and
  // read as the bare role plus any variables.
  if (!c.table.empty()) out += " " + c.table;
  // Variables appear in the order ClassifyStatement reports them. The expected texts show them
  // lowercased, with scope prefixes such as @@session. dropped and a single @ kept for user
  // variables.
  for (const auto& v : c.variables) out += " " + v;
  return out;
}

TEST(StatementRolesTest, TheStatementsOfADumpFindTheirRole) {
  // The name's last byte 0x60 is a trail byte here. A reader splitting on backquotes byte by byte
  // would end the name early, so the USE and EXECUTE IMMEDIATE cases check that it stays whole.
  const std::string gbk_name = "\xBB\xE1\xD4\xB1\x81\x60";  // 会员 and a character ending in `
  // Each case pairs a statement with the Describe text it must give when read as GBK; an empty
  // expected table means none was reported.
  struct Case {
    std::string statement;
    std::string expected;
  } cases[] = {
      // Session settings.
      {"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
       "session @old_character_set_client"},
      {"/*!40101 SET NAMES gbk */",
       "session character_set_client character_set_connection character_set_results "
       "collation_connection"},
      {"/*!40101 SET NAMES utf8mb4 COLLATE utf8mb4_general_ci */",
       "session character_set_client character_set_connection character_set_results "
       "collation_connection"},
      {"SET CHARACTER SET latin1",
       "session character_set_client character_set_connection character_set_results "
       "collation_connection"},
      {"/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */",
       "session @old_foreign_key_checks foreign_key_checks"},
      {"/*!40103 SET TIME_ZONE='+00:00' */", "session time_zone"},
      {"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */",
       "session @old_sql_mode sql_mode"},
      {"/*!50003 SET SESSION SQL_MODE='STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' */",
       "session sql_mode"},
      {"SET @@session.unique_checks = 0, @@sql_log_bin := IF(1, 0, 1), local autocommit=1",
       "session unique_checks sql_log_bin autocommit"},
      {"/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */",
       "session collation_connection"},
      {"USE mysql", "session use"},
      {"USE `" + gbk_name + "`", "session use"},
      // Not the session's alone.
      {"SET GLOBAL max_connections = 10", "other"},
      {"SET @@global.sql_mode = ''", "other"},
      {"SET SESSION x = 1, GLOBAL y = 2", "other"},
      {"SET PASSWORD = PASSWORD('x')", "other"},
      {"SET STATEMENT max_statement_time=1 FOR SELECT 1", "other"},
      {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", "other"},
      {"SET ROLE admin", "other"},
      // The database.
      {"DROP DATABASE IF EXISTS `db`", "database"},
      {"CREATE DATABASE `db` /*!40100 DEFAULT CHARACTER SET gbk COLLATE gbk_chinese_ci */",
       "database"},
      {"ALTER DATABASE COLLATE gbk_chinese_ci", "alter-database"},
      // A table's load.
      {"DROP TABLE IF EXISTS `cardtype`", "table-start cardtype"},
      {"DROP TABLE `a``b`", "table-start a`b"},
      {"CREATE TABLE `cardtype` (\n  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
       "  `name` varchar(50) DEFAULT 'a (select'\n) ENGINE=InnoDB DEFAULT CHARSET=gbk "
       "COMMENT='as select like'",
       "table-start cardtype"},
      {"CREATE TABLE IF NOT EXISTS t (a INT AS (b + 1) VIRTUAL, b INT) WITH SYSTEM VERSIONING",
       "table-start t"},
      {"LOCK TABLES `cardtype` WRITE", "table-data cardtype"},
      {"UNLOCK TABLES", "table-data"},
      {"INSERT INTO `cardtype` VALUES (1,'a'),(2,'b')", "table-data cardtype"},
      {"INSERT INTO `intl` (`id`,`u8`,`hidden`) VALUES (1,_utf8mb4 X'F09F9880',NULL)",
       "table-data intl"},
      {"/*!40000 ALTER TABLE `t` DISABLE KEYS */", "table-data t"},
      {"CREATE DEFINER=`root`@`127.0.0.1` TRIGGER CardType_bi0 BEFORE INSERT ON CardType FOR "
       "EACH ROW SET NEW.validity = NEW.validity - 1",
       "trigger CardType"},
      {"CREATE DEFINER=\"root\"@\"%\" TRIGGER \"t\" AFTER DELETE ON \"x\"\"y\" FOR EACH ROW "
       "BEGIN END",
       "trigger x\"y"},  // created under ANSI_QUOTES
      {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `tr` BEFORE "
       "UPDATE ON `m` FOR EACH ROW SET NEW.a = 1 */",
       "trigger m"},
      // Hexadecimal statements read as what they hold, GBK names with a trailing 0x60 whole.
      {"EXECUTE IMMEDIATE " + Hex("DROP TABLE IF EXISTS `" + gbk_name + "`"),
       "table-start " + gbk_name},
      {"EXECUTE IMMEDIATE " + Hex("INSERT INTO `" + gbk_name + "` VALUES ('\x81\x60')"),
       "table-data " + gbk_name},
      {"EXECUTE IMMEDIATE " + Hex("LOCK TABLES `" + gbk_name + "` WRITE"),
       "table-data " + gbk_name},
      {"EXECUTE IMMEDIATE " + Hex("CREATE FUNCTION f() RETURNS INT RETURN 1"), "other"},
      {"EXECUTE IMMEDIATE 'DROP TABLE t'", "other"},
      // Look-alikes that read other tables or qualify names: in script order.
      {"CREATE TABLE t LIKE u", "other"},
      {"CREATE TABLE t (LIKE u)", "other"},
      {"CREATE TABLE t (a INT) SELECT a FROM u", "other"},
      {"CREATE TABLE t (a INT) AS SELECT a FROM u", "other"},
      {"CREATE TEMPORARY TABLE t (a INT)", "other"},
      {"DROP TABLE a, b", "other"},
      {"DROP TEMPORARY TABLE t", "other"},
      {"DROP TABLE db.t", "other"},
      {"INSERT INTO t SELECT * FROM u", "other"},
      {"INSERT INTO t (a) SELECT a FROM u", "other"},
      {"INSERT INTO db.t VALUES (1)", "other"},
      {"LOCK TABLES a WRITE, b WRITE", "other"},
      {"ALTER TABLE t ADD COLUMN c INT", "other"},
      {"CREATE VIEW v AS SELECT 1", "other"},
      {"DROP VIEW IF EXISTS `v`", "other"},
      {"CREATE FUNCTION f() RETURNS INT RETURN 1", "other"},
      {"SELECT 1", "other"},
      {"", "other"},
  };
  // Every case is checked even after an earlier one fails. The statement is streamed with each
  // mismatch, so the failing row can be found among the dozens.
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.statement), c.expected) << c.statement;
  }
}

// The same bytes give table-start under GBK and other without it. Read one byte at a time, 0x60
// closes the quoted name early and the final backquote is left over, so the statement no longer
// matches a single-table DROP.
TEST(StatementRolesTest, OutsideGbkATrailByte0x60EndsAName) {
  const std::string statement = "DROP TABLE IF EXISTS `\xBB\xE1\x81\x60`";
  EXPECT_EQ(Describe(statement, true), "table-start \xBB\xE1\x81\x60");
  EXPECT_EQ(Describe(statement, false), "other") << "read as single bytes the name ends early";
}

// SameTable folds only ASCII letter case. A byte that follows a GBK lead byte is compared exactly,
// so 0x41 and 0x61 there remain different characters.
TEST(StatementRolesTest, TablesCompareWithoutAsciiCaseButWithTheirGbkBytes) {
  EXPECT_TRUE(db::SameTable("CardType", "cardtype"));
  // A longer name never matches, even when it starts with the whole of the other.
  EXPECT_FALSE(db::SameTable("cardtype", "cardtypes"));
  // 0xD5 0x41 and 0xD5 0x61 are two different GBK characters, not one in two cases.
  EXPECT_FALSE(db::SameTable("\xD5\x41", "\xD5\x61"));
}

}  // namespace
}  // namespace ab
