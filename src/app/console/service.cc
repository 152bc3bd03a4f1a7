#include "app/console/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <optional>

#include "app/console/console_ui.h"
#include "app/console/systemd_notifier.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "config/setup_dialog.h"
#include "notify/reminder_run.h"
#include "offsite/offsite_copier.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "shell/service_wiring.h"

namespace ab {
namespace {

std::atomic<bool> g_stop{false};
int g_stop_pipe[2] = {-1, -1};
// The running service's monitor, fed by the waits of the event loop (the unattended pause of a
// lost link among them).
ServiceMonitor* g_monitor = nullptr;

void OnStopSignal(int) {
  g_stop = true;
  if (g_stop_pipe[1] >= 0) {
    char c = 1;
    // A full pipe already holds a wake-up; nothing else can be done inside a signal handler.
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe[1], &c, 1);
  }
}

// Waits for a stop request for at most `ms` milliseconds.
void WaitForStop(int ms) {
  struct pollfd p{g_stop_pipe[0], POLLIN, 0};
  if (g_stop_pipe[0] < 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  ::poll(&p, 1, ms);
}

int MillisecondsUntil(const Clock& clock, DateTime due) {
  double ms = (due - clock.Now()) * 86400000.0;
  return static_cast<int>(std::clamp(std::ceil(ms), 0.0, 1000.0));
}

}  // namespace

void InstallStopSignals() {
  if (g_stop_pipe[0] < 0 && ::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_stop_pipe[0] = g_stop_pipe[1] = -1;
  }
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return g_stop; }

bool PauseUnlessStopped(const Clock& clock, double seconds) {
  DateTime until = clock.Now() + seconds / 86400.0;
  while (!g_stop) {
    if (g_monitor != nullptr) g_monitor->Heartbeat();
    int ms = MillisecondsUntil(clock, until);
    if (ms <= 0) return true;
    WaitForStop(ms);
  }
  return false;
}

std::unique_ptr<HomeLock> LockHome() {
  return std::make_unique<HomeLock>(ProgramDir() + "autobackup.lock");
}

ConsoleService::ConsoleService(Context& ctx) : ctx_(ctx), sms_(ctx.ui) {
  ShellServices services = WireServices(ctx.ui, sms_, ctx.config, ctx.clock);
  services.stop_requested = StopRequested;
  offsite_ = services.offsite;
  monitor_ = services.monitor;
  daily_work_ = services.daily_work;
  window_ = std::make_unique<TFormDiziUpdate>(ctx.ui, ctx.clock, ctx.config, std::move(services));
  ConnectionRegistry::Instance().SetInteractive(&ctx.ui,
                                                [this] { return ConsoleSetupDialogue(ctx_); });
}

ConsoleService::~ConsoleService() {
  if (g_monitor == monitor_.get()) g_monitor = nullptr;
  ctx_.ui.SetEventHook(nullptr);
  ConnectionRegistry::Instance().SetInteractive(nullptr, nullptr);
  ConnectionRegistry::Instance().ReleaseAllConnections();
}

bool ConsoleService::StartOneShot() {
  if (!window_->Startup(TFormDiziUpdate::Mode::kOneShot, ctx_.interactive)) {
    std::string reason = ConnectionRegistry::Instance().LastConnectError();
    Log(LogLevel::kError, "No connection to the membership database" +
                              (reason.empty() ? std::string() : ": " + reason) +
                              " (see Config.xml, section Database, or run 'autobackup setup')");
    return false;
  }
  return true;
}

void ConsoleService::ShowError(const std::exception& e) {
  // The application's default display of an error nobody caught.
  ctx_.ui.MessageBox(e.what(), gbk("自动备份"), MsgButtons::kOk, MsgIcon::kError,
                     Question::kGeneric);
}

int ConsoleService::Run() {
  InstallStopSignals();
  TFormDiziUpdate& w = *window_;
  manager_ = std::make_unique<SystemdNotifier>();
  monitor_->SetServiceManager(manager_.get());
  g_monitor = monitor_.get();
  // The daily work lets the event loop breathe between members: the watchdog is fed there too.
  ctx_.ui.SetEventHook([this] { monitor_->Heartbeat(); });
  // The service's start-up connection is the interactive one on a terminal and off it alike:
  // its failure is shown with the reason (one log line) and the question policy answers it,
  // Cancel when nobody is there, so that the journal says why the service ended.
  if (!w.Startup(TFormDiziUpdate::Mode::kService, true)) {
    Log(LogLevel::kError, "AutoBackup ends: no connection to the membership database");
    return kExitFailed;
  }
  // Without a window to show, the lost-link handler is filled at the end of the start-up, and
  // reaches the start-up connection too.
  w.InstallLostConnectionHandler();
  Log(LogLevel::kInfo, "AutoBackup is running in " + gbk(ProgramDir()));
  // Backups written while the remote was away, or before a restart, are sent first.
  offsite_->RequestRound();
  ConsoleUi& ui = ctx_.ui;
  Loop([&ui] { return StopRequested() || ui.quit_requested(); });
  if (ui.quit_requested() && !StopRequested()) {
    Log(LogLevel::kError, "AutoBackup gives up the database and ends");
    return kExitFailed;
  }
  Log(LogLevel::kInfo, "Stop requested: running the exit sequence");
  w.exitRequested = true;
  w.FormCloseQuery();
  return kExitOk;
}

void ConsoleService::Loop(const std::function<bool()>& stop) {
  TFormDiziUpdate& w = *window_;
  const std::function<void(const std::exception&)> show = [this](const std::exception& e) {
    ShowError(e);
  };
  const std::pair<ShellTimer*, std::function<void()>> timers[] = {
      {&w.Timer1, [&w] { w.Timer1Timer(); }},
      {&w.tmrTime, [&w] { w.tmrTimeTimer(); }},
  };
  while (!stop()) {
    monitor_->Heartbeat();
    try {
      offsite_->Poll();
    } catch (const std::exception& e) {
      Log(LogLevel::kError, std::string("Off-site copies: ") + e.what());
    }
    monitor_->OffsitePolled();
    for (const auto& [timer, handler] : timers) {
      if (FireIfDue(*timer, handler, show) && stop()) break;
    }
    DateTime next = ctx_.clock.Now() + 1.0 / 86400.0;
    for (const auto& [timer, handler] : timers) {
      if (timer->enabled()) next = std::min(next, timer->due());
    }
    if (DateTime wake = offsite_->NextWake(); wake > 0) next = std::min(next, wake);
    WaitForStop(MillisecondsUntil(ctx_.clock, next));
  }
}

namespace {

// What the operator types at a hidden prompt to clear what it holds; Enter alone keeps it.
constexpr char kClearHidden[] = "-";

// Asks for one field. Enter keeps what the field holds: shown in brackets, or for a hidden field
// (the password, typed without echo) said in words together with the way to clear it.
std::string Prompt(const std::string& label, const std::string& current, bool hidden) {
  std::string hint;
  if (!hidden) {
    hint = " [" + utf8(current) + "]";
  } else if (current.empty()) {
    hint = " (none; Enter keeps it empty)";
  } else {
    hint = std::string(" (Enter keeps the stored one, \"") + kClearHidden + "\" clears it)";
  }
  // One write, so that a terminal (or a program driving one) never sees half a prompt.
  std::cerr << utf8(label) + hint + " " << std::flush;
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
    std::cerr << "\n";
  }
  if (!ok) throw UsageError("input ended");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return current;
  if (hidden && line == kClearHidden) return "";
  return gbk(line);
}

// "host:port" as the server prompt shows it; an IPv6 address in brackets.
std::string ServerWithPort(const std::string& host, const std::string& port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + port;
}

// The server prompt shows the port in force with the server ("服务器: [db1:3309]"); the answer
// may name a port ("db2:3306") or not (the port shown stays). Asks again when the port is no
// port.
void PromptServer(TfrmDBConfig& dialog) {
  for (;;) {
    std::string answer = Prompt(gbk("服务器:"), ServerWithPort(dialog.cbbServer, dialog.edtPort),
                                false);
    auto [host, port] = TfrmDBConfig::SplitServer(answer);
    if (!host.empty() && TfrmDBConfig::ParsePort(port.empty() ? dialog.edtPort : port)) {
      dialog.cbbServer = host;
      if (!port.empty()) dialog.edtPort = port;
      return;
    }
    std::cerr << "The server is HOST or HOST:PORT, the port a whole number from 1 to 65535.\n";
  }
}

// Asks for the fields the options did not give, on the terminal.
void PromptFields(TfrmDBConfig& dialog, bool server, bool database, bool user, bool password) {
  if (server) PromptServer(dialog);
  if (database) dialog.edtDBName = Prompt(gbk("数据库:"), dialog.edtDBName, false);
  if (user) dialog.edtUserName = Prompt(gbk("登录名:"), dialog.edtUserName, false);
  if (password) dialog.edtPassword = Prompt(gbk("登录密码:"), dialog.edtPassword, true);
}

}  // namespace

