/*
 * Turns an English error message into the owner's Chinese text by trying an ordered list of regex
 * rules and returning the text of the first rule whose pattern is found. A message no rule matches
 * comes back unchanged. Rules with capture groups copy the captured value, path or pid into the
 * Chinese text as it is. The two write rules pass their trailing system error through SystemError,
 * which maps a few known texts and gives a general one for the rest.
 */
#include "shell/owner_text.h"

#include <regex>
#include <vector>

#include "platform/text.h"

namespace ab {
namespace {

// The Chinese of an operating-system error text (strerror in the C locale); "系统错误" for
// others, whose English the log keeps.
std::string SystemError(const std::string& error) {
  // Each entry is compared whole and exactly, so "Permission denied (13)" gets the general text,
  // not the mapped one.
  static const std::vector<std::pair<const char*, const char*>> known = {
      {"Permission denied", "没有权限"},
      {"Operation not permitted", "没有权限"},
      {"No space left on device", "磁盘已满"},
      {"Disk quota exceeded", "磁盘配额已满"},
      {"Read-only file system", "只读文件系统"},
      {"No such file or directory", "目录不存在"},
      {"Not a directory", "路径中有一项不是目录"},
      {"Input/output error", "磁盘读写错误"},
  };
  for (const auto& [english, chinese] : known) {
    if (error == english) return gbk(chinese);
  }
  return gbk("系统错误");
}

struct Rule {
  std::regex pattern;
  // The Chinese text from the pattern's match.
  std::string (*text)(const std::smatch& m);
};

const std::vector<Rule>& Rules() {
  // The rules are built once, on the first call. The order in which they are added is the order in
  // which OwnerText tries them.
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> r;
    auto add = [&r](const char* pattern, std::string (*text)(const std::smatch&)) {
      r.push_back({std::regex(pattern), text});
    };
    // [\s\S]* takes any character, newlines included, so the quoted value may span lines.
    add(R"re(^'([\s\S]*)' is not a valid integer value$)re",
        [](const std::smatch& m) { return "'" + m.str(1) + "'" + gbk(" 不是有效的整数"); });
    add(R"re(^'([\s\S]*)' is not a valid floating point value$)re",
        [](const std::smatch& m) { return "'" + m.str(1) + "'" + gbk(" 不是有效的数字"); });
    add(R"re(^'([\s\S]*)' is not a valid date and time$)re",
        [](const std::smatch& m) { return "'" + m.str(1) + "'" + gbk(" 不是有效的日期时间"); });
    add(R"re(^No database connection$)re", [](const std::smatch&) { return gbk("没有数据库连接"); });
    // With no $, anything may follow the phrase, such as a server's detail.
    add(R"re(^No connection to the membership database)re",
        [](const std::smatch&) { return gbk("无法连接会员数据库"); });
    // Example: Cannot write "D:\bak\a.sql": Permission denied gives group 1 D:\bak\a.sql and group
    // 2 Permission denied, which SystemError maps. The greedy first group ends at the last `": `
    // of the message.
    add(R"re(^Cannot write "([\s\S]*)": ([\s\S]*)$)re", [](const std::smatch& m) {
      return gbk("无法写入“") + m.str(1) + gbk("”：") + SystemError(m.str(2));
    });
    add(R"re(^Cannot create folder "([\s\S]*)": ([\s\S]*)$)re", [](const std::smatch& m) {
      return gbk("无法创建目录“") + m.str(1) + gbk("”：") + SystemError(m.str(2));
    });
    add(R"re(^The path "([\s\S]*)" has characters that Config.xml \(GBK\) cannot hold$)re",
        [](const std::smatch& m) {
          return gbk("目录“") + m.str(1) + gbk("”的名称含有 Config.xml 无法保存的字符，请选择其他目录");
        });
    add(R"re(^Another AutoBackup process \(pid ([0-9]+)\) is working in this home)re",
        [](const std::smatch& m) {
          return gbk("另一个自动备份程序（进程号 ") + m.str(1) +
                 gbk("）正在使用本目录，请等它结束后再试");
        });
    add(R"re(^(Lost connection to|MySQL server has gone away|Server has gone away))re",
        [](const std::smatch&) { return gbk("与数据库服务器的连接已中断"); });
    add(R"re(^(Can't connect to|Unknown (MySQL )?server host))re",
        [](const std::smatch&) { return gbk("无法连接数据库服务器"); });
    add(R"re(^Access denied for user)re",
        [](const std::smatch&) { return gbk("数据库拒绝登录，请检查用户名和密码"); });
    add(R"re(^Unknown database)re", [](const std::smatch&) { return gbk("数据库不存在"); });
    return r;
  }();
  return rules;
}

}  // namespace

std::string OwnerText(const std::string& message) {
  std::smatch m;
  for (const Rule& rule : Rules()) {
    // regex_search with a ^ anchor matches at the start only; patterns without $ match any message
    // that begins with their text.
    if (std::regex_search(message, m, rule.pattern)) return rule.text(m);
  }
  return message;
}

}  // namespace ab
