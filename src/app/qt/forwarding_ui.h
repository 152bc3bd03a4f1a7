#pragma once
// The tray's windows use the toolkit-free ForwardingUi.

#include "platform/forwarding_ui.h"
