/*
 * Runs the downward card-type move. For every card type, each account rule with a downMember above
 * 0 has the card service retype that type's cards found inactive over the 365 days up to today.
 * All of it runs in one transaction. The result is the sum of the counts returned by
 * changeCardTypeOfInactiveCards, or 0 when the card types cannot be read.
 */
#include "rules/card_type_change.h"

#include "data/base_service.h"
#include "data/card_type.h"
#include "data/member_card.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "rules/account_rule.h"
#include "rules/rule.h"

namespace ab {

int32_t AutoChangeCardTypes(BaseService& scope, const Clock& clock) {
  RuleManager& manager = RuleManager::Instance();
  MemberCardService& cards = MemberCardService::Instance();
  std::optional<CardTypeList> types = CardTypeService::Instance().getAllCardTypes();
  if (!types) return 0;
  int32_t total = 0;
  // The outermost scope of the whole run: whatever ends the run early (an error of any type)
  // rolls every change of it back.
  TransactionScope transaction(scope);
  try {
    for (const auto& type : *types) {
      std::optional<RuleList> rules = manager.getRules(type->id, kAccountRuleType);
      if (!rules) continue;
      for (const auto& rule : *rules) {
        const auto& account = static_cast<const AccountRule&>(*rule);
        if (account.downMember <= 0) continue;
        // A criterion that is switched off passes 0 as its threshold.
        int32_t max_log_count = account.byDownNumber ? account.downNuber : 0;
        double max_expense = account.byDownMoney ? account.downMoney : 0;
        DateTime to = DateOf(clock.Now());
        DateTime from = to - 365;
        total += cards.changeCardTypeOfInactiveCards(account.downMember, type->id, to, from,
                                                     max_expense, max_log_count);
      }
    }
    transaction.Commit();
  } catch (const Exception& e) {
    // An Exception from any card type undoes the changes of every type, not only the failing one,
    // before it is thrown again.
    transaction.Rollback();
    throw Exception(e.message());
  }
  return total;
}

}  // namespace ab
