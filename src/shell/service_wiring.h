#pragma once
// The subsystems a front end wires into the main window: backups into the folder of Config.xml,
// each one handed to the off-site copies when it is written (and the purge's deletions too), the
// daily work (card-type change, then the reminder runs through `sms`), the release of the SMS
// library, the registration of the rule storers, and the monitor that keeps <home>/state.json
// (every backup, daily run and off-site round is recorded there) and sends the alerts through
// `sms`. Every part takes the time from `clock`, the one the front end gives its window. The
// wiring owns the schedule service of the daily work: made at the first daily run (it reads its
// switches then) and kept by the returned services. `ui`, `sms`, `config` and `clock` must
// outlive the returned services. The front end polls `offsite` from its event loop and asks it
// for a round when the service has started.
//
// Every front end and every command that works on the database comes through here, so this is
// also where the process-wide protections are switched on: the data layer's hook that fails a
// unit of work whose transaction was lost with its link (InstallTransactionLostHook).

#include <optional>

#include "backup/restore_drill.h"
#include "shell/main_window.h"

namespace ab {

class Clock;
class SmsGateway;
class TConfigFile;
class Ui;

ShellServices WireServices(Ui& ui, SmsGateway& sms, TConfigFile& config, Clock& clock);

// The restore drill as the service runs it: the newest backup of the folder of Config.xml
// restored into a scratch database on the server of Config.xml and compared with its checksums;
// the outcome logged (a failure also as a balloon) and kept in <home>/last-drill.txt, dated by
// `clock`. Progress
// as (100, percent), a log line every 10 %. nullopt when there was nothing to drill or it was
// stopped (nothing is recorded then).
std::optional<DrillResult> RunDrillNow(TConfigFile& config, Ui& ui, const Clock& clock,
                                       const std::function<void(int, int)>& progress,
                                       const std::function<bool()>& stop);

// The off-site copies of the home: settings from Config.xml (section Offsite), the backup folder
// of Config.xml, <home>/offsite.state and <home>/offsite.lock.
std::shared_ptr<OffsiteCopier> MakeOffsiteCopier(TConfigFile& config, const Clock& clock);

}  // namespace ab
