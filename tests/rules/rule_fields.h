#pragma once
// Test helpers that reduce a rule to one line of text naming every setting, so that a comparison
// of two rules shows exactly which settings differ. The settings are the family's own list
// (ForEachSetting), the one its storer saves and loads.

#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rules/account_rule.h"
#include "rules/expense_rule.h"
#include "rules/open_card_rule.h"
#include "rules/recharge_rule.h"
#include "rules/referrals_rule.h"
#include "rules/rule.h"
#include "rules/storer_xml.h"

namespace ab::rules_test {

// A settings visitor that writes "name=value " for each setting; a list is "none" or its
// entries' fields, each entry ended by ";", in brackets.
class FieldWriter {
 public:
  FieldWriter() { out_ << std::setprecision(17); }
  template <typename T>
  FieldWriter& operator()(std::string_view name, const T& value) {
    out_ << name << '=' << value << ' ';
    return *this;
  }
  template <typename Entry>
  FieldWriter& operator()(std::string_view name, const std::optional<std::vector<Entry>>& list,
                          EmptyList = EmptyList::kCleared) {
    std::string text = "none";
    if (list) {
      text = "[";
      for (const Entry& e : *list) {
        FieldWriter entry;
        Entry::ForEachSetting(e, entry);
        text += entry.str() + ";";
      }
      text += "]";
    }
    return (*this)(name, text);
  }
  template <typename T>
  void SwitchAndLimit(std::string_view switch_name, bool on, std::string_view limit_name,
                      const T& limit) {
    (*this)(switch_name, on)(limit_name, limit);
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

inline std::string BaseFields(const Rule& r) {
  return FieldWriter()("name", r.name)("type", r.type)("cardType", r.cardType)(
             "priority", r.priority)("enableRule", r.enableRule)
      .str();
}

// The rule's base fields and every setting of its family.
template <typename R>
std::string Fields(const R& r) {
  FieldWriter settings;
  R::ForEachSetting(r, settings);
  return BaseFields(r) + settings.str();
}

inline std::string PresentFields(const PresentEntry& p) {
  FieldWriter fields;
  PresentEntry::ForEachSetting(p, fields);
  return fields.str();
}

}  // namespace ab::rules_test
