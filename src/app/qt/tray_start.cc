/*
 * Picks the locale for Qt's own texts from the environment and installs Qt's translations for it,
 * and words the box shown when another process holds the home. TrayLocale feeds
 * InstallQtTranslations. ProcessArguments reads a process's command line from /proc, and
 * HomeHeldText reads it through CommandOf to tell the console service from another autobackup
 * command or a foreign program.
 */
#include "app/qt/tray_start.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace ab {
namespace {

// The value that decides the messages' locale, as the C library looks at them.
std::string MessagesLocale() {
  // The first variable with a non-empty value wins, so LC_ALL="" falls through to LC_MESSAGES and
  // then LANG, and an empty result means none is set.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The command autobackup was started with: its first word that is no option or an option's
// value.
std::string CommandOf(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& w = argv[i];
    if (w == "--home") {
      // "--home" takes the next word as its value, so that word is skipped; for {"autobackup",
      // "--home", "/srv/x", "run"} the command is "run". Any other option counts as a lone word.
      ++i;
    } else if (!w.empty() && w[0] != '-') {
      return w;
    }
  }
  return {};
}

}  // namespace

QLocale TrayLocale() {
  std::string locale = MessagesLocale();
  // rfind with position 0 is a prefix test, so "C.UTF-8" counts as the C locale too.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) {
    return QLocale(QLocale::Chinese, QLocale::China);
  }
  // Cuts at the first '.' or '@': "de_DE.UTF-8@euro" becomes "de_DE".
  return QLocale(QString::fromStdString(locale.substr(0, locale.find_first_of(".@"))));
}

bool InstallQtTranslations(QTranslator& translator) {
  QLocale locale = TrayLocale();
  // The default is set even when no translation loads, so every QLocale() follows the same choice.
  QLocale::setDefault(locale);
  if (!translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // English and C need no warning, as Qt's built-in texts are English.
    if (locale.language() != QLocale::English && locale.language() != QLocale::C) {
      Log(LogLevel::kWarning, "Qt's texts in " + locale.name().toStdString() +
                                  " are not installed (Debian package qt6-translations-l10n)");
    }
    return false;
  }
  QCoreApplication::installTranslator(&translator);
  return true;
}

std::vector<std::string> ProcessArguments(pid_t pid) {
  std::vector<std::string> argv;
  std::string raw;
  try {
    // A process that is gone or cannot be read gives an empty vector.
    raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  } catch (const std::exception&) {
    return argv;
  }
  size_t start = 0;
  // The words are NUL-terminated; a trailing NUL moves start past the end, so it adds no empty
  // word: "a\0b\0" gives {"a", "b"}.
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    argv.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

std::string HomeHeldText(pid_t holder, const std::vector<std::string>& holder_argv) {
  // A process number of zero or below is left out of the text.
  const std::string pid =
      holder > 0 ? gbk("（进程号 ") + std::to_string(holder) + gbk("）") : std::string();
  // Only the base name counts, so "/usr/bin/autobackup" matches too.
  const std::string program = holder_argv.empty() ? "" : BaseName(holder_argv[0]);
  if (program == "autobackup") {
    std::string command = CommandOf(holder_argv);
    if (command == "run") {
      return gbk("自动备份服务已经在后台运行") + pid +
             gbk("，本目录的备份由它完成，不需要再启动托盘程序。\r\n\r\n"
                 "如要改用托盘程序，请先停止后台服务（systemctl stop autobackup）。");
    }
    return gbk("自动备份程序") + pid + gbk("正在执行“") + gbk(command) +
           gbk("”命令，请等它结束后再启动托盘程序。");
  }
  return gbk("另一个自动备份程序") + pid + gbk("正在使用本目录，托盘程序不能同时启动。");
}

}  // namespace ab
