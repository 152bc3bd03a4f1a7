#pragma once
// The element conventions the five rule storers share. A setting is one child element of the rule
// element, named after the setting, with an attribute "type" naming its kind ("int", "bool",
// "double", "String", "list") and its value as text: integers in decimal, reals in decimal
// notation, booleans "True"/"False". A list setting carries an attribute "count" and one child per
// entry.
//
// Writers take the child of the setting's name or append one at the end. Readers take the child by
// name and throw XmlError when it is missing, ConvertError when its text does not convert (reading
// accepts what the platform's conversions accept: "true"/"false" in any letter case and numbers
// for booleans, "$"/"0x" hexadecimal for integers).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml.h"
#include "rules/rule.h"

namespace ab {

// The child of `node` named `name`, appended at the end when there is none.
XmlElement SettingElement(XmlElement node, std::string_view name);

void WriteIntSetting(XmlElement node, std::string_view name, int32_t value);
void WriteBoolSetting(XmlElement node, std::string_view name, bool value);
void WriteDoubleSetting(XmlElement node, std::string_view name, double value);
void WriteStringSetting(XmlElement node, std::string_view name, std::string_view value);

int32_t ReadIntSetting(XmlElement node, std::string_view name);
bool ReadBoolSetting(XmlElement node, std::string_view name);
double ReadDoubleSetting(XmlElement node, std::string_view name);
// The element's text; an empty element gives "".
std::string ReadStringSetting(XmlElement node, std::string_view name);

// Takes or appends the list element `name`, sets "type" to "list" and "count" to 0, and returns it.
XmlElement BeginListSetting(XmlElement node, std::string_view name);
// Sets the list's "count" to `count`, removes its children and returns it ready for `count` new
// entries.
void ResetListEntries(XmlElement list, int32_t count);
// The list element `name` of `node` (XmlError when missing).
XmlElement ListSetting(XmlElement node, std::string_view name);
// The list's "count" attribute (XmlError when absent, ConvertError when not an integer).
int32_t ListCount(XmlElement list);
// The index-th child element of the list, whatever its name; XmlError when the list has fewer.
XmlElement ListEntry(XmlElement list, int32_t index);

// The rule element's "name" (text; "" when absent) and "cardType" (integer; throws when absent or
// not an integer).
std::string RuleNameAttribute(XmlElement node);
int32_t RuleCardTypeAttribute(XmlElement node);

// Settings visitors. Each rule family lists its settings once, in a static template
//   template <typename Self, typename Visitor> static void ForEachSetting(Self& rule, Visitor& v)
// calling, in the order the elements are written,
//   v(name, field)                       for an int32_t, bool, double or std::string setting;
//   v(name, list, empty)                 for a list setting, a std::optional<std::vector<Entry>>
//                                        whose Entry has its own ForEachSetting and kElementName;
//   v.SwitchAndLimit(switch_name, on, limit_name, limit)
//                                        for a switch written before its limit and read after it.
// SettingWriter and SettingReader below are the storers' visitors; the tests' field table is
// another.

// What saving a list setting does when the rule holds a list without entries: writes count 0 and
// removes the element's entries, or leaves the element's entries as they are under count 0 (as
// it does for a rule without a list).
enum class EmptyList { kCleared, kLeftAsItIs };

// Writes each setting it is shown as a child element of `node` (the Write… functions above).
class SettingWriter {
 public:
  explicit SettingWriter(XmlElement node) : node_(node) {}
  void operator()(std::string_view name, int32_t value) { WriteIntSetting(node_, name, value); }
  void operator()(std::string_view name, bool value) { WriteBoolSetting(node_, name, value); }
  void operator()(std::string_view name, double value) { WriteDoubleSetting(node_, name, value); }
  void operator()(std::string_view name, const std::string& value) {
    WriteStringSetting(node_, name, value);
  }
  template <typename Entry>
  void operator()(std::string_view name, const std::optional<std::vector<Entry>>& list,
                  EmptyList empty) {
    XmlElement element = BeginListSetting(node_, name);
    // A rule without a list leaves whatever entries the element holds, under count 0.
    if (!list || (list->empty() && empty == EmptyList::kLeftAsItIs)) return;
    ResetListEntries(element, static_cast<int32_t>(list->size()));
    for (const Entry& e : *list) {
      SettingWriter entry(element.AppendChild(Entry::kElementName));
      Entry::ForEachSetting(e, entry);
    }
  }
  template <typename T>
  void SwitchAndLimit(std::string_view switch_name, bool on, std::string_view limit_name,
                      const T& limit) {
    (*this)(switch_name, on);
    (*this)(limit_name, limit);
  }

 private:
  XmlElement node_;
};

// Reads each setting it is shown from the child elements of `node` (the Read… functions above,
// with their errors). A list whose count is 0 or less reads as no list; entries are taken by
// position, whatever their element names.
class SettingReader {
 public:
  explicit SettingReader(XmlElement node) : node_(node) {}
  void operator()(std::string_view name, int32_t& value) { value = ReadIntSetting(node_, name); }
  void operator()(std::string_view name, bool& value) { value = ReadBoolSetting(node_, name); }
  void operator()(std::string_view name, double& value) { value = ReadDoubleSetting(node_, name); }
  void operator()(std::string_view name, std::string& value) {
    value = ReadStringSetting(node_, name);
  }
  template <typename Entry>
  void operator()(std::string_view name, std::optional<std::vector<Entry>>& list, EmptyList) {
    XmlElement element = ListSetting(node_, name);
    const int32_t count = ListCount(element);
    list.reset();
    if (count <= 0) return;
    list.emplace();
    for (int32_t i = 0; i < count; ++i) {
      Entry e;
      SettingReader entry(ListEntry(element, i));
      Entry::ForEachSetting(e, entry);
      list->push_back(std::move(e));
    }
  }
  // The counter programs read a limit before its switch: of a rule lacking both, the limit is
  // the missing element reported.
  template <typename T>
  void SwitchAndLimit(std::string_view switch_name, bool& on, std::string_view limit_name,
                      T& limit) {
    (*this)(limit_name, limit);
    (*this)(switch_name, on);
  }

 private:
  XmlElement node_;
};

// The storer of a family whose settings are all listed by R::ForEachSetting: saveRule writes
// them (nothing for a rule of another family), loadRule makes an R from the rule element's
// "name" and "cardType" and reads them.
template <typename R>
class SettingsStorer : public RuleStorer {
 public:
  void saveRule(XmlElement node, const Rule& rule) const override {
    const auto* r = dynamic_cast<const R*>(&rule);
    if (r == nullptr) return;
    SettingWriter writer(node);
    R::ForEachSetting(*r, writer);
  }
  std::unique_ptr<Rule> loadRule(XmlElement node) const override {
    std::string ruleName = RuleNameAttribute(node);
    const int32_t cardTypeId = RuleCardTypeAttribute(node);
    auto r = std::make_unique<R>(cardTypeId, std::move(ruleName));
    SettingReader reader(node);
    R::ForEachSetting(*r, reader);
    return r;
  }
};


}  // namespace ab
