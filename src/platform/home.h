#pragma once
// The program directory ("home"): where Config.xml, winsms.so, winsms.ini, my.ini, mysqld,
// Database/ and autobackup.lock live. A front end sets it once at start-up from --home, else
// $AUTOBACKUP_HOME, else the folder of the executable — unless the executable is installed in a
// system folder of programs (/usr/bin, /usr/local/bin, ...), whose programs keep their data in
// kInstalledHome, the home the package creates.

#include <optional>
#include <string>

namespace ab {

inline constexpr char kInstalledHome[] = "/var/lib/autobackup";

// The program directory with its trailing "/".
const std::string& ProgramDir();
// Sets the program directory; a missing trailing "/" is added, a relative path made absolute.
void SetProgramDir(const std::string& dir);
// The rule of the front ends: `option` (from --home) if not empty, else $AUTOBACKUP_HOME if set
// and not empty, else DefaultProgramDir(ExecutablePath()).
std::string ResolveProgramDir(const std::string& option);
// The home of an executable run without --home or $AUTOBACKUP_HOME: kInstalledHome for one in
// /bin, /sbin, /usr/bin, /usr/sbin, /usr/local/bin or /usr/local/sbin; else its own folder (the
// portable layout: program and files in one folder).
std::string DefaultProgramDir(const std::string& executable);
// Where ResolveProgramDir found the home, for messages: "--home", "$AUTOBACKUP_HOME", or the
// rule that gave the default.
std::string ProgramDirSource(const std::string& option);
// The full path of the running executable.
std::string ExecutablePath();

// Run as root on a home that belongs to another user (sudo autobackup setup on the installed
// home), the process becomes that user — its groups, group and user id — so that every file it
// writes there belongs to the user the service runs as. Returns the user's name when it switched,
// nullopt when nothing needed changing (not root, a home owned by root, no such folder). Throws
// Exception when the switch fails.
std::optional<std::string> RunAsOwnerOf(const std::string& dir);

}  // namespace ab
