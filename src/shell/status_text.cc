/*
 * Builds the GBK texts the tray shows from a ServiceState: the tooltip and the settings window's
 * status line. Each text is put together line by line from the backup, off-site, drill and
 * incident areas. Times are written with DateTimeToStr and sizes with SizeText. A run counts as
 * failed when its failure time is not older than the last success, and the same comparison decides
 * whether the off-site copy is failing. The tooltip leaves out the backup failure line while a
 * "backup" incident is open, because each open incident adds its own alert text at the end.
 */
#include "shell/status_text.h"

#include <cstdio>

#include "platform/datetime.h"
#include "platform/text.h"
#include "shell/health.h"

namespace ab {
namespace {

std::string FailureLine(const BackupState& b) {
  std::string line = gbk("最近一次备份失败：") + ShortReason(b.failure_reason);
  if (b.consecutive_failures > 1) {
    // The count is added only from the second failure in a row, e.g. 2 gives "（连续2次）"; a single
    // failure reads without it.
    line += gbk("（连续") + std::to_string(b.consecutive_failures) + gbk("次）");
  }
  return line;
}

bool IncidentOpen(const ServiceState& state, const std::string& area) {
  auto it = state.incidents.find(area);
  // An entry can stay in the map after its incident closed; only a nonzero open_since counts as
  // open.
  return it != state.incidents.end() && it->second.open_since != 0;
}

std::string OffsiteLine(const OffsiteState& o) {
  std::string line = gbk("异地备份：");
  // A failure stamped at the same moment as the last copy counts as failing; failure_time 0 never
  // does.
  const bool failing = o.failure_time != 0 && o.failure_time >= o.last_copied_time;
  const std::string waiting =
      std::to_string(o.files_waiting) + gbk("个备份等待复制");
  // Order of precedence: a failure first, then a queue of waiting backups, then the time of the
  // last copy, then "尚未复制" when nothing was ever copied.
  if (failing) {
    line += gbk("复制失败，") + ShortOffsiteReason(o.failure_reason);
    if (o.files_waiting > 0) line += gbk("，") + waiting;
  } else if (o.files_waiting > 0) {
    line += waiting;
  } else if (o.last_copied_time != 0) {
    line += gbk("已复制 ") + DateTimeToStr(o.last_copied_time);
  } else {
    line += gbk("尚未复制");
  }
  return line;
}

}  // namespace

bool LastBackupFailed(const BackupState& b) {
  // Equal times count as failed; failure_time 0 means no run has failed yet, so this is false.
  return b.failure_time != 0 && b.failure_time >= b.last_success_time;
}

std::string TrayTipText(const ServiceState& state) {
  const BackupState& b = state.backup;
  std::string tip = gbk("自动备份\n最近备份：") +
                    (b.last_success_time != 0 ? DateTimeToStr(b.last_success_time) : gbk("无"));
  if (b.next_due != 0) tip += gbk("\n下次备份：") + DateTimeToStr(b.next_due);
  // Skipped while the backup incident is open, since the loop below adds that incident's alert
  // text instead.
  if (LastBackupFailed(b) && !IncidentOpen(state, "backup")) tip += "\n" + FailureLine(b);
  // Incidents come out in map order, that is sorted by area name.
  for (const auto& [area, incident] : state.incidents) {
    if (incident.open_since != 0) tip += "\n" + incident.reason;
  }
  return tip;
}

std::string StatusLineText(const ServiceState& state) {
  const BackupState& b = state.backup;
  std::string text = gbk("最近成功备份：");
  if (b.last_success_time != 0) {
    text += DateTimeToStr(b.last_success_time) + gbk("（") + SizeText(b.last_bytes) + gbk("）");
  } else {
    text += gbk("无");
  }
  if (LastBackupFailed(b)) text += "\r\n" + FailureLine(b);
  if (b.next_due != 0) text += "\r\n" + gbk("下次备份：") + DateTimeToStr(b.next_due);
  if (state.offsite.enabled) text += "\r\n" + OffsiteLine(state.offsite);
  if (state.drill.time != 0 && !state.drill.passed) {
    text += "\r\n" + gbk("恢复演练失败：") + DateTimeToStr(state.drill.time);
  }
  return text;
}

std::string SizeText(uint64_t bytes) {
  char text[64];
  const double kib = 1024.0, mib = kib * 1024, gib = mib * 1024;
  const double b = static_cast<double>(bytes);
  // Below 1024 the exact count; e.g. 1536 gives "1.5 KB" and 1258291 gives "1.2 MB".
  if (bytes < 1024) {
    return std::to_string(bytes) + gbk(" 字节");
  } else if (b < mib) {
    std::snprintf(text, sizeof text, "%.1f KB", b / kib);
  } else if (b < gib) {
    std::snprintf(text, sizeof text, "%.1f MB", b / mib);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", b / gib);
  }
  return text;
}

}  // namespace ab
