/*
 * Awards integral to the card that referred a card: once when the card is opened, once per
 * recharge and once per expense. Each apply method works out its award from the rule's settings
 * and hands it to AwardReferrer. AwardReferrer loads the referrer through MemberCardService,
 * raises its integral on the loaded copy and posts the award with addIntegralWithLog. The referred
 * card itself is never changed.
 */
#include "rules/referrals_rule.h"

#include <utility>

#include "data/member_card.h"
#include "rules/expense_rule.h"
#include "rules/recharge_rule.h"
#include "rules/rule_math.h"
#include "rules/storer_xml.h"

namespace ab {
namespace {

// Posts `award` on the card that referred `card` when there is one and `enabled`.
void AwardReferrer(const MemberCard& card, bool enabled, int32_t award, int32_t reference,
                   int32_t integralType) {
  // A referralCardId of 0 or less means the card has no referrer, and no lookup is made.
  if (card.referralCardId <= 0) return;
  MemberCardService& cards = MemberCardService::Instance();
  std::unique_ptr<MemberCard> referrer = cards.getCard(card.referralCardId);
  // The referrer is looked up before the switch is tested, so a disabled award still costs a
  // getCard call.
  if (referrer == nullptr || !enabled) return;
  referrer->totalIntegral += award;
  referrer->integral += award;
  // Both integral fields are raised on the loaded copy before it is handed to addIntegralWithLog
  // together with the award.
  cards.addIntegralWithLog(*referrer, award, reference, integralType);
}

}  // namespace

VReferralsRule::VReferralsRule(int32_t cardTypeId, std::string ruleName)
    : Rule(kReferralsRuleType, std::move(ruleName)) {
  cardType = cardTypeId;
}

void VReferralsRule::applyOpenCard(MemberCard*) {}

void VReferralsRule::applyRecharge(MemberCardRecharge*, MemberCard*) {}

bool VReferralsRule::applyExpense(MemberExpense*, MemberCard*) { return false; }

ReferralsRule::ReferralsRule(int32_t cardTypeId, std::string ruleName)
    : VReferralsRule(cardTypeId, std::move(ruleName)) {}

std::string ReferralsRule::getStorerName() const { return "ReferralsStorer"; }

std::unique_ptr<RuleStorer> ReferralsRule::newStorer() const {
  return std::make_unique<ReferralsStorer>();
}

int32_t ReferralsRule::RechargeAward(double money) const {
  // The product is taken in 64 bits, then clamped to int32.
  return ClampToInt32(int64_t{UnitsIn(money, reRIFixMoney)} * reRIFixIntegral);
}

// The award is taken on the net amount. For example, sumMoney 200 with rebate 20 and deductions 30
// counts 150 against the reEIFixMoney unit.
int32_t ReferralsRule::ExpenseAward(double sumMoney, double rebate, double deductions) const {
  return ClampToInt32(int64_t{UnitsIn(sumMoney - rebate - deductions, reEIFixMoney)} *
                      reEIFixIntegral);
}

void ReferralsRule::applyOpenCard(MemberCard* card) {
  if (card == nullptr) return;
  AwardReferrer(*card, enableReFixIntegral, OpenCardAward(), card->id, kOpenCardReferralIntegral);
}

void ReferralsRule::applyRecharge(MemberCardRecharge* recharge, MemberCard* card) {
  if (recharge == nullptr || card == nullptr) return;
  AwardReferrer(*card, enableReRIFix, RechargeAward(recharge->money), recharge->id,
                kRechargeReferralIntegral);
}

bool ReferralsRule::applyExpense(MemberExpense* expense, MemberCard* card) {
  if (expense == nullptr || card == nullptr) return false;
  AwardReferrer(*card, enableReEIFix,
                ExpenseAward(expense->sumMoney, expense->rebate, expense->deductions), expense->id,
                kExpenseReferralIntegral);
  // True whenever both pointers are set, whether or not an award was posted.
  return true;
}

}  // namespace ab
