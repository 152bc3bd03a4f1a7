/*
 * Implements the offsite command: setup, sync and list against an rclone remote. Setup collects
 * the remote's details from options or terminal prompts, checks them all, writes the rclone
 * sections into the rclone configuration file, tests the remote, and only then writes section
 * Offsite of Config.xml. Sync runs one copy round with a copier built from Config.xml and records
 * the outcome in the state file; list prints the remote's backup files sorted by name. Only setup
 * takes options, and OffsiteCommand refuses them for sync and list.
 */
#include "app/console/offsite_commands.h"

#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "app/console/console_ui.h"
#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "offsite/offsite_copier.h"
#include "offsite/rclone_setup.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "shell/service_monitor.h"
#include "shell/service_wiring.h"
#include "state/service_state.h"

namespace ab {
namespace {

// Asks on the terminal; Enter keeps `current`. UTF-8 in and out.
std::string Ask(const std::string& label, const std::string& current, bool hidden = false) {
  std::cerr << label;
  if (!hidden && !current.empty()) std::cerr << " [" << current << "]";
  if (hidden && !current.empty()) std::cerr << " [Enter keeps the one given]";
  std::cerr << ": " << std::flush;
  // For a hidden answer, echo is turned off for the read and restored afterwards; when standard
  // input is not a terminal, tcgetattr fails and the line is read with echo left as it is.
  termios old{};
  bool restore = hidden && ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (restore) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The Enter key was not echoed, so a newline is printed to keep the next output on its own
    // line.
    std::cerr << "\n";
  }
  // End of input stops setup with a usage error instead of answering every later question with an
  // empty line.
  if (!ok) throw UsageError("input ended");
  // A trailing CR is dropped, for lines typed with CRLF endings.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? current : line;
}

bool AskYesNo(const std::string& question, bool def) {
  for (;;) {
    // An empty answer gives the default shown in capitals; any unrecognised answer asks again.
    std::string a = LowerCase(Ask(question + (def ? " (Y/n)" : " (y/N)"), ""));
    if (a.empty()) return def;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
  }
}

// A setting from its option, else asked on a terminal, else `def`.
std::string Take(const Args& args, const Context& ctx, const char* option, const std::string& label,
                 const std::string& def, bool hidden = false) {
  // An option given as "" returns "" here, even on a terminal, and Need then refuses it.
  if (auto v = args.Get(option)) return *v;
  if (ctx.interactive) return Ask(label, def, hidden);
  return def;
}

std::string Need(const Args& args, const Context& ctx, const char* option,
                 const std::string& label, const std::string& def = "", bool hidden = false) {
  std::string v = Take(args, ctx, option, label, def, hidden);
  // The message names the option even when the empty value came from a prompt.
  if (v.empty()) throw UsageError(std::string("offsite setup needs --") + option);
  return v;
}

// The round's outcome goes into state.json, for `status`.
void RecordOffsiteState(const OffsiteCopier& copier, const Clock& clock) {
  try {
    StateFile::InHome().Update([&](ServiceState& s) {
      s.offsite = OffsiteStateFrom(copier.Status(), s.offsite, clock.Now());
    });
  } catch (const std::exception& e) {
    Log(LogLevel::kWarning, std::string("The state file cannot be written: ") + e.what());
  }
}

// Each command builds a new copier from Config.xml as it currently stands and from the process
// clock.
std::shared_ptr<OffsiteCopier> Copier(Context& ctx) {
  return MakeOffsiteCopier(ctx.config, ctx.clock);
}

int Setup(const Args& args, Context& ctx) {
  OffsiteSettings current = ReadOffsiteSettings(ctx.config);
  // Without a terminal, --type must be given; on a terminal, a missing type is asked for, with
  // local as the default.
  if (!ctx.interactive && !args.Has("type")) {
    throw UsageError("offsite setup needs --type sftp|s3|local (it asks only on a terminal)");
  }
  RemoteSetup setup;
  std::string type = LowerCase(Take(args, ctx, "type", "Storage: sftp (a NAS or another PC over SSH), "
                                    "s3 (S3-compatible object storage), local (a mounted disk or share)",
                                    "local"));
  if (type == "sftp") {
    setup.kind = RemoteSetup::Kind::kSftp;
    setup.host = Need(args, ctx, "host", "SSH server (host name or address)");
    // The port comes from --port or the prompt, and is 22 when neither gives one; text that is not
    // a number is refused.
    auto port = TryStrToInt(Take(args, ctx, "port", "SSH port", "22"));
    if (!port) throw UsageError("--port takes a number");
    setup.port = *port;
    setup.user = Need(args, ctx, "user", "User on the server");
    // An empty key file means password login, so a password is then required and is asked for
    // hidden.
    setup.key_file = Take(args, ctx, "key-file", "Private key file (Enter for a password instead)", "");
    if (setup.key_file.empty()) {
      setup.password = Need(args, ctx, "password", "Password (not shown)", "", true);
    }
    setup.folder = Take(args, ctx, "folder", "Folder on the server", "autobackup");
  } else if (type == "s3") {
    setup.kind = RemoteSetup::Kind::kS3;
    setup.provider = Take(args, ctx, "provider", "Provider (Alibaba, TencentCOS, Minio, Other)", "Other");
    setup.endpoint = Need(args, ctx, "endpoint", "Endpoint (e.g. oss-cn-hangzhou.aliyuncs.com)");
    setup.region = Take(args, ctx, "region", "Region (Enter for none)", "");
    setup.access_key = Need(args, ctx, "access-key", "Access key ID");
    setup.secret_key = Need(args, ctx, "secret-key", "Secret access key (not shown)", "", true);
    setup.bucket = Need(args, ctx, "bucket", "Bucket");
    setup.folder = Take(args, ctx, "folder", "Folder in the bucket", "autobackup");
  } else if (type == "local") {
    setup.kind = RemoteSetup::Kind::kLocal;
    setup.folder = Need(args, ctx, "folder", "Folder (absolute, e.g. /media/usb/autobackup)");
  } else {
    throw UsageError("--type is one of sftp, s3, local");
  }
  if (auto n = args.Get("name")) setup.name = *n;
  // An explicit --passphrase skips the question. With --no-encrypt or without a terminal, the
  // passphrase stays empty and the copies are not encrypted.
  if (auto p = args.Get("passphrase")) {
    setup.passphrase = *p;
  } else if (ctx.interactive && !args.Has("no-encrypt") &&
             AskYesNo("Encrypt the copies with a passphrase (rclone crypt)?", true)) {
    // Asks again until two equal, non-empty entries are typed.
    for (;;) {
      std::string a = Ask("Passphrase (not shown; keep it safe: without it the copies cannot "
                          "be read)", "", true);
      std::string b = Ask("The passphrase again", "", true);
      if (!a.empty() && a == b) {
        setup.passphrase = a;
        break;
      }
      std::cerr << "The two do not match, or are empty; again.\n";
    }
  }
  // Days and the bandwidth limit default to the values currently in force in section Offsite.
  std::string days = Take(args, ctx, "days", "Days to keep on the remote",
                          std::to_string(current.days));
  if (auto d = TryStrToInt(days); !d || *d < 1) throw UsageError("--days takes a whole number above 0");
  std::string bwlimit = Take(args, ctx, "bwlimit", "Bandwidth limit (rclone --bwlimit, Enter for none)",
                             current.bandwidth_limit);
  if (std::string p = CheckBandwidthLimit(bwlimit); !p.empty()) throw UsageError(p);
  // Every check has run before anything is written, so bad input leaves both files untouched.
  if (std::string p = CheckRemoteSetup(setup); !p.empty()) throw UsageError(p);

  // The configuration file and the rclone program come from the current settings, not from the
  // options.
  const std::string conf = current.rclone_config;
  const std::string program = current.rclone_program;
  if (setup.kind == RemoteSetup::Kind::kSftp) {
    // The server's host keys are scanned now and stored with mode 0600 in the home, before the
    // rclone sections are planned.
    setup.known_hosts_file = ProgramDir() + "offsite_known_hosts";
    std::string keys = ScanHostKeys(setup.host, setup.port);
    WriteFileAtomic(setup.known_hosts_file, keys, 0600);
    Log(LogLevel::kInfo, "The SSH host key of " + setup.host + " is recorded in " +
                             setup.known_hosts_file + "; rclone checks it on every connection");
  }
  // Each secret in the plan is passed through ObscureSecret, using the configured rclone program.
  RemotePlan plan = PlanRemote(setup, [&](const std::string& secret) {
    return ObscureSecret(program, secret);
  });
  // The existing file's text goes to ReplaceSections together with the plan's sections; a missing
  // file starts from empty text.
  std::string old_text = FileExists(conf) ? ReadFile(conf) : "";
  WriteFileAtomic(conf, ReplaceSections(old_text, plan.sections), 0600);
  Log(LogLevel::kInfo, "rclone's configuration written: " + conf);

  // The test uses the new remote and bandwidth limit together with the rest of the current
  // settings, while Config.xml is still unchanged.
  OffsiteSettings trial = current;
  trial.remote = plan.remote;
  trial.bandwidth_limit = bwlimit;
  std::string failed = TestRemote(trial, ctx.clock, [&](const std::string& step) {
    std::cerr << "test: " << step << "\n";
  });
  if (!failed.empty()) {
    Log(LogLevel::kError, gbk("The off-site remote \"" + plan.remote + "\" does not work: " + failed));
    // Without a terminal, a failed test always ends with status 1, but the rclone configuration
    // written above stays in place.
    if (!(ctx.interactive && AskYesNo("The test failed. Save the settings anyway?", false))) {
      std::cerr << "Config.xml was not changed; rclone's configuration is in " << conf << "\n";
      return kExitFailed;
    }
  } else {
    std::cerr << "test: the remote works\n";
  }
  // The Offsite keys are written only after a test that passed or after an explicit Yes to saving
  // anyway.
  ctx.config.SelectSection("Offsite");
  ctx.config.WriteString("Remote", ConfigText(plan.remote));
  ctx.config.WriteString("RcloneConfig", ConfigText(conf));
  ctx.config.WriteString("Days", days);
  ctx.config.WriteString("BandwidthLimit", ConfigText(bwlimit));
  ctx.config.Save();
  std::cout << "Off-site copies go to " << plan.remote
            << (setup.passphrase.empty() ? "" : " (encrypted)") << ", kept " << days
            << " days. A running service uses them after a restart.\n";
  return kExitOk;
}

int Sync(Context& ctx) {
  auto copier = Copier(ctx);
  // With off-site copies off, sync fails at once and leaves the state file untouched.
  if (!copier->Enabled()) {
    Log(LogLevel::kError, "Off-site copies are off: set Remote in section Offsite of Config.xml "
                          "('autobackup offsite setup' or 'autobackup settings --offsite-remote')");
    return kExitFailed;
  }
  OffsiteCopier::RoundResult r = copier->RunRound([&](const std::string& text) {
    // Progress lines are shown only on a terminal.
    if (ctx.interactive) std::cerr << "offsite: " << utf8(text) << "\n";
  });
  // The state is recorded for a failed round as well, before the result is judged.
  RecordOffsiteState(*copier, ctx.clock);
  if (!r.ok) {
    Log(LogLevel::kError, "Off-site copies are not up to date: " + r.error);
    return kExitFailed;
  }
  std::cout << r.copied << " backup(s) copied; the off-site remote is up to date\n";
  return kExitOk;
}

// rclone's RFC 3339 time as local "yyyy-mm-dd hh:nn:ss"; the text itself when it is no such time.
std::string LocalTime(const std::string& rfc3339) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(rfc3339.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) {
    return rfc3339;
  }
  // The zone is searched from index 19, after the seconds, so the dashes in the date are skipped
  // and any fractional seconds are passed over.
  size_t zone = rfc3339.find_first_of("Z+-", 19);
  long offset = 0;
  if (zone != std::string::npos && rfc3339[zone] != 'Z') {
    int oh = 0, om = 0;
    if (std::sscanf(rfc3339.c_str() + zone + 1, "%2d:%2d", &oh, &om) != 2) return rfc3339;
    // For example, +08:00 gives 28800 seconds and -05:30 gives -19800 seconds.
    offset = (oh * 3600L + om * 60L) * (rfc3339[zone] == '-' ? -1 : 1);
  }
  tm t{};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  // timegm reads the fields as UTC; subtracting the offset gives the true instant, and localtime_r
  // then applies the process's time zone.
  time_t utc = ::timegm(&t) - offset;
  tm local{};
  ::localtime_r(&utc, &local);
  char buf[32];
  ::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

int List(Context& ctx) {
  auto copier = Copier(ctx);
  std::vector<RemoteEntry> entries;
  try {
    entries = copier->ListRemote();
  } catch (const Exception& e) {
    Log(LogLevel::kError, "Cannot list the off-site remote: " + e.message());
    return kExitFailed;
  }
  // Folders and names that BackupNameDate does not accept are dropped; the rest are sorted by
  // name.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const RemoteEntry& e) { return e.is_dir || !BackupNameDate(e.name); }),
                entries.end());
  std::sort(entries.begin(), entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
    return a.name < b.name;
  });
  for (const RemoteEntry& e : entries) {
    // The name is left-aligned in 20 columns and the size right-aligned in 14, followed by the
    // local time. Entries go to standard output, and the count goes to standard error only on a
    // terminal.
    std::printf("%-20s %14lld  %s\n", e.name.c_str(), static_cast<long long>(e.size),
                LocalTime(e.mod_time).c_str());
  }
  std::fflush(stdout);
  if (ctx.interactive) std::cerr << entries.size() << " backup(s) on the off-site remote\n";
  return kExitOk;
}

