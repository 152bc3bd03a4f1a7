#pragma once
// Forwarding header: the sink interface lives in platform/sink.h, FileSink in backup/file_sink.h.
// New code includes those.

#include "platform/sink.h"
