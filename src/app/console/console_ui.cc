/*
 * Implements the console UI: every message box, balloon and prompt is logged, and MessageBox picks
 * an answer by checking the --yes option, then the terminal, then the service rules for the kind
 * of question, logging the answer after the question. Prompts are written to standard error and
 * answers are read from the given stream.
 */
#include "app/console/console_ui.h"

#include <unistd.h>

#include <cstdio>
#include <istream>

#include "platform/log.h"
#include "platform/text.h"

namespace ab {
namespace {

// The positive button of a button set: Yes for yes/no, and OK otherwise.
MsgResult Affirmative(MsgButtons buttons) {
  return buttons == MsgButtons::kYesNo ? MsgResult::kYes : MsgResult::kOk;
}

const char* AnswerName(MsgResult r) {
  switch (r) {
    case MsgResult::kOk:
      return "OK";
    case MsgResult::kCancel:
      return "Cancel";
    case MsgResult::kYes:
      return "Yes";
    case MsgResult::kNo:
      return "No";
  }
  return "?";
}

}  // namespace

// Both must be terminals, because prompts go to standard error and answers are read from standard
// input.
bool OnTerminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO); }

ConsoleUi::ConsoleUi(Options options, std::istream& in, std::function<bool(double)> pause)
    : options_(options), in_(in), pause_(std::move(pause)) {}

MsgResult ConsoleUi::MessageBox(const std::string& text, const std::string& caption,
                                MsgButtons buttons, MsgIcon icon, Question question) {
  LogLevel level = icon == MsgIcon::kError ? LogLevel::kError : LogLevel::kInfo;
  Log(level, "[" + caption + "] " + text);
  // An OK-only box is a notice: it is logged and returns OK without asking, even on a terminal.
  if (buttons == MsgButtons::kOk) return MsgResult::kOk;
  MsgResult answer;
  if (options_.yes) {
    answer = Affirmative(buttons);
  } else if (options_.interactive) {
    answer = Ask(text, caption, buttons);
  } else if (question == Question::kStartupConnection) {
    answer = MsgResult::kCancel;
  } else if (question == Question::kLostLink) {
    // A lost link waits 10 seconds: a pause that runs its full length gives Yes, and a pause cut
    // short or a missing pause hook gives No.
    answer = (pause_ && pause_(10.0)) ? MsgResult::kYes : MsgResult::kNo;
  } else {
    answer = SafeAnswer(buttons);
  }
  Log(LogLevel::kInfo, "[" + caption + "] answered " + AnswerName(answer));
  return answer;
}

MsgResult ConsoleUi::Ask(const std::string& text, const std::string& caption,
                         MsgButtons buttons) {
  bool yes_no = buttons == MsgButtons::kYesNo;
  for (;;) {
    std::fprintf(stderr, "%s\n%s %s ", utf8(caption).c_str(), utf8(text).c_str(),
                 yes_no ? "[y/n]" : "[o(k)/c(ancel)]");
    std::fflush(stderr);
    std::string line;
    // End of input answers with SafeAnswer instead of looping; any unrecognised reply asks again.
    if (!std::getline(in_, line)) return SafeAnswer(buttons);
    std::string a = LowerCase(Trim(line));
    if (yes_no && (a == "y" || a == "yes")) return MsgResult::kYes;
    if (yes_no && (a == "n" || a == "no")) return MsgResult::kNo;
    if (!yes_no && (a == "o" || a == "ok")) return MsgResult::kOk;
    if (!yes_no && (a == "c" || a == "cancel")) return MsgResult::kCancel;
  }
}

void ConsoleUi::Balloon(const std::string& title, const std::string& text) {
  Log(LogLevel::kInfo, "[" + title + "] " + text);
}

void ConsoleUi::WarningBalloon(const std::string& title, const std::string& text) {
  Log(LogLevel::kWarning, "[" + title + "] " + text);
}

std::optional<std::string> ConsoleUi::InputBox(const std::string& caption,
                                               const std::string& prompt,
                                               const std::string& default_text) {
  // Without a terminal no prompt is shown and the caller gets no value.
  if (!options_.interactive) return std::nullopt;
  std::fprintf(stderr, "%s\n%s [%s] ", utf8(caption).c_str(), utf8(prompt).c_str(),
               utf8(default_text).c_str());
  std::fflush(stderr);
  std::string line;
  if (!std::getline(in_, line)) return std::nullopt;
  // An empty line returns the default unchanged, while typed text is converted from UTF-8 to GBK.
  return line.empty() ? default_text : gbk(line);
}

}  // namespace ab
