#pragma once
// The tray speaks Chinese to the shop's owner, while the system's own error messages for
// administrators (the log, the journal, the console) are English. This is where the English
// messages that can reach a box of the tray get their Chinese text: the whole message, never a
// Chinese frame around an English part.

#include <string>

namespace ab {

// The owner's text (GBK) of an error message (GBK): the Chinese of the messages this system
// raises where the tray can show them — a number that is no number, no database connection, a
// file or folder that cannot be written or created, a folder name Config.xml cannot hold, the
// home held by another process, a lost or refused database link — and any other text as it is.
std::string OwnerText(const std::string& message);

}  // namespace ab
