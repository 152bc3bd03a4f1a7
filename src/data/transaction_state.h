#pragma once
// The process-wide transaction depth map, private to the data layer.

#include <string>

namespace ab {

// True while the calling thread's transaction was lost with its link and its outermost scope
// has not ended yet.
bool ThreadTransactionLost();

// The message of the error the data layer raises for statements of such a scope: that the
// transaction was rolled back, with the error that met the lost link.
std::string ThreadTransactionLostMessage();

}  // namespace ab
