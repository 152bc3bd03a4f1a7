/*
 * Stands in for Ui so that tests can drive dialogs without a window. A test sets answers,
 * folder_answer, file_answer and input_answer before the code under test runs, then checks calls,
 * boxes, progress and the caption, tray and status fields afterwards. Most calls are appended to
 * calls, so their order can be asserted; ProcessPendingEvents only counts, SetProgress logs to
 * progress, and the caption, tray and status setters keep just the last value. The on_message_box
 * and on_process_events hooks let a test act in the middle of a call, for example to change state
 * while the code waits.
 */
#pragma once
// A scripted Ui for tests: records every call as a short line ("box …", "balloon …", "warning …"
// for a warning balloon) and answers message boxes from a queue (the safe default, No/Cancel/OK,
// when the queue is empty).

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui.h"

namespace ab::testing {

class FakeUi : public Ui {
 public:
  // One MessageBox call as received, with text and caption passed through utf8(), kept in boxes in
  // call order.
  struct Box {
    std::string text, caption;  // UTF-8
    MsgButtons buttons;
    MsgIcon icon;
    Question question;
  };

  MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                       MsgIcon icon, Question question) override {
    boxes.push_back({utf8(text), utf8(caption), buttons, icon, question});
    calls.push_back("box " + utf8(caption) + ": " + utf8(text));
    // The hook runs after the box is recorded and before an answer is taken, so it can still push
    // answers or change the state the answer depends on.
    if (on_message_box) on_message_box();
    if (!answers.empty()) {
      MsgResult r = answers.front();
      answers.pop_front();
      return r;
    }
    return SafeAnswer(buttons);
  }
  void Balloon(const std::string& title, const std::string& text) override {
    calls.push_back("balloon " + utf8(title) + ": " + utf8(text));
  }
  void WarningBalloon(const std::string& title, const std::string& text) override {
    calls.push_back("warning " + utf8(title) + ": " + utf8(text));
  }
  void ShowWindow() override {
    visible = true;
    calls.push_back("show");
  }
  void HideWindow() override {
    visible = false;
    calls.push_back("hide");
  }
  bool WindowVisible() const override { return visible; }
  void SetCaption(const std::string& text) override { window_caption = utf8(text); }
  void SetBusy(bool busy) override { calls.push_back(busy ? "busy on" : "busy off"); }
  void SetProgress(int maximum, int position) override {
    progress.push_back(std::to_string(position) + "/" + std::to_string(maximum));
  }
  void SetTrayTip(const std::string& text) override { tray_tip = utf8(text); }
  void SetTrayWarning(bool warning) override { tray_warning = warning; }
  void SetStatusLine(const std::string& text) override { status_line = utf8(text); }
  void AttachTrayMenu() override { calls.push_back("menu attach"); }
  void DetachTrayMenu() override { calls.push_back("menu detach"); }
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override {
    calls.push_back("folder " + utf8(title) + " at " + utf8(start));
    return folder_answer;
  }
  std::optional<std::string> ChooseFile(const std::string& filter,
                                        const std::string& default_ext) override {
    calls.push_back("file " + utf8(filter) + " " + default_ext);
    return file_answer;
  }
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& default_text) override {
    calls.push_back("input " + utf8(caption) + ": " + utf8(prompt) + " [" + utf8(default_text) +
                    "]");
    return input_answer;
  }
  void ProcessPendingEvents() override {
    ++pending_events_processed;
    if (on_process_events) on_process_events();
  }
  void Quit() override {
    quit_requested = true;
    calls.push_back("quit");
  }

  // Consumed front first, one per MessageBox; once empty, each box gets SafeAnswer for its
  // buttons.
  std::deque<MsgResult> answers;
  std::vector<Box> boxes;
  std::vector<std::string> calls;
  std::vector<std::string> progress;  // "position/maximum" of each SetProgress
  std::function<void()> on_message_box;
  std::function<void()> on_process_events;
  // Returned unchanged on every call, unlike answers, which are used up.
  std::optional<std::string> folder_answer, file_answer, input_answer;
  std::string window_caption;
  std::string tray_tip;
  bool tray_warning = false;
  std::string status_line;
  bool visible = false;
  bool quit_requested = false;
  // Counts ProcessPendingEvents calls, which are not logged in calls.
  int pending_events_processed = 0;
};

}  // namespace ab::testing
