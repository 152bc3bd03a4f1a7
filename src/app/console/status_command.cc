/*
 * Implements the console `status` command: it reads the state file in the home, judges health
 * against the alert settings, and prints either labelled rows or one JSON document. StatusCommand
 * is the only entry point. It gathers the time, the settings, the optional state and a Health,
 * then hands all four to PrintHuman or PrintJson, which only format. A missing or unreadable state
 * file becomes a "state" problem rather than an error, so both printers must cope with an empty
 * optional state. The exit code is derived from that same Health.
 */
#include "app/console/status_command.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/config_file.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shell/health.h"
#include "state/service_state.h"

namespace ab {
namespace {

using Json = nlohmann::ordered_json;

std::string When(DateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", value); }

// Only a count of exactly 1 drops the "s": 0 gives "0 seconds", 1 gives "1 second", 2 gives "2
// seconds".
std::string Plural(long n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// "40 seconds", "12 minutes", "3 hours 5 minutes", "2 days 3 hours".
std::string Age(double seconds) {
  // Negative ages are clamped to 0 before rounding, so a timestamp ahead of the clock reads "0
  // seconds". Worked example: 3725.4 rounds to 3725, which is at least 3600, so the result is "1
  // hour 2 minutes" (3725/3600 = 1, 3725%3600/60 = 2).
  long s = std::lround(std::max(seconds, 0.0));
  if (s < 60) return Plural(s, "second");
  // Integer division truncates: 119 seconds gives "1 minute", and 7199 seconds gives "1 hour 59
  // minutes".
  if (s < 3600) return Plural(s / 60, "minute");
  if (s < 86400) return Plural(s / 3600, "hour") + " " + Plural(s % 3600 / 60, "minute");
  return Plural(s / 86400, "day") + " " + Plural(s % 86400 / 3600, "hour");
}

// Uses decimal units (1000, not 1024): 1234567 bytes prints "1.2 MB", 1500 prints "1.5 kB" and 999
// prints "999 bytes".
std::string Size(uint64_t bytes) {
  char buf[64];
  if (bytes >= 1000 * 1000) {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return buf;
}

std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", seconds);
  return buf;
}

// The order of the checks decides the wording. A zero start means no run was recorded. A stop at
// or after the start means the last run recorded its stop. Otherwise the run has a start but no
// stop, and only the pid's liveness tells a running service from one that ended without its exit
// sequence.
std::string ServiceLine(const ServiceInfo& s) {
  if (s.started == 0) return "never started";
  if (s.stopped >= s.started) return "stopped " + When(s.stopped) + " (started " + When(s.started) + ")";
  if (ProcessAlive(s.pid)) {
    return "running since " + When(s.started) + " (pid " + std::to_string(s.pid) + ")";
  }
  return "not running: the process started " + When(s.started) + " (pid " +
         std::to_string(s.pid) + ") ended without its exit sequence";
}

// Without a state only the header line, the Alerts row and the problem and warning lists print,
// since everything else reads from the state.
void PrintHuman(const std::optional<ServiceState>& state, const Health& health,
                const AlertSettings& settings, DateTime now) {
  // Pads labels to 15 columns; an empty label prints a continuation row under the row before it.
  auto row = [](const char* label, const std::string& text) {
    std::printf("%-15s %s\n", label, text.c_str());
  };
  std::printf("AutoBackup in %s: %s\n", ProgramDir().c_str(),
              health.healthy() ? "healthy" : "NOT HEALTHY");
  if (state) {
    const ServiceState& s = *state;
    const BackupState& b = s.backup;
    row("Service:", ServiceLine(s.service));
    if (b.last_success_time != 0) {
      // The DateTime difference is multiplied by 86400 to give seconds, so DateTime counts days.
      // Half a day ago gives 43200 s, which prints as "12 hours 0 minutes ago".
      row("Last backup:", When(b.last_success_time) + ", " +
                              Age((now - b.last_success_time) * 86400.0) + " ago");
      row("", b.last_file + " (" + Size(b.last_bytes) + " in " + Seconds(b.last_seconds) + ")");
    } else {
      row("Last backup:", "none yet");
    }
    if (b.failure_time != 0) {
      row("Last failure:", When(b.failure_time) + ": " + utf8(OneLine(b.failure_reason)));
      // The failure row stays after a later good backup. The count of failed runs only shows while
      // it is above zero.
      if (b.consecutive_failures > 0) {
        row("", Plural(b.consecutive_failures, "failed run") + " since the last good backup");
      }
    } else {
      row("Last failure:", "none");
    }
    // A zero next_due is taken to mean the service is not running.
    row("Next backup:", b.next_due != 0 ? When(b.next_due) : "none planned (the service is not running)");
    const DailyState& d = s.daily;
    if (d.time != 0) {
      std::string line = When(d.time) + ": " + d.result + ", " +
                         Plural(d.cards_moved, "card") + " moved down, texts: " +
                         std::to_string(d.birthday_texts) + " birthday, " +
                         std::to_string(d.insurance_texts) + " insurance, " +
                         std::to_string(d.maintenance_texts) + " maintenance";
      row("Daily work:", line);
      if (!d.error.empty()) row("", utf8(OneLine(d.error)));
    } else {
      row("Daily work:", "none yet");
    }
    const OffsiteState& o = s.offsite;
    if (!o.enabled) {
      row("Off-site copy:", "off");
    } else {
      row("Off-site copy:", (o.last_copied_time != 0
                                 ? "last copied " + o.last_copied_file + " at " +
                                       When(o.last_copied_time)
                                 : std::string("nothing copied yet")) +
                                ", " + std::to_string(o.files_waiting) + " waiting");
      // The off-site failure is shown only when it is not older than the last copy. A copy made
      // after the failure hides it, and equal times still show it.
      if (o.failure_time != 0 && o.failure_time >= o.last_copied_time) {
        row("", "last failure " + When(o.failure_time) + ": " + utf8(OneLine(o.failure_reason)));
      }
    }
    const DrillState& dr = s.drill;
    row("Restore drill:", dr.time == 0 ? std::string("none yet")
                                       : When(dr.time) + ": " + (dr.passed ? "passed" : "FAILED") +
                                             ", " + dr.file +
                                             (dr.detail.empty() ? "" : ": " + utf8(OneLine(dr.detail))));
  }
  // The Alerts row comes from the config settings, so it prints even when no state could be read.
  row("Alerts:", settings.phone.empty()
                     ? "no texts (Config.xml Alert/Phone is empty); threshold " +
                           std::to_string(settings.after_hours) + " hours"
                     : "texts to " + utf8(settings.phone) + " after " +
                           std::to_string(settings.after_hours) + " hours without a backup or " +
                           std::to_string(kFailuresForAlert) + " failed runs");
  if (state) {
    for (const auto& [area, incident] : state->incidents) {
      // Incidents with a zero open_since are closed and are skipped.
      if (incident.open_since == 0) continue;
      row("Open incident:", "since " + When(incident.open_since) + ", " +
                                (incident.texted != 0 ? "texted " + When(incident.texted)
                                                      : std::string("not texted yet")));
      row("", utf8(incident.reason));
    }
  }
  // Problems are listed only when unhealthy. Warnings print on their own, so a healthy status can
  // still list them.
  if (!health.healthy()) {
    std::printf("Problems:\n");
    for (const Problem& p : health.problems) std::printf("  - %s\n", p.summary.c_str());
  }
  if (!health.warnings.empty()) {
    std::printf("Warnings:\n");
    for (const std::string& w : health.warnings) std::printf("  - %s\n", w.c_str());
  }
}

// ordered_json keeps the keys in insertion order, so monitoring sees home, checked and healthy
// first.
void PrintJson(const std::optional<ServiceState>& state, const Health& health,
               const AlertSettings& settings, DateTime now) {
  Json out = Json::object();
  out["home"] = ProgramDir();
  out["checked"] = FormatIsoTime(now);
  out["healthy"] = health.healthy();
  Json problems = Json::array();
  for (const Problem& p : health.problems) {
    problems.push_back({{"area", p.area}, {"summary", p.summary}, {"incident", p.incident}});
  }
  out["problems"] = std::move(problems);
  out["warnings"] = health.warnings;
  out["alert"] = {{"phone", utf8(settings.phone)}, {"after_hours", settings.after_hours}};
  // -1 marks "no state"; any negative value from SecondsWithoutBackup also becomes JSON null
  // rather than a number.
  double without = state ? SecondsWithoutBackup(*state, now) : -1;
  out["seconds_without_backup"] = without < 0 ? Json(nullptr) : Json(std::lround(without));
  // StateToJson yields text. Parsing it back embeds the state as a nested object instead of a
  // quoted string.
  out["state"] = state ? Json::parse(StateToJson(*state)) : Json(nullptr);
  // Indents by 2, keeps non-ASCII characters as they are (ensure_ascii false), and replaces
  // invalid UTF-8 instead of throwing during the dump.
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

int StatusCommand(const Args& args, Context& ctx) {
  // Only flags are accepted; any positional word is a usage error before anything is read.
  if (!args.positional().empty()) throw UsageError("status takes no arguments");
  const DateTime now = ctx.clock.Now();
  const AlertSettings settings = ReadAlertSettings(ctx.config);
  StateFile file = StateFile::InHome();
  std::optional<ServiceState> state;
  Health health;
  // A missing file is a "state" problem with incident false, and no exception is raised.
  if (!file.Exists()) {
    health.problems.push_back(
        {"state", "no state recorded yet in " + file.path() + ": neither the service nor a backup has run in this home", false});
  } else {
    try {
      state = file.Read();
      health = AssessHealth(*state, settings, now);
    } catch (const StateError& e) {
      health.problems.push_back({"state", utf8(e.message()), false});
    }
  }
  if (args.Has("json")) {
    PrintJson(state, health, settings, now);
  } else {
    PrintHuman(state, health, settings, now);
  }
  // The exit code comes from the same Health that was printed, so the output and the status always
  // agree.
  return health.healthy() ? kExitOk : kExitFailed;
}

}  // namespace

void AddStatusCommands(CommandTable& table) {
  // "json" is the only named option; StatusCommand looks it up through args.Has("json").
  table.insert({"status",
                {"where the service stands: last backup, failures, next backup, daily work, alerts",
                 "status [--json]\n"
                 "  Prints the service's state from <home>/state.json: the last good backup and\n"
                 "  its age, the last failure, the next backup, the daily work, the off-site\n"
                 "  copy, the last restore drill and the alerts; --json for monitoring. Reads\n"
                 "  only, also while the service runs. Exit 0 healthy; 1 when the last good\n"
                 "  backup is older than Alert/AfterHours (default 26), the last backup or daily\n"
                 "  run failed, or nothing is recorded yet.\n",
                 {},
                 {"json"},
                 StatusCommand}});
}

}  // namespace ab
