#pragma once
// One box at a time: a Ui decorator that never opens a message box over another box or chooser
// of this program. Boxes and choosers are modal and their event loops let timer handlers run;
// without this rule an error of the hourly work would open over the exit question, or over the
// start-up's connection question.
//
// A box with only an OK button asked for while another box or chooser is open waits: it is shown
// when the last open one has closed, in the order asked (its caller gets OK at once, the answer
// it would get anyway). A question (OK/Cancel, Yes/No) cannot wait for its answer and is shown as
// asked. Everything else passes through to the target.
//
// User-interface thread only; `target` must outlive this object.

#include <deque>
#include <string>

#include "platform/forwarding_ui.h"

namespace ab {

class OneBoxAtATime : public ForwardingUi {
 public:
  explicit OneBoxAtATime(Ui& target) : ForwardingUi(target) {}

  MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                       MsgIcon icon, Question question) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override;
  std::optional<std::string> ChooseFile(const std::string& filter,
                                        const std::string& default_ext) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& default_text) override;

  // How many boxes and choosers are open; how many boxes wait.
  int open() const { return open_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  struct Box {
    std::string text, caption;
    MsgIcon icon;
    Question question;
  };
  // Counts one modal window open around `show`, then shows the boxes that waited for it.
  template <typename F>
  auto Counted(F show) -> decltype(show());
  void ShowWaiting();

  int open_ = 0;
  std::deque<Box> waiting_;
};

}  // namespace ab
