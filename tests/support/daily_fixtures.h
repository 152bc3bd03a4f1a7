#pragma once
// Pieces of the daily work that several tests set up: an inactive card that the card-type change
// moves down, and the calls the scripted gateway library (tests/notify/fake_winsms.cc) recorded.

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "support/card_types.h"
#include "support/test_database.h"

namespace ab::testing {

// The card types of support/card_types.h ("gold" moves its inactive cards down to "silver")
// and one inactive gold card `card_id` of member `member_id`.
inline void InactiveGoldCard(TestDatabase& db, int card_id, int member_id) {
  for (const char* sql : kGoldMovesDownToSilverSql) db.Exec(sql);
  db.Exec("INSERT INTO MemberCard (id, serial, cardTypeId, memberId) VALUES (" +
          std::to_string(card_id) + ", 'C" + std::to_string(card_id) + "', 1, " +
          std::to_string(member_id) + ")");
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
