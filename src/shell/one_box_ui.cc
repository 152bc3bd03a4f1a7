/*
 * Keeps this program's modal boxes and choosers from stacking. Each forwarded call runs inside
 * Counted, which counts the open modal window while it shows. A box with only an OK button that is
 * asked for while another window is open goes into a queue. After each window closes, the queued
 * boxes are shown in order once none is open.
 */
#include "shell/one_box_ui.h"

#include "platform/log.h"

namespace ab {

template <typename F>
auto OneBoxAtATime::Counted(F show) -> decltype(show()) {
  // The decrement sits in a destructor so that open_ falls even when show() throws; in that case
  // ShowWaiting is not reached.
  struct Closing {
    int& open;
    ~Closing() { --open; }
  };
  decltype(show()) result{};
  {
    ++open_;
    Closing closing{open_};
    result = show();
  }
  ShowWaiting();
  return result;
}

MsgResult OneBoxAtATime::MessageBox(const std::string& text, const std::string& caption,
                                    MsgButtons buttons, MsgIcon icon, Question question) {
  // Only OK-only boxes are queued; a question is shown as asked, over any open window.
  if (open_ > 0 && buttons == MsgButtons::kOk) {
    Log(LogLevel::kInfo, "Shown when the open box closes: " + caption + ": " + text);
    waiting_.push_back({text, caption, icon, question});
    return MsgResult::kOk;
  }
  return Counted(
      [&] { return ForwardingUi::MessageBox(text, caption, buttons, icon, question); });
}

void OneBoxAtATime::ShowWaiting() {
  // Only when the outermost box or chooser has closed; one that waited and makes another wait is
  // followed by it here.
  while (open_ == 0 && !waiting_.empty()) {
    Box box = std::move(waiting_.front());
    waiting_.pop_front();
    // Each queued box counts as open while it shows, so boxes queued meanwhile wait for it.
    Counted([&] {
      return ForwardingUi::MessageBox(box.text, box.caption, MsgButtons::kOk, box.icon,
                                      box.question);
    });
  }
}

std::optional<std::string> OneBoxAtATime::ChooseFolder(const std::string& title,
                                                       const std::string& start) {
  return Counted([&] { return ForwardingUi::ChooseFolder(title, start); });
}

std::optional<std::string> OneBoxAtATime::ChooseFile(const std::string& filter,
                                                     const std::string& default_ext) {
  return Counted([&] { return ForwardingUi::ChooseFile(filter, default_ext); });
}

std::optional<std::string> OneBoxAtATime::InputBox(const std::string& caption,
                                                   const std::string& prompt,
                                                   const std::string& default_text) {
  return Counted([&] { return ForwardingUi::InputBox(caption, prompt, default_text); });
}

}  // namespace ab