bool ConsoleSetupDialogue(Context& ctx) {
  if (!ctx.interactive) {
    Log(LogLevel::kError,
        "The setup dialog needs a terminal; without one, give the settings with 'autobackup "
        "setup --server HOST[:PORT] --database NAME --user USER --password PASS'");
    return false;
  }
  TfrmDBConfig dialog(ctx.ui, ctx.config);
  dialog.FormShow();
  try {
    PromptFields(dialog, true, true, true, true);
  } catch (const UsageError&) {
    return false;
  }
  dialog.btnOkClick();
  return dialog.modalResult == TfrmDBConfig::Result::kOk;
}

namespace {

int RunCommand(const Args& args, Context& ctx) {
  if (!args.positional().empty()) throw UsageError("run takes no arguments");
  auto lock = LockHome();
  ConsoleService service(ctx);
  return service.Run();
}

int DailyCommand(const Args& args, Context& ctx) {
  if (!args.positional().empty()) throw UsageError("daily takes no arguments");
  auto lock = LockHome();
  ConsoleService service(ctx);
  ServiceMonitor& monitor = service.monitor();
  try {
    if (!service.StartOneShot()) {
      monitor.DailyEnded({}, std::string("No connection to the membership database"));
      return kExitFailed;
    }
  } catch (const std::exception& e) {
    monitor.DailyEnded({}, std::string(e.what()));
    throw;
  }
  // Records itself, also when it fails.
  service.DailyWork();
  monitor.CheckAlerts();
  return kExitOk;
}

// Where the membership schema is for `setup --create`.
constexpr char kSchemaScript[] =
    "/usr/share/autobackup/membership.sql, or sql/membership.sql in the source tree";

// What the operator can do about a connection the saved settings do not make.
std::string ConnectHint(const TfrmDBConfig::ConnectionCheck& check, const std::string& database) {
  switch (check.code) {
    case 1049:  // ER_BAD_DB_ERROR
      return "The server answers but has no database `" + database +
             "`: create it with 'autobackup setup --create SCRIPT' (the membership schema is " +
             kSchemaScript + ")";
    case 1044:  // ER_DBACCESS_DENIED_ERROR
    case 1045:  // ER_ACCESS_DENIED_ERROR
      return "Check the user and the password (--user, --password)";
    case 2002:  // CR_CONNECTION_ERROR
    case 2003:  // CR_CONN_HOST_ERROR
    case 2005:  // CR_UNKNOWN_HOST
    case 2013:  // CR_SERVER_LOST
      return "Check the server and the port (--server HOST:PORT or --port) and that the database "
             "server runs and accepts connections there";
    default:
      return "";
  }
}

// The database server of the saved settings, started first when it is the local one.
void StartLocalServerIfConfigured(TConfigFile& config) {
  config.SelectSection("Database");
  if (TryStrToBool(config.ReadString("LocalDatabase", "false")).value_or(false)) {
    LocalServerSupervisor(ProgramDir(), true).StartLocalServer();
  }
}

int SetupCommand(const Args& args, Context& ctx) {
  if (!args.positional().empty()) throw UsageError("setup takes no arguments");
  bool any_setting = false;
  for (const char* o : {"server", "port", "database", "user", "password", "create"}) {
    any_setting = any_setting || args.Has(o);
  }
  if (!any_setting && !ctx.interactive) {
    throw UsageError(
        "setup asks for the settings on a terminal; without one, give them: --server "
        "HOST[:PORT] --database NAME --user USER --password PASS");
  }
  // Run on its own, the dialog reads the section the registry would have selected.
  ctx.config.SelectSection("Database");
  TfrmDBConfig dialog(ctx.ui, ctx.config);
  dialog.FormShow();

  std::optional<unsigned> port_option;
  if (auto v = args.Get("port")) {
    port_option = TfrmDBConfig::ParsePort(*v);
    if (!port_option) throw UsageError("--port takes a whole number from 1 to 65535");
    dialog.edtPort = std::to_string(*port_option);
  }
  if (auto v = args.Get("server")) {
    auto [host, port] = TfrmDBConfig::SplitServer(*v);
    if (host.empty()) throw UsageError("--server takes a host name or address, optionally with :PORT");
    if (!port.empty()) {
      auto p = TfrmDBConfig::ParsePort(port);
      if (!p) throw UsageError("--server " + *v + ": the port is a whole number from 1 to 65535");
      if (port_option && *port_option != *p) {
        throw UsageError("--server " + *v + " and --port " + std::to_string(*port_option) +
                         " name two ports");
      }
      dialog.edtPort = std::to_string(*p);
    }
    dialog.cbbServer = gbk(host);
  }
  if (auto v = args.Get("database")) dialog.edtDBName = gbk(*v);
  if (auto v = args.Get("user")) dialog.edtUserName = gbk(*v);
  if (auto v = args.Get("password")) dialog.edtPassword = gbk(*v);

  auto script = args.Get("create");
  if (script) {
    // The script's own faults first, before anything is asked or saved.
    std::string problem = FileProblem(*script);
    if (!problem.empty()) {
      Log(LogLevel::kError, "setup --create " + gbk(*script) + ": " + problem +
                                "; nothing was changed");
      return kExitFailed;
    }
    if (!ctx.yes && !ctx.interactive) {
      std::string name = TfrmDBConfig::ScriptDatabaseName(ReadFile(*script));
      Log(LogLevel::kError,
          "setup --create runs " + gbk(*script) + " against the server, which creates (or "
              "replaces) the database " + (name.empty() ? "it names" : "`" + name + "`") +
              "; confirm on a terminal or give --yes. Nothing was changed");
      return kExitFailed;
    }
  }
  // A field the options leave out is asked for on a terminal, else kept as the dialog shows it.
  if (ctx.interactive) {
    PromptFields(dialog, !args.Has("server"), !args.Has("database"),
                 !args.Has("user"), !args.Has("password"));
  }

  if (script) {
    auto lock = LockHome();
    // The database is created on the server the settings name: a local one is started first.
    StartLocalServerIfConfigured(ctx.config);
    dialog.CreateFromScript(*script);
    if (dialog.modalResult != TfrmDBConfig::Result::kOk) return kExitFailed;
  } else {
    dialog.btnOkClick();
    if (dialog.modalResult != TfrmDBConfig::Result::kOk) return kExitFailed;
  }
  const std::string where = utf8(ServerWithPort(dialog.cbbServer, dialog.edtPort));
  std::cout << "Saved in " << ctx.config.FilePath() << ": server " << where << ", database "
            << utf8(dialog.edtDBName) << ", user " << utf8(dialog.edtUserName) << "\n"
            << std::flush;

  // The settings are saved either way, as the dialog does; the status says whether they work.
  TfrmDBConfig::ConnectionCheck check;
  try {
    StartLocalServerIfConfigured(ctx.config);
    check = dialog.TestConnection();
  } catch (const Exception& e) {
    check.message = e.message();
  }
  if (!check.ok) {
    std::string hint = ConnectHint(check, utf8(dialog.edtDBName));
    Log(LogLevel::kError, "The membership database cannot be reached with these settings: " +
                              check.message + (hint.empty() ? "" : ". " + gbk(hint)));
    return kExitFailed;
  }
  std::cout << "Connected: the database " << utf8(dialog.edtDBName) << " on " << where
            << " answers to " << utf8(dialog.edtUserName) << "\n";
  return kExitOk;
}

}  // namespace

