/*
 * Settles a recharge against a recharge rule. IntegralFor and ReturnMoneyFor work out the integral
 * and the returned money from the amount paid and the rule's settings alone, so they can be tried
 * on plain values. apply is the only step that changes anything: it writes both results onto the
 * recharge record and credits the card.
 */
#include "rules/recharge_rule.h"

#include <utility>

#include "data/member_card.h"
#include "rules/rule_math.h"
#include "rules/storer_xml.h"

namespace ab {

VRechargeRule::VRechargeRule(int32_t cardTypeId, std::string ruleName)
    : Rule(kRechargeRuleType, std::move(ruleName)) {
  cardType = cardTypeId;
}

bool VRechargeRule::apply(MemberCardRecharge*, MemberCard*) { return false; }

RechargeRule::RechargeRule(int32_t cardTypeId, std::string ruleName)
    : VRechargeRule(cardTypeId, std::move(ruleName)) {}

std::string RechargeRule::getStorerName() const { return "RechargeStorer"; }

std::unique_ptr<RuleStorer> RechargeRule::newStorer() const {
  return std::make_unique<RechargeStorer>();
}

std::optional<int32_t> RechargeRule::IntegralFor(double money) const {
  if (!enablePresentIntegral) return std::nullopt;
  // The fixed mode wins over the ladder when both are on. The units are multiplied in 64 bits
  // before ClampToInt32, so the product cannot overflow int32 before it is narrowed.
  if (enableRIFix) return ClampToInt32(int64_t{UnitsIn(money, rIfixMoney)} * rIReturnIntegral);
  if (enableRILadder && rILadders) {
    // The ladder is walked from its last step back, and the first step whose threshold is at most
    // `money` wins. With steps 100→10 and 500→60 and money 300, step 500 is skipped and step 100
    // gives 10.
    for (auto it = rILadders->rbegin(); it != rILadders->rend(); ++it) {
      if (it->money <= money) return it->returnIntegral;
    }
  }
  return std::nullopt;
}

double RechargeRule::ReturnMoneyFor(double money) const {
  if (!enablePresentMoney) return 0;
  // Only the first mode switched on counts, tried in the order fixed, percent, ladder.
  if (enableRMFix) return UnitsIn(money, rMFixMoney) * rMReturnMoney;
  // Unlike the expense rules, the percentage is taken on the real amount paid.
  if (enableRMPercent) return PercentOf(rMReturnPercent, money);
  if (enableRMLadder && rMLadders) return LadderReturn(*rMLadders, money);
  return 0;
}

bool RechargeRule::apply(MemberCardRecharge* recharge, MemberCard* card) {
  if (!enableRule || recharge == nullptr || card == nullptr) return false;
  // A nullopt leaves recharge->integral as the caller set it. A ladder step worth 0 still writes 0
  // and adds 0.
  if (std::optional<int32_t> integral = IntegralFor(recharge->money)) {
    recharge->integral = *integral;
    card->totalIntegral += *integral;
    card->integral += *integral;
  }
  const double returned = ReturnMoneyFor(recharge->money);
  // A result of 0 or less leaves presentMoney as it was and credits nothing.
  if (returned > 0) {
    recharge->presentMoney = returned;
    CreditPresentMoney(*card, returned);
  }
  return true;
}

}  // namespace ab
