/*
 * Settles an expense under an expense rule. apply first prices each detail line from the
 * catalogue, by percentage or member pricing, into a shared PricingTotals. From the member total
 * less deductions it then derives the integral and the returned money, doubling each on a
 * birthday, credits the card, and records the presents due. CreditPresentMoney is shared with the
 * open-card rule.
 */
#include "rules/expense_rule.h"

#include <algorithm>
#include <utility>

#include "data/commodity.h"
#include "data/expense.h"
#include "data/member.h"
#include "data/member_card.h"
#include "data/package.h"
#include "diag/operator_context.h"
#include "platform/text.h"
#include "rules/rule_math.h"
#include "rules/storer_xml.h"

namespace ab {
namespace {

// Converted once on first call and cached. LadderReturn compares a step's tactics against it.
const std::string& HighTactics() {
  static const std::string high = gbk("高");
  return high;
}

}  // namespace

double LadderReturn(const std::vector<SubLadderRule>& steps, double base) {
  const SubLadderRule* step = nullptr;
  // Scans from the back, so with ascending thresholds the highest step reached wins; with unsorted
  // steps, the last reached step in list order wins. E.g. steps at 100, 500 and 1000 with base 700
  // pick the 500 step.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->money <= base) {
      step = &*it;
      break;
    }
  }
  if (step == nullptr) return 0;
  double result = 0;
  if (step->returnMoney != 0) result = UnitsIn(base, step->money) * step->returnMoney;
  if (step->percent <= 0) return result;
  const double byPercent = PercentOf(step->percent, base);
  // With no per-unit return the percentage alone counts; otherwise tactics chooses between the
  // two. E.g. base 700 with step money 500, returnMoney 20 and percent 5 gives 20 per unit against
  // 35 by percent: 35 for the high tactics, 20 otherwise.
  if (result <= 0) return byPercent;
  return step->tactics == HighTactics() ? std::max(byPercent, result) : std::min(byPercent, result);
}

void CreditPresentMoney(MemberCard& card, double amount) {
  switch (presentBalanceMode) {
    case 1:
      card.present += amount;
      card.presentTotal += amount;
      break;
    case 2:
      card.money += amount;
      card.rechargeMoney += amount;
      break;
    default:
      break;
  }
}

VExpenseRule::VExpenseRule(int32_t cardTypeId, std::string ruleName)
    : Rule(kExpenseRuleType, std::move(ruleName)) {
  cardType = cardTypeId;
}

bool VExpenseRule::apply(MemberExpense*, MemberCard*) { return false; }

ExpenseRule::ExpenseRule(int32_t cardTypeId, std::string ruleName)
    : VExpenseRule(cardTypeId, std::move(ruleName)) {}

std::string ExpenseRule::getStorerName() const { return "ExpenseStorer"; }

std::unique_ptr<RuleStorer> ExpenseRule::newStorer() const {
  return std::make_unique<ExpenseStorer>();
}

void ExpenseRule::PriceCommodityLine(MemberExpenseDetail& line, const CommodityTerms& terms,
                                     PricingTotals& totals) const {
  // Only the charged part counts, and units truncates it. So 2.5 charged bills 2.5 times the price
  // for a line-priced line under percentage pricing, but 2 units elsewhere.
  const double charged = line.quantity - line.unchargedQuantity;
  const int32_t units = WholePart(charged);
  const bool linePriced = terms.categoryType == kLinePricedCategoryType;
  if (UsesPercentagePricing()) {
    if (linePriced) {
      line.amount = charged * line.price;
    } else {
      line.amount = units * terms.price;
      // Under percentage pricing an ordinary line keeps the list price in amount and charges
      // ePRebate percent of it per unit. E.g. list 50, ePRebate 80 and 3 units give amount 150,
      // price 40, memberAmount 120 and rebateMoney 30. With no whole unit the list price stays.
      line.price = units > 0 ? PercentOf(ePRebate, terms.price) : terms.price;
    }
  } else if (linePriced) {
    // A line-priced line's amount is its given price, whatever the quantity.
    line.amount = line.price;
    if (terms.memberPrice) line.price = PercentOf(terms.memberPrice->rebate, line.price);
  } else if (terms.memberPrice) {
    line.amount = units * terms.price;
    line.price = terms.memberPrice->price;
  } else {
    line.price = terms.price;
  }
  line.memberAmount = units * line.price;
  line.rebateMoney = line.amount - line.memberAmount;
  // A line earns its own integral unless the commodity is flagged integral with no integral above
  // 0. Its memberAmount then goes into integralMoney, which apply removes from the integral base.
  // The sum is widened to 64 bits before clamping so it cannot overflow.
  if (!terms.isIntegral || terms.integral > 0) {
    totals.lineIntegral =
        ClampToInt32(int64_t{totals.lineIntegral} + int64_t{terms.integral} * units);
    totals.integralMoney += line.memberAmount;
  }
}

