// What the state says about the service's health, and the texts the owner gets.

#include "shell/health.h"

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/text.h"

namespace ab {
namespace {

// Seconds are always zero. The date and the time of day are added, so a DateTime counts in days
// and an hour is 1/24 of one, which Backups relies on when it subtracts hours_ago / 24.
DateTime At(int y, int mo, int d, int h, int mi = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, 0);
}

// Every assessment below is given this fixed moment, so the ages the cases name come out exactly.
const DateTime kNow = At(2024, 3, 16, 13, 30);

// Last good backup `hours_ago` before kNow (none when negative), `failures` failed runs since.
ServiceState Backups(double hours_ago, int failures, const std::string& reason = "") {
  ServiceState s;
  // A first record more than two weeks before kNow gives a state with no backup a large age, and
  // the last case of the first test depends on it.
  s.service.first_seen = At(2024, 3, 1, 8);
  // A negative hours_ago leaves last_success_time unset, which is how the cases write "never".
  if (hours_ago >= 0) s.backup.last_success_time = kNow - hours_ago / 24;
  s.backup.consecutive_failures = failures;
  if (failures > 0) {
    // The latest failure is 0.1 / 24 of a day before kNow, six minutes. That is newer than any
    // success the cases set, since the smallest hours_ago they use is 1.
    s.backup.failure_time = kNow - 0.1 / 24;
    s.backup.failure_reason = reason;
  }
  return s;
}

std::string Areas(const Health& h) {
  std::string out;
  // Each problem adds its area, a "!" when it is an incident, and a space, in the order the
  // assessment lists them. No problems give the empty string that the cases use for healthy.
  for (const Problem& p : h.problems) out += p.area + (p.incident ? "!" : "") + " ";
  return out;
}

TEST(HealthTest, BackupsAreBehindAfterTheThresholdAndFailingAfterOneFailedRun) {
  AlertSettings settings;  // 26 hours
  struct Case {
    double hours_ago;
    int failures;
    const char* areas;  // "!" marks an incident worth a text
  } cases[] = {
      {1, 0, ""},
      {25.9, 0, ""},
      {26.1, 0, "backup! "},
      {1, 1, "backup "},
      {1, 2, "backup "},
      {1, 3, "backup! "},
      {30, 5, "backup! backup! "},
      {-1, 0, "backup! "},  // never: counted from the first record (2024-03-01)
  };
  // Every case gives the reason "x". One or two failures make a problem but no incident, and three
  // make an incident. With 30 hours and 5 failures, both the age and the failure count are
  // incidents, so the area appears twice.
  for (const Case& c : cases) {
    Health h = AssessHealth(Backups(c.hours_ago, c.failures, "x"), settings, kNow);
    EXPECT_EQ(Areas(h), c.areas) << c.hours_ago << " hours, " << c.failures << " failures";
    // healthy() must agree with the table: it is true exactly when no area was listed, whether
    // incident or not.
    EXPECT_EQ(h.healthy(), std::string(c.areas).empty());
  }
  // With the threshold lowered to 2 hours, a backup 3 hours old, healthy under the default,
  // becomes an incident.
  settings.after_hours = 2;
  EXPECT_EQ(Areas(AssessHealth(Backups(3, 0), settings, kNow)), "backup! ");
  // A default state has no first record and no backup, so there is no age to compare with the
  // threshold.
  EXPECT_TRUE(AssessHealth(ServiceState{}, settings, kNow).healthy())
      << "nothing recorded: no age to judge (status reports the missing file itself)";
}

TEST(HealthTest, TheDailyWorkTheOffsiteCopyAndTheDrillCount) {
  AlertSettings settings;
  ServiceState s = Backups(1, 0);
  // A partial daily run two hours ago is still healthy. Only a failed one becomes a "daily"
  // problem, and even that is no incident.
  s.daily.time = kNow - 2.0 / 24;
  s.daily.result = "partial";
  EXPECT_TRUE(AssessHealth(s, settings, kNow).healthy()) << "a refused reminder text";
  s.daily.result = "failed";
  // The error is set in GBK form while the search below uses the literal as written, so the
  // summary must carry the text in the literal's encoding.
  s.daily.error = gbk("加载xml规则失败");
  EXPECT_EQ(Areas(AssessHealth(s, settings, kNow)), "daily ");
  EXPECT_NE(AssessHealth(s, settings, kNow).problems[0].summary.find("加载xml规则失败"),
            std::string::npos);

  s = Backups(1, 0);
  s.offsite.enabled = true;
  // The last copy is 27 hours old, yet off-site only counts as an incident while files are waiting
  // and copies are enabled.
  s.offsite.last_copied_time = kNow - 27.0 / 24;
  s.offsite.files_waiting = 0;
  EXPECT_TRUE(AssessHealth(s, settings, kNow).healthy()) << "nothing waiting";
  s.offsite.files_waiting = 4;
  EXPECT_EQ(Areas(AssessHealth(s, settings, kNow)), "offsite! ");
  s.offsite.enabled = false;
  EXPECT_TRUE(AssessHealth(s, settings, kNow).healthy()) << "off-site copies switched off";
  s.offsite.enabled = true;
  s.offsite.files_waiting = 0;
  // A backup purged before it was ever copied is a warning, not a problem: the state stays healthy
  // and the warning names the file.
  s.offsite.purged_never_copied = {"2024-03-01_10-00.bak"};
  Health purged = AssessHealth(s, settings, kNow);
  EXPECT_TRUE(purged.healthy()) << "a warning: those backups are gone for good";
  ASSERT_EQ(purged.warnings.size(), 1u);
  EXPECT_NE(purged.warnings[0].find("2024-03-01_10-00.bak"), std::string::npos);

  s = Backups(1, 0);
  // The fields are positional: when, which backup, passed, error. A drill one day old that passed
  // is healthy, and the same drill failing is an incident.
  s.drill = {kNow - 1, "2024-03-15_02-00.bak", true, ""};
  EXPECT_TRUE(AssessHealth(s, settings, kNow).healthy());
  s.drill.passed = false;
  EXPECT_EQ(Areas(AssessHealth(s, settings, kNow)), "drill! ");
}

TEST(HealthTest, AlertTextsSpeakInTheSystemsVoiceWithTheBranchAndTheReason) {
  AlertSettings settings;
  settings.branch = "12";
  // 27.5 hours and 2 failures: below three failures the text speaks of the age, shown as 27 whole
  // hours, and the long write error shrinks to its short reason.
  ServiceState s = Backups(27.5, 2, "Cannot write \"/srv/b/.2024.bak.partial\": No space left on device");
  EXPECT_EQ(utf8(AlertText("backup", s, settings, kNow)),
            "自动备份提醒：门店12已有27小时没有成功备份，最近错误：磁盘已满。");
  // With three failures, the text names the run of failures instead of the age.
  s = Backups(5, 3, "No database connection");
  EXPECT_EQ(utf8(AlertText("backup", s, settings, kNow)),
            "自动备份提醒：门店12的自动备份已连续3次失败，最近错误：无法连接数据库。");
  // The recovery text shows the last success as month, day and hour:minute.
  s.backup.last_success_time = At(2024, 3, 16, 9, 5);
  EXPECT_EQ(utf8(RecoveryText("backup", s, settings)),
            "自动备份提醒：门店12的自动备份已恢复正常，最近一次成功备份：3月16日 09:05。");
  // An empty branch changes how the texts name the shop.
  settings.branch.clear();
  s = Backups(-1, 0);
  // With no backup ever made, the age is counted from first_seen, which gives 30 hours.
  s.service.first_seen = kNow - 30.0 / 24;
  EXPECT_EQ(utf8(AlertText("backup", s, settings, kNow)),
            "自动备份提醒：本店已有30小时没有成功备份。");
  // The drill's own error text does not appear in the alert.
  s.drill = {kNow, "x.bak", false, "table x differs"};
  EXPECT_EQ(utf8(AlertText("drill", s, settings, kNow)),
            "自动备份提醒：本店的恢复演练失败，最近的备份可能无法恢复。");
}

TEST(HealthTest, ShortReasonsNameWhatAnOwnerCanAct) {
  struct Case {
    std::string error;
    const char* reason;
  } cases[] = {
      {"Cannot write \"/srv/x\": No space left on device", "磁盘已满"},
      {gbk("无法写入 \"/srv/x\": 设备上没有空间"), "磁盘已满"},
      {"Cannot write \"/srv/x\": Disk quota exceeded", "磁盘配额已满"},
      {"Cannot create folder \"/mnt/usb\": Read-only file system", "备份目录只读"},
      {"Cannot create folder \"/srv/b\": Permission denied", "备份目录没有写入权限"},
      {"Access denied for user 'root'@'localhost' (using password: YES)", "数据库拒绝登录"},
      {"Lost connection to server during query", "无法连接数据库"},
      {"Can't connect to server on '127.0.0.1' (111)", "无法连接数据库"},
      {"No connection to the membership database", "无法连接数据库"},
      {gbk("启动本地服务器失败"), "本地数据库服务无法启动"},
      {"Unknown database 'shop'", "数据库不存在"},
      {"Cannot write \"/srv/x\": Input/output error", "磁盘读写错误"},
      {"something else entirely", "备份出错，详见日志"},
      {"", "备份出错，详见日志"},
  };
  // Each input, GBK or English, maps to one short reason, and anything unmatched, the empty string
  // included, gets the generic one. Results are compared after utf8(), and a failure prints the
  // input the same way.
  for (const Case& c : cases) EXPECT_EQ(utf8(ShortReason(c.error)), c.reason) << utf8(c.error);

  // Off-site errors have their own table. A missing directory on the remote is not among the known
  // causes, so it gets the generic copy reason.
  Case offsite[] = {
      {"Cannot list the off-site remote \"nas:b\": dial tcp 10.0.0.5:22: connect: connection refused",
       "无法连接异地存储"},
      {"Off-site copy of x to \"oss:b\" failed: AccessDenied: Access Denied", "异地存储拒绝登录"},
      {"Off-site copy of x failed: couldn't connect SSH: ssh: unable to authenticate",
       "异地存储拒绝登录"},
      {"rclone did not finish in time and was stopped (x)", "复制超时"},
      {"Off-site copy of x failed: quota exceeded", "异地存储空间已满"},
      {"exec: rclone: not found (off-site copies need rclone: install the Debian package rclone)",
       "没有安装rclone"},
      {"Cannot list the off-site remote \"/mnt/usb\": directory not found", "复制出错，详见日志"},
  };
  for (const Case& c : offsite) {
    EXPECT_EQ(utf8(ShortOffsiteReason(c.error)), c.reason) << utf8(c.error);
  }
}

}  // namespace
}  // namespace ab
