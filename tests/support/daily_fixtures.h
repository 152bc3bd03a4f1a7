#pragma once
// Pieces of the daily work that several tests set up: a card type whose inactive cards move down,
// and the calls the scripted gateway library (tests/notify/fake_winsms.cc) recorded.

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "support/test_database.h"

namespace ab::testing {

// Card type `from` (level 2) whose one account rule moves inactive cards down to card type `to`
// (level 1), and one inactive card `card_id` of card type `from` belonging to member `member_id`.
inline void InactiveCardMovingDown(TestDatabase& db, int from, int to, int card_id, int member_id) {
  db.Exec("INSERT INTO CardType (id, name, level, regulation) VALUES (" + std::to_string(to) +
          ", 'silver', 1, '0')");
  db.Exec("INSERT INTO CardType (id, name, level, regulation) VALUES (" + std::to_string(from) +
          ", 'gold', 2, '"
          "<Rules><rule storer=\"AccountStorer\" name=\"down\" cardType=\"" + std::to_string(from) +
          "\" enableRule=\"True\">"
          "<upMember type=\"int\">0</upMember><bySumExpense type=\"bool\">False</bySumExpense>"
          "<sumExpenseLimit type=\"double\">0</sumExpenseLimit><bySumRecharge type=\"bool\">False"
          "</bySumRecharge><sumRechargeLimit type=\"double\">0</sumRechargeLimit><bySumIntegral "
          "type=\"bool\">False</bySumIntegral><sumIntegralLimit type=\"int\">0</sumIntegralLimit>"
          "<bySingleExpense type=\"bool\">False</bySingleExpense><singleExpenseLimit "
          "type=\"double\">0</singleExpenseLimit><enableReturnBalance type=\"bool\">False"
          "</enableReturnBalance><enableReturnDeposit type=\"bool\">False</enableReturnDeposit>"
          "<downMember type=\"int\">" + std::to_string(to) + "</downMember>"
          "<byDownNumber type=\"bool\">False</byDownNumber>"
          "<downNuber type=\"int\">0</downNuber><byDownMoney type=\"bool\">False</byDownMoney>"
          "<downMoney type=\"double\">0</downMoney></rule></Rules>')");
  db.Exec("INSERT INTO MemberCard (id, serial, cardTypeId, memberId) VALUES (" +
          std::to_string(card_id) + ", 'C" + std::to_string(card_id) + "', " +
          std::to_string(from) + ", " + std::to_string(member_id) + ")");
}

// The calls the scripted gateway library recorded in `home`/fake-sms-calls, each as
// "phone message" in UTF-8; none when the file does not exist.
inline std::vector<std::string> FakeGatewayCalls(const std::string& home) {
  std::vector<std::string> out;
  std::string path = home + "fake-sms-calls";
  if (!FileExists(path)) return out;
  std::string calls = ReadFile(path);
  size_t pos = 0;
  while (pos < calls.size()) {
    size_t eol = calls.find('\n', pos);
    std::string line = calls.substr(pos, eol - pos);
    // "account|password|phone|message|reserved1|reserved2"
    size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
    size_t d = line.rfind('|', line.rfind('|') - 1);
    out.push_back(utf8(line.substr(b + 1, c - b - 1) + " " + line.substr(c + 1, d - c - 1)));
    pos = eol == std::string::npos ? calls.size() : eol + 1;
  }
  return out;
}

}  // namespace ab::testing