void ExpenseRule::PricePackageLine(MemberExpenseDetail& line, const PackageTerms& terms,
                                   PricingTotals& totals) const {
  const double charged = line.quantity - line.unchargedQuantity;
  line.amount = charged * terms.price;
  if (!UsesPercentagePricing() && terms.memberPrice) {
    line.price = *terms.memberPrice;
    line.memberAmount = charged * *terms.memberPrice;
  } else {
    line.price = terms.price;
    line.memberAmount = line.amount;
  }
  // A package line's rebate is recorded as 0 even when a member price lowers memberAmount.
  line.rebateMoney = 0;
  if (terms.integral > 0) {
    totals.lineIntegral = WholePart(terms.integral * charged + totals.lineIntegral);
    totals.integralMoney += line.memberAmount;
  }
}

int32_t ExpenseRule::IntegralFor(int32_t integralBase, int32_t lineIntegral,
                                 bool isAccident) const {
  // Fixed integral is earned per whole money unit, and accident repairs use their own unit and
  // rate when enabled; the line integral is added on top. E.g. base 250, eIFixMoney 100,
  // eIFixIntegral 5 and line integral 3 give 2 units and 13.
  if (integralBase > 0 && enableEIFix) {
    const bool accident = enableEIByMoneyAccident && isAccident;
    const int64_t perUnit = accident ? eIAIntegral : eIFixIntegral;
    const int32_t units = UnitsIn(integralBase, accident ? eIAMoney : eIFixMoney);
    return ClampToInt32(perUnit * units + lineIntegral);
  }
  // Otherwise the commodity percentage scales the line integral: eICommodityRebate 50 turns 30
  // into 15. With neither mode, a negative line integral gives 0.
  if (enableEICommodity) return ClampToInt32(int64_t{eICommodityRebate} * lineIntegral / 100);
  return lineIntegral > 0 ? lineIntegral : 0;
}

double ExpenseRule::ReturnMoneyFor(int32_t moneyBase) const {
  if (moneyBase <= 0 || !enableExpenseMoney) return 0;
  // A fixed return takes precedence over the rebate and the ladder. E.g. base 350, eMFixMoney 100
  // and eMFixReturn 10 give 30.
  if (enableEMFix) return UnitsIn(moneyBase, eMFixMoney) * eMFixReturn;
  if (enableEMRebate && moneyBase >= eMRebateMoney) return PercentOf(eMRebateReturn, moneyBase);
  if (enableEMLadder && eMLadders) return LadderReturn(*eMLadders, moneyBase);
  return 0;
}

bool ExpenseRule::DoublesOn(DateTime birthday, DateTime now) const {
  const DateParts born = DecodeDateTime(birthday);
  const DateParts today = DecodeDateTime(now);
  if (enableEPBirthdayMonth && today.month == born.month) return true;
  return enableEPBirthdayDay && today.day == born.day;
}

int32_t ExpenseRule::PresentsDueFor(int32_t moneyBase, double storedSpending) const {
  if (!enableEPPresent || ePPLimit <= 0) return 0;
  // Counts presents over all spending, not just this expense. E.g. stored 950, base 120 and limit
  // 500 give 2; SetPresentsDue subtracts the presents already given.
  return UnitsIn(moneyBase + storedSpending, ePPLimit);
}

std::optional<CommodityTerms> ExpenseRule::CommodityTermsFor(int32_t commodityId,
                                                           int32_t cardTypeId) const {
  std::unique_ptr<Commodity> commodity = CommodityService::Instance().GetCommodity(commodityId);
  if (!commodity) return std::nullopt;
  CommodityTerms terms;
  terms.price = commodity->price;
  terms.integral = commodity->integral;
  terms.isIntegral = commodity->isIntegral;
  if (std::unique_ptr<CommodityType> category =
          CommodityTypeService::Instance().GetCommodityType(commodity->categoryId)) {
    terms.categoryType = category->type;
  }
  if (!UsesPercentagePricing()) {
    if (std::unique_ptr<CommMemberPrice> memberPrice =
            CommodityService::Instance().GetMemberPrice(commodityId, cardTypeId)) {
      terms.memberPrice = CommodityTerms::MemberPrice{memberPrice->price, memberPrice->rebate};
    }
  }
  return terms;
}

