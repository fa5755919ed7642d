#pragma once

#include <memory>
#include <ostream>

#include "console/message_handler.h"
#include "logging/logger.h"

namespace zrk::console {

// The message handler for a run: the plain variant (text lines only) when `silent`, else the
// pretty one (coloured prefixes, banner, spinner, progress bar). Messages go to `out`, error
// messages to `err`; every logged message goes to `entry` first. The streams must outlive the
// handler; `entry` may be null (nothing is logged).
std::shared_ptr<MessageHandler> New(bool silent, std::ostream& out, std::ostream& err,
                                    std::shared_ptr<logging::Entry> entry);

}  // namespace zrk::console