int OffsiteCommand(const Args& args, Context& ctx) {
  const auto& pos = args.positional();
  if (pos.size() != 1) throw UsageError("offsite needs one of: setup, sync, list");
  if (pos[0] == "setup") return Setup(args, ctx);
  bool setup_option = false;
  // Args accepts every setup option for the offsite command, so sync and list check against this
  // same list and refuse any option that was given.
  for (const char* o : {"type", "name", "host", "port", "user", "password", "key-file", "provider",
                        "endpoint", "region", "access-key", "secret-key", "bucket", "folder",
                        "passphrase", "days", "bwlimit", "no-encrypt"}) {
    if (args.Has(o)) setup_option = true;
  }
  if (setup_option) throw UsageError("offsite " + pos[0] + " takes no options");
  if (pos[0] == "sync") return Sync(ctx);
  if (pos[0] == "list") return List(ctx);
  // Reached for any other word.
  throw UsageError("offsite needs one of: setup, sync, list");
}

}  // namespace

// needs_home keeps its default true, so offsite needs a usable home.
void AddOffsiteCommands(CommandTable& table) {
  table.insert(
      {"offsite",
       {"off-site copies: set up the rclone remote, copy what is missing, list the remote",
        "offsite setup|sync|list [OPTIONS]\n"
        "  offsite setup   writes an rclone remote into RcloneConfig (default <home>/rclone.conf,\n"
        "                  mode 0600), tests it (a small file written, listed, read back and\n"
        "                  deleted) and, when it works, saves section Offsite of Config.xml.\n"
        "                  On a terminal it asks for what the options leave out.\n"
        "    --type sftp|s3|local\n"
        "    sftp:  --host HOST [--port 22] --user USER (--password PASS | --key-file FILE)\n"
        "           [--folder DIR]   (the server's host key is recorded and then checked)\n"
        "    s3:    --endpoint URL --access-key ID --secret-key KEY --bucket NAME\n"
        "           [--provider Alibaba|TencentCOS|Minio|Other] [--region R] [--folder DIR]\n"
        "    local: --folder /ABSOLUTE/FOLDER (a mounted USB disk or network share)\n"
        "    --passphrase TEXT   encrypt names and contents (an rclone crypt remote NAME-crypt);\n"
        "                        without the passphrase the copies cannot be read back\n"
        "    --no-encrypt        do not ask about encryption on a terminal\n"
        "    --name NAME         the rclone remote's name (default offsite)\n"
        "    --days N            retention on the remote (default: the local Days)\n"
        "    --bwlimit LIMIT     rclone's --bwlimit, e.g. 1M or \"08:00,512k 19:00,off\"\n"
        "    Exit 0 saved; 1 the test failed (Config.xml unchanged); 2 bad arguments.\n"
        "  offsite sync    copies every local backup not yet on the remote, oldest first, then\n"
        "                  deletes the remote's backups older than its Days (never the newest).\n"
        "                  Exit 0 up to date; 1 not.\n"
        "  offsite list    prints the remote's backups: name, size in bytes, time. Exit 0; 1.\n",
        {"type", "name", "host", "port", "user", "password", "key-file", "provider", "endpoint",
         "region", "access-key", "secret-key", "bucket", "folder", "passphrase", "days",
         "bwlimit"},
        {"no-encrypt"},
        OffsiteCommand}});
}

}  // namespace ab
