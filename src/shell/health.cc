/*
 * Judges the backup service's health from its recorded state and turns that judgement into alert
 * and recovery texts. AssessHealth checks backups, the daily work, the off-site copy and the
 * restore drill against the alert threshold in hours. It collects problems, each flagged as an
 * incident or not, and warnings. Health::Incident reports whether an area has an incident, and
 * IncidentAreas lists the areas that can have one. AlertText and RecoveryText build the message
 * for one area, shortening error text through ShortReason and ShortOffsiteReason.
 */
#include "shell/health.h"

#include <algorithm>
#include <cstdio>

#include "config/config_file.h"
#include "platform/text.h"

namespace ab {
namespace {

// DateTime differences are in days; multiplying by this gives seconds.
constexpr double kSecondsPerDay = 86400.0;

std::string When(DateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", value); }

// Date-times are days in a double: a difference of whole hours may come out a hair short.
constexpr double kSlackSeconds = 0.5;

// Example: a two-hour gap that comes out as 7199.9999 seconds becomes 7200.4999 / 3600, which
// truncates to 2 rather than 1.
int Hours(double seconds) { return static_cast<int>((seconds + kSlackSeconds) / 3600.0); }

// The same slack applies here: with a threshold of 24 hours, 86399.7 seconds counts as reached.
bool AtLeastHours(double seconds, int32_t hours) { return seconds + kSlackSeconds >= hours * 3600.0; }

std::string Shop(const AlertSettings& settings) {
  // An empty branch number gives a fixed wording without a number; otherwise the branch number
  // follows a fixed prefix.
  return settings.branch.empty() ? gbk("本店") : gbk("门店") + settings.branch;
}

bool LastBackupFailed(const BackupState& b) {
  // A failure_time of 0 means no failure was recorded. A failure at or after the last success,
  // equal times included, means the latest attempt failed.
  return b.failure_time != 0 && b.failure_time >= b.last_success_time;
}

double SecondsSince(DateTime then, DateTime now) { return (now - then) * kSecondsPerDay; }

// Seconds the off-site copy is behind: since its last copy (or since the state was first recorded
// when it never copied), when files are waiting; 0 otherwise.
double OffsiteLag(const ServiceState& state, DateTime now) {
  const OffsiteState& o = state.offsite;
  // A disabled copy, or one with nothing waiting, is never behind.
  if (!o.enabled || o.files_waiting <= 0) return 0;
  DateTime since = o.last_copied_time != 0 ? o.last_copied_time : state.service.first_seen;
  // With neither a copy time nor first_seen there is nothing to measure from, so the lag is 0 and
  // no alert is raised.
  return since == 0 ? 0 : SecondsSince(since, now);
}

}  // namespace

AlertSettings ReadAlertSettings(TConfigFile& config) {
  AlertSettings s;
  s.phone = Trim(config.PeekString("Alert", "Phone", ""));
  auto hours = TryStrToInt(config.PeekString("Alert", "AfterHours", ""));
  // An AfterHours value that is missing, not an integer, or below 1 keeps the after_hours that
  // AlertSettings starts with.
  if (hours && *hours >= 1) s.after_hours = *hours;
  s.branch = Trim(config.PeekString("BranchNumber", "BranchNumber", ""));
  return s;
}

bool Health::Incident(const std::string& area) const {
  // Only problems flagged as incidents count, so a backup failure below kFailuresForAlert does not
  // make an incident.
  return std::any_of(problems.begin(), problems.end(),
                     [&](const Problem& p) { return p.area == area && p.incident; });
}

double SecondsWithoutBackup(const ServiceState& state, DateTime now) {
  DateTime since = state.backup.last_success_time != 0 ? state.backup.last_success_time
                                                         : state.service.first_seen;
  // -1 means neither a success nor first_seen is known; callers test for a result of 0 or more
  // before using it.
  return since == 0 ? -1 : SecondsSince(since, now);
}

const std::vector<std::string>& IncidentAreas() {
  // "daily" is absent because AssessHealth never flags a daily problem as an incident.
  static const std::vector<std::string> areas = {"backup", "offsite", "drill"};
  return areas;
}

Health AssessHealth(const ServiceState& state, const AlertSettings& settings, DateTime now) {
  Health h;
  const BackupState& b = state.backup;
  double without = SecondsWithoutBackup(state, now);
  // Example: a last success 30 hours ago with a 24-hour threshold adds a backup incident reporting
  // 30 hours.
  if (without >= 0 && AtLeastHours(without, settings.after_hours)) {
    std::string since = b.last_success_time != 0
                            ? "no successful backup for " + std::to_string(Hours(without)) + " hours"
                            : "no successful backup since the state was first recorded " +
                                  std::to_string(Hours(without)) + " hours ago";
    h.problems.push_back({"backup",
                          since + " (the alert threshold is " +
                              std::to_string(settings.after_hours) + " hours)",
                          true});
  }
  // The failure is an incident only once consecutive_failures reaches kFailuresForAlert. The max
  // with 1 makes a zero counter read as 1 in a row.
  if (LastBackupFailed(b)) {
    h.problems.push_back(
        {"backup",
         "the last backup failed (" + std::to_string(std::max(b.consecutive_failures, 1)) +
             " in a row): " + utf8(b.failure_reason),
         b.consecutive_failures >= kFailuresForAlert});
  }
  if (state.daily.result == "failed") {
    h.problems.push_back(
        {"daily", "the daily work of " + When(state.daily.time) + " failed: " + utf8(state.daily.error),
         false});
  }
  const OffsiteState& o = state.offsite;
  // A lag of 0 stands for nothing waiting, or no time to measure from, so it never reaches the
  // threshold check.
  if (double lag = OffsiteLag(state, now); lag > 0 && AtLeastHours(lag, settings.after_hours)) {
    h.problems.push_back({"offsite",
                          "the off-site copy is behind: " + std::to_string(o.files_waiting) +
                              " backups waiting, nothing copied for " + std::to_string(Hours(lag)) +
                              " hours",
                          true});
  }
  // This is a warning, not a problem. The count is the larger of the stored counter and the list
  // length, and the message names the list's last entry.
  if (o.enabled && !o.purged_never_copied.empty()) {
    int32_t count = std::max(o.purged_never_copied_count,
                             static_cast<int32_t>(o.purged_never_copied.size()));
    h.warnings.push_back(std::to_string(count) +
                         " backups were purged before they reached the off-site remote, the "
                         "last " + o.purged_never_copied.back());
  }
  const DrillState& d = state.drill;
  // A drill time of 0 means no drill has run, which is not a failure.
  if (d.time != 0 && !d.passed) {
    h.problems.push_back(
        {"drill", "the restore drill of " + When(d.time) + " failed: " + utf8(d.detail), true});
  }
  return h;
}

std::string AlertText(const std::string& area, const ServiceState& state,
                      const AlertSettings& settings, DateTime now) {
  std::string text = gbk("自动备份提醒：") + Shop(settings);
  const BackupState& b = state.backup;
  if (area == "backup") {
    double without = SecondsWithoutBackup(state, now);
    // The text gives the hours without a backup when the threshold is reached. Otherwise it gives
    // the consecutive-failure count, the other case in which AssessHealth raises a backup
    // incident.
    if (without >= 0 && AtLeastHours(without, settings.after_hours)) {
      text += gbk("已有") + std::to_string(Hours(without)) + gbk("小时没有成功备份");
    } else {
      text += gbk("的自动备份已连续") + std::to_string(b.consecutive_failures) + gbk("次失败");
    }
    // The error is added only when the latest attempt failed and a reason was recorded.
    if (LastBackupFailed(b) && !b.failure_reason.empty()) {
      text += gbk("，最近错误：") + ShortReason(b.failure_reason);
    }
  } else if (area == "offsite") {
    const OffsiteState& o = state.offsite;
    text += gbk("的异地备份已有") + std::to_string(Hours(OffsiteLag(state, now))) +
            gbk("小时没有成功复制");
    // This is the same test as LastBackupFailed, applied to the off-site state.
    if (o.failure_time != 0 && o.failure_time >= o.last_copied_time && !o.failure_reason.empty()) {
      text += gbk("，最近错误：") + ShortOffsiteReason(o.failure_reason);
    }
  } else if (area == "drill") {
    text += gbk("的恢复演练失败，最近的备份可能无法恢复");
  }
  return text + gbk("。");
}

std::string RecoveryText(const std::string& area, const ServiceState& state,
                         const AlertSettings& settings) {
  std::string text = gbk("自动备份提醒：") + Shop(settings);
  if (area == "backup") {
    text += gbk("的自动备份已恢复正常");
    if (state.backup.last_success_time != 0) {
      // Only the month, day, hour and minute of the last success are printed; the year is left
      // out.
      DateParts p = DecodeDateTime(state.backup.last_success_time);
      char when[64];
      std::snprintf(when, sizeof when, "%d%s%d%s %02d:%02d", p.month, gbk("月").c_str(), p.day,
                    gbk("日").c_str(), p.hour, p.minute);
      text += gbk("，最近一次成功备份：") + when;
    }
  } else if (area == "offsite") {
    text += gbk("的异地备份已恢复正常");
  } else if (area == "drill") {
    text += gbk("的恢复演练已通过");
  }
  return text + gbk("。");
}

namespace {

struct ReasonRule {
  std::vector<const char*> patterns;  // UTF-8, matched without regard to ASCII letter case
  const char* reason;
};

// The reason of the first rule with a pattern in `error`, else `otherwise`.
std::string FirstReason(const std::vector<ReasonRule>& rules, const std::string& error,
                        const char* otherwise) {
  // The error is lowered once. Each pattern is converted with gbk and lowered on every comparison,
  // so both sides are matched in the same form.
  std::string lowered = LowerCase(error);
  for (const ReasonRule& rule : rules) {
    for (const char* pattern : rule.patterns) {
      if (lowered.find(LowerCase(gbk(pattern))) != std::string::npos) return gbk(rule.reason);
    }
  }
  // When no pattern matches, the fallback text is returned.
  return gbk(otherwise);
}

}  // namespace

std::string ShortReason(const std::string& error) {
  // The first rule that matches wins: the database's own "Access denied" before the file
  // system's permission errors.
  static const std::vector<ReasonRule> rules = {
      {{"No space left on device", "设备上没有空间"}, "磁盘已满"},
      {{"Disk quota exceeded", "超出磁盘限额"}, "磁盘配额已满"},
      {{"Read-only file system", "只读文件系统"}, "备份目录只读"},
      {{"Access denied for user"}, "数据库拒绝登录"},
      {{"Permission denied", "Operation not permitted", "权限不够", "不允许的操作"},
       "备份目录没有写入权限"},
      {{"Input/output error", "输入/输出错误"}, "磁盘读写错误"},
      {{"启动本地服务器失败"}, "本地数据库服务无法启动"},
      {{"Unknown database"}, "数据库不存在"},
      {{"Can't connect", "Lost connection", "gone away", "No database connection",
        "No connection to the membership database", "Connection refused",
        "Unknown MySQL server host", "Unknown server host"},
       "无法连接数据库"},
      {{"Cannot create folder"}, "无法创建备份目录"},
  };
  // An error that matches no rule gets the general fallback text.
  return FirstReason(rules, error, "备份出错，详见日志");
}

std::string ShortOffsiteReason(const std::string& error) {
  // Rules are tried in order. For example, "dial tcp ...: i/o timeout" contains both "timeout" and
  // "dial tcp", and gets the timeout reason because that rule comes first.
  static const std::vector<ReasonRule> rules = {
      {{"need rclone", "rclone: executable file not found"}, "没有安装rclone"},
      {{"quota", "No space left on device", "insufficient storage"}, "异地存储空间已满"},
      {{"authentication", "auth failed", "unable to authenticate", "Permission denied",
        "AccessDenied", "access denied", "InvalidAccessKeyId", "SignatureDoesNotMatch"},
       "异地存储拒绝登录"},
      {{"did not finish in time", "timeout", "timed out"}, "复制超时"},
      {{"connection refused", "no such host", "network is unreachable", "no route to host",
        "couldn't connect", "dial tcp", "connection reset"},
       "无法连接异地存储"},
  };
  return FirstReason(rules, error, "复制出错，详见日志");
}

}  // namespace ab
