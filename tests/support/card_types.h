#pragma once
// Card types for tests of the daily card-type change: "gold" (id 1), whose account rule moves
// its inactive cards down to "silver" (id 2), and "silver" without rules.

namespace ab::testing {

inline constexpr const char* kGoldMovesDownToSilverSql[] = {
    "INSERT INTO CardType (id, name, level, regulation) VALUES (2, 'silver', 1, '0')",
    "INSERT INTO CardType (id, name, level, regulation) VALUES (1, 'gold', 2, '"
    "<Rules><rule storer=\"AccountStorer\" name=\"down\" cardType=\"1\" enableRule=\"True\">"
    "<upMember type=\"int\">0</upMember><bySumExpense type=\"bool\">False</bySumExpense>"
    "<sumExpenseLimit type=\"double\">0</sumExpenseLimit><bySumRecharge type=\"bool\">False"
    "</bySumRecharge><sumRechargeLimit type=\"double\">0</sumRechargeLimit><bySumIntegral "
    "type=\"bool\">False</bySumIntegral><sumIntegralLimit type=\"int\">0</sumIntegralLimit>"
    "<bySingleExpense type=\"bool\">False</bySingleExpense><singleExpenseLimit "
    "type=\"double\">0</singleExpenseLimit><enableReturnBalance type=\"bool\">False"
    "</enableReturnBalance><enableReturnDeposit type=\"bool\">False</enableReturnDeposit>"
    "<downMember type=\"int\">2</downMember><byDownNumber type=\"bool\">False</byDownNumber>"
    "<downNuber type=\"int\">0</downNuber><byDownMoney type=\"bool\">False</byDownMoney>"
    "<downMoney type=\"double\">0</downMoney></rule></Rules>')",
};

}  // namespace ab::testing
