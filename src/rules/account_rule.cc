/*
 * Implements the account rule's upward card-type move and its storer. apply checks the card
 * against the enabled limits through QualifiesForUpMove, then retypes the card and appends a
 * card-log row stamped with the current subbranch, workstation and operator. AccountStorer writes
 * the common settings, then writes the two return switches again, masked by enableRule.
 */
#include "rules/account_rule.h"

#include <utility>

#include "data/card_log.h"
#include "data/card_type.h"
#include "data/expense.h"
#include "data/member_card.h"
#include "diag/operator_context.h"
#include "rules/storer_xml.h"

namespace ab {

VAccountRule::VAccountRule(int32_t cardTypeId, std::string ruleName)
    : Rule(kAccountRuleType, std::move(ruleName)) {
  cardType = cardTypeId;
}

bool VAccountRule::apply(MemberCard*) { return false; }

AccountRule::AccountRule(int32_t cardTypeId, std::string ruleName)
    : VAccountRule(cardTypeId, std::move(ruleName)) {}

std::string AccountRule::getStorerName() const { return "AccountStorer"; }

std::unique_ptr<RuleStorer> AccountRule::newStorer() const {
  return std::make_unique<AccountStorer>();
}

bool AccountRule::QualifiesForUpMove(const std::function<double()>& totalExpense,
                                     double rechargeMoney, int32_t totalIntegral) const {
  // The counter programs pass the expense being settled as an extra amount; nothing here does.
  const double extraExpense = 0;
  bool qualifies = false;
  // Each later test runs only while the card is still unqualified, so the first limit reached
  // decides, and totalExpense is never called when bySumExpense is off. E.g. expense 800 against a
  // limit of 1000 fails, then recharge 500 against a limit of 500 qualifies.
  if (bySumExpense) qualifies = extraExpense + totalExpense() >= sumExpenseLimit;
  if (!qualifies && bySumRecharge) qualifies = rechargeMoney >= sumRechargeLimit;
  if (!qualifies && bySumIntegral) qualifies = totalIntegral >= sumIntegralLimit;
  return qualifies;
}

bool AccountRule::apply(MemberCard* card) {
  if (!enableRule || card == nullptr) return false;
  // With no upward target the rule counts as applied and leaves the card untouched.
  if (upMember <= 0) return true;
  const int32_t cardId = card->id;
  // Deferred so the expense service is queried only when the expense limit is actually tested.
  auto totalExpense = [cardId] { return MemberExpenseService::Instance().GetTotalMoney(cardId); };
  if (!QualifiesForUpMove(totalExpense, card->rechargeMoney, card->totalIntegral)) return true;

  card->cardTypeId = upMember;
  MemberCardLog log;
  log.memberId = card->memberId;
  log.cardId = card->id;
  log.cardSerial = card->serial;
  log.type = 44;
  log.refrenceId = 0;
  log.datetime = clock().Now();
  log.subbranchId = currentSubbranch.id;
  log.workstationId = currentWorkstation.id;
  log.operatorId = currentUser.id;
  if (std::unique_ptr<CardType> target = CardTypeService::Instance().getCardType(upMember)) {
    log.description = target->name;
  }
  CardLogService::Instance().add(&log);
  return true;
}

void AccountStorer::saveRule(XmlElement node, const Rule& rule) const {
  const auto* r = dynamic_cast<const AccountRule*>(&rule);
  if (r == nullptr) return;
  // The base storer writes every setting first. The next two writes store the switches as false
  // whenever the rule is disabled.
  SettingsStorer::saveRule(node, rule);
  // The counter programs store the two return switches only as far as the rule is in force.
  WriteBoolSetting(node, "enableReturnBalance", r->enableReturnBalance && r->enableRule);
  WriteBoolSetting(node, "enableReturnDeposit", r->enableReturnDeposit && r->enableRule);
}

}  // namespace ab