std::optional<PackageTerms> ExpenseRule::PackageTermsFor(int32_t packageId,
                                                         int32_t cardTypeId) const {
  std::unique_ptr<PackageComm> package = PackageService::Instance().GetPackage(packageId);
  if (!package) return std::nullopt;
  PackageTerms terms;
  terms.price = package->price;
  terms.integral = package->integral;
  if (!UsesPercentagePricing()) {
    if (std::unique_ptr<CommMemberPrice> memberPrice =
            PackageService::Instance().GetMemberPrice(packageId, cardTypeId)) {
      terms.memberPrice = memberPrice->price;
    }
  }
  return terms;
}

PricingTotals ExpenseRule::PriceLines(MemberExpense& expense, int32_t cardTypeId) const {
  PricingTotals totals;
  if (!expense.details) return totals;
  expense.sumMoney = 0;
  for (MemberExpenseDetail& line : *expense.details) {
    if (line.commodityId > 0) {
      if (auto terms = CommodityTermsFor(line.commodityId, cardTypeId)) {
        PriceCommodityLine(line, *terms, totals);
      }
    } else if (line.packageId > 0) {
      if (auto terms = PackageTermsFor(line.packageId, cardTypeId)) {
        PricePackageLine(line, *terms, totals);
      }
    } else {
      // A plain line is charged at its given amount. A line whose commodity or package is missing
      // keeps the amount and memberAmount it was given.
      line.memberAmount = line.amount;
    }
    expense.sumMoney += line.amount;
    totals.memberTotal += line.memberAmount;
  }
  expense.rebate = expense.sumMoney - totals.memberTotal;
  return totals;
}

void ExpenseRule::SetPresentsDue(MemberExpense& expense, const MemberCard& card,
                                 int32_t moneyBase) const {
  const double stored = MemberExpenseService::Instance().GetTotalMoney(card.id);
  const int32_t due = PresentsDueFor(moneyBase, stored);
  if (due <= 0) return;
  const int32_t given = MemberPresentService::Instance().GetPresentCount(card.id);
  if (due <= given) return;
  expense.presentCount = due - given;
  expense.presentValue = ePPresent;
  expense.presentGiven = given;
  expense.presentLimit = ePPLimit;
}

bool ExpenseRule::apply(MemberExpense* expense, MemberCard* card) {
  if (expense == nullptr || card == nullptr) return false;
  if (!enableRule) return true;

  const PricingTotals totals = PriceLines(*expense, card->cardTypeId);

  // The member's birthday is read afresh for each value that could be doubled.
  auto birthdayDoubles = [&] {
    std::unique_ptr<MemberExInfo> info = MemberService::Instance().GetExInfo(expense->memberId);
    return info != nullptr && DoublesOn(info->birthday, clock().Now());
  };

  // Deductions and the money of lines that earned their own integral are removed, so that money
  // does not earn integral again. E.g. member total 300, deductions 20 and integralMoney 80 give a
  // base of 200.
  const int32_t integralBase =
      WholePart(totals.memberTotal - expense->deductions - totals.integralMoney);
  if (enableExpenseIntegral) {
    int32_t integral = IntegralFor(integralBase, totals.lineIntegral, expense->isAccident);
    // The birthday lookup runs only when there is integral to double. Clamping keeps the doubled
    // value within int32.
    if (integral > 0 && birthdayDoubles()) integral = ClampToInt32(int64_t{integral} * 2);
    expense->integral = integral;
    card->integral += integral;
    card->totalIntegral += integral;
  }

  const int32_t moneyBase = WholePart(totals.memberTotal - expense->deductions);
  double returned = ReturnMoneyFor(moneyBase);
  if (returned > 0 && birthdayDoubles()) returned *= 2;
  if (returned > 0) {
    expense->returnMoney = returned;
    CreditPresentMoney(*card, returned);
  }

  // Checked here as well, so the expense-service query in SetPresentsDue runs only when presents
  // can be due.
  if (totals.memberTotal > 0 && enableEPPresent && ePPLimit > 0) {
    SetPresentsDue(*expense, *card, moneyBase);
  }
  return true;
}

}  // namespace ab
