#pragma once
// What a start of the tray does before its window object exists: Qt's own texts in the
// language of the locale (Chinese where none is set), and the owner's words for a home that
// another process holds.

#include <sys/types.h>

#include <QLocale>
#include <string>
#include <vector>

class QTranslator;

namespace ab {

// The locale of the tray's texts: the environment's (LC_ALL, else LC_MESSAGES, else LANG), or
// Chinese (China) when none is set or it is the C or POSIX locale — the shop's machines start
// the tray with the desktop, where the locale is often not set.
QLocale TrayLocale();

// Makes TrayLocale() the default locale and loads Qt's own translations for it (qtbase, from
// Debian's qt6-translations-l10n) into `translator`, which it installs; false (with a warning in
// the log) when there are none for the locale.
bool InstallQtTranslations(QTranslator& translator);

// The command line of process `pid` (/proc/PID/cmdline); empty when it cannot be read.
std::vector<std::string> ProcessArguments(pid_t pid);

// The text of the box (GBK) shown when process `holder`, started with `holder_argv`, holds the
// home and no tray answered there: the console service (`autobackup … run`), another command of
// autobackup, or any other program.
std::string HomeHeldText(pid_t holder, const std::vector<std::string>& holder_argv);

}  // namespace ab
