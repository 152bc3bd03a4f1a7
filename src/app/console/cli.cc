/*
 * Parses the console's command line and runs one command from the table that the command groups
 * fill. RunCli reads the global options --home and --yes up to the first word that is not an
 * option, looks that word up in Commands(), and builds Args from the words after it, where the
 * global options may appear again. It then fixes the program directory, checks the home for
 * commands that need it, points the single config instance at the home's Config.xml, and hands the
 * command a Context holding the console UI and the real clock. Usage errors end with status 2 and
 * a hint, a locked home with 4, and other errors with 1. The base64 and settings commands are
 * defined here; settings goes through the settings screen's load and save.
 */
#include "app/console/cli.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/console/backup_commands.h"
#include "app/console/command.h"
#include "app/console/console_ui.h"
#include "app/console/offsite_commands.h"
#include "app/console/service.h"
#include "app/console/status_command.h"
#include "codec/base64.h"
#include "config/config_file.h"
#include "offsite/offsite_settings.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/home.h"
#include "platform/home_lock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "shell/settings_screen.h"

namespace ab {
namespace {

// Why the home cannot be worked in, in words a person can act on; "" when it can.
std::string HomeProblem(const std::string& dir, const std::string& source) {
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as a folder; the errno it sets
  // chooses the message.
  if (::stat(dir.c_str(), &st) != 0) {
    // ENOTDIR means some part of the path is a file, and it gets the same message as a home that
    // is absent.
    if (errno == ENOENT || errno == ENOTDIR) {
      return "the home " + dir + " (from " + source +
             ") does not exist: create it, or name another with --home DIR";
    }
    return "cannot use the home " + dir + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "the home " + dir + " (from " + source + ") is not a folder";
  // Read and search rights are both needed, to list the home and to open files in it; access
  // checks them against the process's real user and group IDs.
  if (::access(dir.c_str(), R_OK | X_OK) != 0) {
    // The owner is given by user name when the password database knows the uid, and otherwise by
    // the number itself, e.g. 1001.
    std::string owner = std::to_string(st.st_uid);
    if (const struct passwd* pw = ::getpwuid(st.st_uid)) owner = pw->pw_name;
    return "cannot use the home " + dir + ": " + std::strerror(errno) + "; run the command as " +
           owner + " (sudo -u " + owner + " autobackup ...) or with sudo, which works as " + owner;
  }
  return "";
}

// Reads the stream to its end with the bytes unchanged; it is used for all of standard input.
std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Without --raw, encode converts the UTF-8 input to GBK before encoding, and decode converts the
// decoded GBK bytes to UTF-8, so the Base64 text always stands for GBK bytes.
int Base64Command(const Args& args, Context&) {
  const auto& pos = args.positional();
  if (pos.size() != 1 || (pos[0] != "encode" && pos[0] != "decode")) {
    throw UsageError("base64 needs exactly one of: encode, decode");
  }
  bool raw = args.Has("raw");
  std::string input = ReadAll(std::cin);
  Base64 codec;
  if (pos[0] == "encode") {
    std::cout << Base64Encode(raw ? input : gbk(input)) << std::flush;
    return 0;
  }
  // DecodedSize is asked only for non-empty input. The buffer is one byte longer than that
  // estimate and is then cut to the count Decode returns, which can differ from the estimate.
  size_t expected = input.empty() ? 0 : codec.DecodedSize(input);
  std::string decoded(expected + 1, '\0');
  size_t returned = codec.Decode(input, reinterpret_cast<unsigned char*>(decoded.data()));
  decoded.resize(returned);
  std::cout << (raw ? decoded : utf8(decoded)) << std::flush;
  // The estimate and the count actually returned are logged side by side as "预设:N 返回:M".
  char label[64];
  std::snprintf(label, sizeof label, "%zu", expected);
  Log(LogLevel::kInfo, gbk("预设:") + label + gbk(" 返回:") + std::to_string(returned));
  return 0;
}

// A negative index (none) gives "", and any index above 20 reads entry 20.
std::string IntervalName(int32_t index) {
  const auto& entries = IntervalEntries();
  if (index < 0) return "";
  return entries[static_cast<size_t>(index < 20 ? index : 20)];
}

// An exact entry, compared after converting the text to GBK, wins over a number. Otherwise the
// text must be an integer from -1 to 20: "30分钟" matches its entry, "7" gives 7, and "21" is a
// usage error.
int32_t ParseInterval(const std::string& text) {
  const auto& entries = IntervalEntries();
  std::string g = gbk(text);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == g) return static_cast<int32_t>(i);
  }
  auto index = TryStrToInt(text);
  if (!index || *index < -1 || *index > 20) {
    throw UsageError("--interval takes an index of the interval list (0 to 20, -1 for none) or "
                     "one of its entries, e.g. 30分钟");
  }
  return *index;
}

// The keys of section Offsite the options give, checked before anything is written; true when
// one was given. Values on the command line are UTF-8, Config.xml holds GBK.
bool ChangeOffsiteSettings(const Args& args, TConfigFile& config) {
  auto remote = args.Get("offsite-remote");
  auto conf = args.Get("offsite-config");
  auto days = args.Get("offsite-days");
  auto bwlimit = args.Get("offsite-bwlimit");
  if (remote) {
    if (std::string p = CheckRemote(Trim(*remote)); !p.empty()) throw UsageError("--offsite-remote: " + p);
  }
  // An empty --offsite-days skips the number check and is written as "", which the help describes
  // as using the local Days.
  if (days && !days->empty()) {
    auto d = TryStrToInt(*days);
    if (!d || *d < 1) throw UsageError("--offsite-days takes a whole number above 0, or \"\" for the local Days");
  }
  if (bwlimit) {
    if (std::string p = CheckBandwidthLimit(*bwlimit); !p.empty()) throw UsageError("--offsite-bwlimit: " + p);
  }
  // When no option was given, the config is left untouched and the caller has nothing extra to
  // save.
  if (!remote && !conf && !days && !bwlimit) return false;
  config.SelectSection("Offsite");
  // Remote is trimmed both for the check and for the value written. Days is written without
  // ConfigText because it has already been checked to be a number or empty.
  if (remote) config.WriteString("Remote", ConfigText(Trim(*remote)));
  if (conf) config.WriteString("RcloneConfig", ConfigText(*conf));
  if (days) config.WriteString("Days", *days);
  if (bwlimit) config.WriteString("BandwidthLimit", ConfigText(*bwlimit));
  return true;
}

// Section Offsite as it is in force; nothing while Config.xml has none of its keys.
void PrintOffsiteSettings(TConfigFile& config) {
  // A value that no real key would hold marks a missing key, so a key set to "" still counts as
  // present.
  const std::string absent = "\x01";
  bool any = false;
  for (const char* key : {"Remote", "RcloneConfig", "Days", "BandwidthLimit"}) {
    if (config.PeekString("Offsite", key, absent) != absent) any = true;
  }
  if (!any) return;
  // Once any one key exists, all four lines are printed, with ReadOffsiteSettings supplying values
  // for the keys that are absent.
  OffsiteSettings s = ReadOffsiteSettings(config);
  std::cout << "Offsite/Remote: " << (s.enabled() ? s.remote : "(off)") << "\n"
            << "Offsite/RcloneConfig: " << s.rclone_config << "\n"
            << "Offsite/Days: " << s.days << "\n"
            << "Offsite/BandwidthLimit: "
            << (s.bandwidth_limit.empty() ? "(none)" : s.bandwidth_limit) << "\n";
}

// Loads the screen's four values, overlays the options given, and saves them through
// SaveSettingsScreen. Offsite keys are written into ctx.config before that save; when no screen
// option is given, they are saved with a plain Save instead.
int SettingsCommand(const Args& args, Context& ctx) {
  if (!args.positional().empty()) throw UsageError("settings takes no arguments");
  SettingsScreen screen = LoadSettingsScreen(ctx.config);
  bool change = false;
  if (auto v = args.Get("folder")) {
    screen.backup_path = ConfigTextFromPath(*v);
    change = true;
  }
  if (auto v = args.Get("interval")) {
    screen.interval_index = ParseInterval(*v);
    change = true;
  }
  if (auto v = args.Get("days")) {
    // Days is kept as the typed text in GBK; whether it is a number is only found out when the
    // screen is saved.
    screen.days_text = gbk(*v);
    change = true;
  }
  if (auto v = args.Get("branch")) {
    screen.branch_number = TypeIntoBranchNumber(*v);
    change = true;
  }
  // Offsite options are checked and written here, before any save, so a bad offsite option throws
  // before Config.xml is written.
  bool offsite_change = ChangeOffsiteSettings(args, ctx.config);
  if (change) {
    try {
      SaveSettingsScreen(ctx.config, screen);  // throws after saving when the days are no number
    } catch (const ConvertError& e) {
      Log(LogLevel::kError, "The settings were saved, but Days is no whole number (" +
                                e.message() + "): backups are kept for 2 days until it is one "
                                "('autobackup settings --days N')");
      return kExitFailed;
    }
    // A running service or tray takes them at its next start.
    ctx.ui.Balloon(gbk("参数设置"), gbk("参数设置完成,正在运行的自动备份程序重启后生效..."));
  } else if (offsite_change) {
    ctx.config.Save();
  }
  std::cout << "BackupPath: " << utf8(screen.backup_path) << "\n"
            << "AutoInterval: " << screen.interval_index;
  if (screen.interval_index >= 0) std::cout << " (" << utf8(IntervalName(screen.interval_index)) << ")";
  std::cout << "\nDays: " << utf8(screen.days_text);
  // When RetentionInForce maps a typed number to another value, the value actually used is printed
  // too; with "0", for example, its result follows the text.
  if (auto days = TryStrToInt(screen.days_text); days && RetentionInForce(*days) != *days) {
    std::cout << " (a retention below one day is taken as " << RetentionInForce(*days) << ")";
  }
  std::cout << "\n"
            << "BranchNumber: " << utf8(screen.branch_number) << "\n";
  PrintOffsiteSettings(ctx.config);
  return 0;
}

// base64's last field is false, so it runs without a usable home; settings keeps the default and
// needs the home.
void AddSettingsCommands(CommandTable& table) {
  table.insert({
      {"base64",
       {"the settings window's Base64 test pair, standard input to standard output",
        "base64 encode|decode [--raw]\n"
        "  encode: the Base64 (MIME line breaks) of the GBK form of the UTF-8 input\n"
        "  decode: the decoded GBK bytes written as UTF-8; logs \"预设:N 返回:M\"\n"
        "  --raw   take and give bytes unchanged\n",
        {},
        {"raw"},
        Base64Command,
        false}},
      {"settings",
       {"show or change the settings (folder, interval, retention, branch, off-site copies)",
        "settings [--folder DIR] [--interval N|ENTRY] [--days N] [--branch DIGITS]\n"
        "         [--offsite-remote REMOTE] [--offsite-config FILE] [--offsite-days N]\n"
        "         [--offsite-bwlimit LIMIT]\n"
        "  Without options, prints the values the settings screen shows.\n"
        "  With options, saves all four values to Config.xml as \"保存设置\" does;\n"
        "  --interval is an index of the interval list (0 = 5分钟 ... 20 = 更大时间) or an entry;\n"
        "  --branch keeps only the digits typed. A --days that is no whole number fails after\n"
        "  the file was saved (exit status 1).\n"
        "  The --offsite-* options set section Offsite alone (the screen's values stay as\n"
        "  they are):\n"
        "    --offsite-remote   an rclone remote NAME:FOLDER or an absolute local folder;\n"
        "                       \"\" turns the off-site copies off\n"
        "    --offsite-config   rclone's configuration file (default <home>/rclone.conf)\n"
        "    --offsite-days     days kept on the remote; \"\" for the local Days\n"
        "    --offsite-bwlimit  rclone's --bwlimit, e.g. 1M or \"08:00,512k 19:00,off\"\n"
        "  The Offsite lines are printed once section Offsite has a key. A running service\n"
        "  uses changed settings after a restart.\n",
        {"folder", "interval", "days", "branch", "offsite-remote", "offsite-config",
         "offsite-days", "offsite-bwlimit"},
        {},
        SettingsCommand}},
  });
}

// The table is built once, on first use, and then shared. Names must be unique across the groups,
// because map insert skips a duplicate key and keeps the first entry.
const CommandTable& Commands() {
  static const CommandTable commands = [] {
    CommandTable table;
    AddSettingsCommands(table);
    AddBackupCommands(table);
    AddServiceCommands(table);
    AddOffsiteCommands(table);
    AddStatusCommands(table);
    return table;
  }();
  return commands;
}

void PrintUsage(std::ostream& out) {
  out << "usage: autobackup [--home DIR] [--yes] COMMAND [OPTIONS]\n"
         "       autobackup COMMAND --help\n\n"
         "  --home DIR  the program directory (default: $AUTOBACKUP_HOME, else the\n"
         "              executable's folder); Config.xml and the other files live there\n"
         "  --yes       answer Yes/OK to every question\n"
         "  (both may also come after the command)\n\ncommands:\n";
  // Names are padded to 10 columns, and longer names get a single space; "base64", for example,
  // gets 4 spaces.
  for (const auto& [name, cmd] : Commands()) {
    out << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ')
        << cmd.summary << "\n";
  }
}

// The command's own options plus the global ones, which may also come after the command.
std::vector<std::string> WithGlobal(std::vector<std::string> names, const char* global) {
  // A global option is added only when the command does not already declare it, so each name
  // appears once.
  if (std::find(names.begin(), names.end(), global) == names.end()) names.emplace_back(global);
  return names;
}

}  // namespace

