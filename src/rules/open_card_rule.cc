/*
 * Applies a card type's opening rewards to a card. CreditOpening adds the present integral and
 * money. Then each account rule of the same card type receives this rule's clock and is applied,
 * so the card can move up at once. Present goods are appended to the caller's list when enabled.
 */
#include "rules/open_card_rule.h"

#include <utility>

#include "data/member_card.h"
#include "rules/account_rule.h"
#include "rules/expense_rule.h"
#include "rules/storer_xml.h"

namespace ab {

VOpenCardRule::VOpenCardRule(int32_t cardTypeId, std::string ruleName)
    : Rule(kOpenCardRuleType, std::move(ruleName)) {
  cardType = cardTypeId;
}

bool VOpenCardRule::apply(MemberCard*, std::vector<PresentEntry>*) { return false; }

OpenCardRule::OpenCardRule(int32_t cardTypeId, std::string ruleName)
    : VOpenCardRule(cardTypeId, std::move(ruleName)) {}

std::string OpenCardRule::getStorerName() const { return "OpenCardStorer"; }

std::unique_ptr<RuleStorer> OpenCardRule::newStorer() const {
  return std::make_unique<OpenCardStorer>();
}

void OpenCardRule::CreditOpening(MemberCard& card) const {
  if (enablePresentIntegral) {
    card.integral += presentIntegral;
    card.totalIntegral += presentIntegral;
  }
  if (enablePresentMoney) CreditPresentMoney(card, presentMoney);
}

bool OpenCardRule::apply(MemberCard* card, std::vector<PresentEntry>* presents) {
  if (!enableRule || card == nullptr) return false;
  CreditOpening(*card);
  if (std::optional<RuleList> accountRules =
          RuleManager::Instance().getRules(cardType, kAccountRuleType)) {
    // Each account rule is destroyed right after use, so the list holds only null pointers
    // afterwards.
    for (std::unique_ptr<Rule>& rule : *accountRules) {
      if (auto* accountRule = dynamic_cast<VAccountRule*>(rule.get())) {
        accountRule->SetClock(clock());
        // The account rule's result is ignored; a disabled or non-qualifying rule leaves the card
        // as it is.
        accountRule->apply(card);
      }
      rule.reset();
    }
  }
  if (enablePresentGoods && presentGoods && presents != nullptr) {
    presents->insert(presents->end(), presentGoods->begin(), presentGoods->end());
  }
  return true;
}

}  // namespace ab
