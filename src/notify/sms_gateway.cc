/*
 * Sends one text through a dynamically loaded gateway library: Load opens it with dlopen and looks
 * up Sendsms, and Send checks the account, calls that entry point and turns its answer into
 * success or a Failure. The first item of the answer, split by SplitGatewayAnswer and read as an
 * integer, decides the result: 0 is success, and -1, -2 and -3 get their own texts.
 * SendShortMessage and SendQuietly both read the account and go through Send. The first shows a
 * failure in a message box; the second returns its text and falls back to the last account it
 * read.
 */
#include "notify/sms_gateway.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "config/sys_param.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace ab {
namespace {

using SendsmsFn = const char* (*)(const char*, const char*, const char*, const char*, intptr_t,
                                  intptr_t);

// Bytes at or below a space cover blanks and control characters; the unsigned cast keeps bytes
// above 127 inside items.
bool IsSeparator(unsigned char c) { return c == '/' || c <= ' '; }

}  // namespace

// Example: `0/"a""b" x` gives the items "0", `a"b` and "x". An empty or all-blank answer gives no
// items, and "a//b" gives "a", "" and "b".
std::vector<std::string> SplitGatewayAnswer(const std::string& answer) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = answer.size();
  auto skip_blanks = [&] {
    while (i < n && static_cast<unsigned char>(answer[i]) <= ' ') ++i;
  };
  skip_blanks();
  while (i < n) {
    std::string item;
    if (answer[i] == '"') {
      // A quoted part is the whole item: it ends at its closing quote (a doubled quote stands
      // for one), and whatever follows starts the next item.
      ++i;
      while (i < n) {
        if (answer[i] == '"') {
          if (i + 1 < n && answer[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += answer[i++];
      }
    } else {
      while (i < n && !IsSeparator(static_cast<unsigned char>(answer[i]))) item += answer[i++];
    }
    items.push_back(item);
    skip_blanks();
    if (i < n && answer[i] == '/') {
      ++i;
      skip_blanks();
      // Without this the loop would end with no item after the slash, so "-1/" gives {"-1", ""}.
      if (i >= n) items.emplace_back();  // a trailing "/" ends with an empty item
    }
  }
  return items;
}

SmsGateway::SmsGateway(Ui& ui, std::string library_path)
    : ui_(ui), library_path_(std::move(library_path)) {}

SmsGateway::~SmsGateway() { Release(); }

void SmsGateway::Release() {
  if (library_ != nullptr) dlclose(library_);
  library_ = nullptr;
  entry_ = nullptr;
}

bool SmsGateway::Load() {
  // An open handle is kept, so the search and setenv run again only after Release or a failed
  // load.
  if (library_ != nullptr) return true;
  ::setenv("AUTOBACKUP_HOME", ProgramDir().c_str(), 1);
  // An explicit path is tried alone, with no fallback to the other places.
  if (!library_path_.empty()) {
    library_ = dlopen(library_path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    library_ = dlopen((ProgramDir() + "winsms.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      // The installed copy is looked up relative to the executable's folder.
      std::string installed = DirName(ExecutablePath()) + "../lib/autobackup/winsms.so";
      library_ = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // A bare name lets the dynamic loader search its own paths.
    if (library_ == nullptr) library_ = dlopen("winsms.so", RTLD_NOW | RTLD_LOCAL);
  }
  if (library_ != nullptr) {
    entry_ = dlsym(library_, "Sendsms");
    if (entry_ == nullptr) Release();  // a library without the entry point cannot send
  }
  return library_ != nullptr;
}

bool SmsGateway::SendShortMessage(const std::string& message, const std::string& phone_number) {
  // Read on every call, so a changed account applies at once; a read error propagates to the
  // caller.
  std::string account = GetParamString("smsParam", "", 0);
  std::string password = GetParamString("smsParam", "", 1);
  std::optional<Failure> failure = Send(account, password, message, phone_number);
  if (!failure) return true;
  ui_.MessageBox(failure->text, failure->caption, MsgButtons::kOk, MsgIcon::kError);
  return false;
}

std::optional<std::string> SmsGateway::SendQuietly(const std::string& message,
                                                   const std::string& phone_number) {
  std::string account, password;
  try {
    account = GetParamString("smsParam", "", 0);
    password = GetParamString("smsParam", "", 1);
    // Cached only after both reads succeed, so the pair always comes from the same read.
    last_account_ = account;
    last_password_ = password;
  } catch (const std::exception& e) {
    // With no earlier successful read there is nothing to fall back on, and the read error itself
    // becomes the answer.
    if (last_account_.empty()) {
      return gbk("无法读取短信帐号: ") + e.what();
    }
    account = last_account_;
    password = last_password_;
  }
  std::optional<Failure> failure = Send(account, password, message, phone_number);
  if (!failure) return std::nullopt;
  return failure->text;
}

std::optional<SmsGateway::Failure> SmsGateway::Send(const std::string& account,
                                                     const std::string& password,
                                                     const std::string& message,
                                                     const std::string& phone_number) {
  const std::string failed = gbk("短信失败");
  // Checked before Load, so an account that is not set never loads the library.
  if (account.empty() || password.empty()) {
    return Failure{gbk("请确认短信帐号是否己设置 ！"), failed};
  }
  if (!Load()) {
    return Failure{gbk("未能加载短信接口文件winsms.dll ！"), gbk("提示")};
  }
  // The busy indicator spans only the blocking library call.
  ui_.SetBusy(true);
  const char* raw = reinterpret_cast<SendsmsFn>(entry_)(account.c_str(), password.c_str(),
                                                        phone_number.c_str(), message.c_str(), 0, 0);
  // A null answer becomes empty, which splits into no items and gives the network failure below.
  std::string answer = raw != nullptr ? raw : "";
  ui_.SetBusy(false);

  std::vector<std::string> items = SplitGatewayAnswer(answer);
  if (items.empty()) {
    return Failure{gbk("发送短信失败:确认是否正确联接到网络！"), failed};
  }
  // Only the first item counts; one that does not parse as an integer falls through to the generic
  // text.
  std::optional<int32_t> code = TryStrToInt(items[0]);
  if (code && *code == 0) return std::nullopt;
  std::string text;
  if (code && *code == -1) {
    text = gbk("发送短信失败:当前账号余额不足！");
  } else if (code && *code == -2) {
    text = gbk("发送短信失败:短信帐号不存在！");
  } else if (code && *code == -3) {
    text = gbk("发送短信失败:短信平台密码错误！");
  } else {
    // Example: the answer "-9/x" gives code -9 and a text that ends in "-9"; a non-numeric first
    // item is appended as it stands.
    text = gbk("发送短信失败:错误号") + items[0];
  }
  return Failure{text, failed};
}

}  // namespace ab
