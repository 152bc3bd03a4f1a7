#pragma once
// What the tray tells the owner about the service's state (state/service_state.h): the tray
// icon's tooltip, the settings window's status line and whether the icon warns. GBK texts in the
// system's voice; times in the system's date-time format (DateTimeToStr, "2024/3/15 10:05:00").

#include <cstdint>
#include <string>

#include "state/service_state.h"

namespace ab {

// True while the last backup run failed: no good backup came after the last failure.
bool LastBackupFailed(const BackupState& backup);

// The tooltip, lines separated by "\n":
//   自动备份
//   最近备份：2024/3/15 10:05:00          ("最近备份：无" before the first good one)
//   下次备份：2024/3/15 10:35:00          (while the service runs)
//   最近一次备份失败：磁盘已满（连续2次）   (while the last run failed, unless an alert says so)
// and the alert text of each open incident.
std::string TrayTipText(const ServiceState& state);

// The status line of the settings window, lines separated by CR LF:
//   最近成功备份：2024/3/15 10:05:00（1.2 MB）   ("最近成功备份：无")
//   最近一次备份失败：磁盘已满（连续2次）        (while the last run failed)
//   下次备份：2024/3/15 10:35:00                (while the service runs)
//   异地备份：…                                (when off-site copies are set up)
//   恢复演练失败：2024/3/15 03:00:00            (while the last drill failed)
std::string StatusLineText(const ServiceState& state);

// A file size for people: "512 字节", "12.3 KB", "1.2 MB", "1.25 GB" (units of 1024).
std::string SizeText(uint64_t bytes);

}  // namespace ab
