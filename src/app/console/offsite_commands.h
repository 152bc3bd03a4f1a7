#pragma once
// The console's off-site commands:
//   offsite setup   writes an rclone remote for the common cases (sftp, s3, local) into
//                   RcloneConfig, optionally wrapped in an encrypting crypt remote, tests it (a
//                   small file written, listed, read back and deleted) and, when the test
//                   passed, saves section Offsite of Config.xml. Asks on a terminal for what the
//                   options do not give; unattended, the options must give everything.
//                   Exit 0 saved; 1 the test failed or the operator gave up (nothing saved to
//                   Config.xml); 2 bad arguments.
//   offsite sync    copies every local backup not yet on the remote, oldest first, then applies
//                   the remote retention. Exit 0 up to date; 1 not (the reason is logged).
//   offsite list    prints the remote's backups: name, size in bytes, time. Exit 0; 1.
// None of them takes the home's lock (a running service holds it); copies are serialised by
// <home>/offsite.lock.

#include "app/console/command.h"

namespace ab {

void AddOffsiteCommands(CommandTable& table);

}  // namespace ab