int RunCli(int argc, char** argv) {
  // words leaves out the program name. i ends at the command word and stays set, so the usage
  // handler can name the command.
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string home;
  bool yes = false;
  size_t i = 0;
  const Command* known = nullptr;
  try {
    // Scanning stops at the first word that does not start with '-', and that word is the command.
    for (; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w == "--home") {
        if (i + 1 >= words.size()) throw UsageError("option --home needs a value");
        home = words[++i];
      } else if (w.rfind("--home=", 0) == 0) {
        home = w.substr(7);
      } else if (w == "--yes") {
        yes = true;
      } else if (w == "--help" || w == "-h") {
        PrintUsage(std::cout);
        return 0;
      } else if (w.rfind("-", 0) == 0) {
        throw UsageError("unknown option " + w);
      } else {
        break;
      }
    }
    if (i >= words.size()) throw UsageError("no command given");
    std::string name = words[i];
    auto it = Commands().find(name);
    if (it == Commands().end()) throw UsageError("unknown command '" + name + "'");
    const Command& command = it->second;
    known = &command;
    // Everything after the command goes to Args, including a second --home or --yes.
    std::vector<std::string> rest(words.begin() + static_cast<long>(i) + 1, words.end());
    // --help after the command prints that command's usage before its options are parsed, so a
    // help request never fails on bad options.
    for (const auto& w : rest) {
      if (w == "--help" || w == "-h") {
        std::cout << "usage: autobackup [--home DIR] [--yes] " << command.usage;
        return 0;
      }
    }
    Args args(rest, WithGlobal(command.valued, "home"), WithGlobal(command.flags, "yes"));
    // --home given before and after the command must name the same folder; giving the same folder
    // twice is accepted.
    if (auto after = args.Get("home")) {
      if (!home.empty() && *after != home) {
        throw UsageError("option --home given twice with different folders");
      }
      home = *after;
    }
    yes = yes || args.Has("yes");

    // The program directory is set for every command, but the user switch and the home check
    // happen only for commands that need the home.
    SetProgramDir(ResolveProgramDir(home));
    if (command.needs_home) {
      // The switch comes before the check, so the check sees the rights of the user the command
      // will run as.
      RunAsOwnerOf(ProgramDir());
      if (std::string problem = HomeProblem(ProgramDir(), ProgramDirSource(home));
          !problem.empty()) {
        std::cerr << "autobackup: " << problem << "\n";
        // An unusable home exits with status 2, like a usage error, but without the help hint.
        return kExitUsage;
      }
    }
    TConfigFile& config = TConfigFile::GetInstance();
    // The config singleton is bound to <home>/Config.xml, and every command reaches this one
    // instance through ctx.config.
    config.Reset(ProgramDir() + "Config.xml");
    ApplyLocaleSettings(config);
    Clock& clock = RealClock();
    // The UI's pause waits on the same clock and reports whether a stop request cut the wait
    // short.
    ConsoleUi ui({yes, OnTerminal()}, std::cin,
                 [&clock](double seconds) { return PauseUnlessStopped(clock, seconds); });
    Context ctx{ui, config, clock, yes, OnTerminal()};
    try {
      return command.run(args, ctx);
    } catch (const UsageError&) {
      throw;
    } catch (const LockedError& e) {
      Log(LogLevel::kError, e.message());
      return kExitLocked;
    } catch (const Exception& e) {
      Log(LogLevel::kError, e.message());
      return 1;
    }
  } catch (const UsageError& e) {
    // Only a command that exists has a help of its own to point to.
    std::cerr << "autobackup: " << e.what() << "\n"
              << "Try 'autobackup --help'"
              << (known != nullptr ? " or 'autobackup " + words[i] + " --help'" : std::string())
              << ".\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "autobackup: " << utf8(e.what()) << "\n";
    return 1;
  }
}

}  // namespace ab