void AddServiceCommands(CommandTable& table) {
  table.insert({"run",
                {"the service: start-up, backups on schedule, the daily work, until stopped",
                 "run\n"
                 "  Runs until SIGTERM or SIGINT, which act as a confirmed Exit (the local server\n"
                 "  is asked to stop unless other clients use it). Exit 0 after the exit\n"
                 "  sequence; 1 when the start-up found no database or a lost link was given up.\n",
                 {},
                 {},
                 RunCommand}});
  table.insert({"daily",
                {"the daily work now, whatever the hour: card-type change, then reminders",
                 "daily\n"
                 "  Exit 0; 1 with the error's message when the work ended on an error.\n",
                 {},
                 {},
                 DailyCommand}});
  table.insert({"setup",
                {"the database setup dialog: connection settings, optionally creating the database",
                 "setup [--server HOST[:PORT]] [--port PORT] [--database NAME] [--user USER]\n"
                 "      [--password PASS] [--create SCRIPT]\n"
                 "  Saves the connection settings to Config.xml (the password encrypted), then\n"
                 "  connects with them and says whether the database answers. Settings not given\n"
                 "  are asked for on a terminal, where Enter keeps the value shown and, at the\n"
                 "  hidden password prompt, the stored password (a single - clears it); else\n"
                 "  they are kept as they are. Without a terminal, give at least one option.\n"
                 "  The port (default 3309) may come with the server (db1:3306, [::1]:3306).\n"
                 "  A stored password that cannot be decrypted starts empty, with a warning.\n"
                 "  --create first runs the SQL script against the server (the membership\n"
                 "  schema is /usr/share/autobackup/membership.sql) and takes the database name\n"
                 "  of its first USE statement; without a terminal it needs --yes.\n"
                 "  Exit 0 saved and connected; 1 saved but no connection (the log says why),\n"
                 "  cancelled or failed; 2 bad arguments.\n",
                 {"server", "port", "database", "user", "password", "create"},
                 {},
                 SetupCommand}});
}

}  // namespace ab
