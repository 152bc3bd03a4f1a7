#pragma once
// The console's status command:
//   status [--json]  where the service stands, from <home>/state.json: the last good backup and
//                    its age, the last failure, the next backup, the daily work, the off-site
//                    copy, the last restore drill, the alerts. --json gives the same for a
//                    monitoring system. Exit 0 healthy; 1 when the last good backup is older
//                    than the alert threshold (Config.xml Alert/AfterHours), the last run
//                    failed, or no state is recorded yet (see shell/health.h).
// It only reads, takes no lock, and works while `run` holds the home.

#include "app/console/command.h"

namespace ab {

void AddStatusCommands(CommandTable& table);

}  // namespace ab
