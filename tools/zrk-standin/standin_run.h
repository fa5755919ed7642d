#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "standin.h"

namespace zrk::standin {

// Every role of the stand-in, registered in turn on `standIn`.
void registerAllRoles(StandIn& standIn);

// The stand-in's options from its command line (see README.md); the development data-centre
// keys are read from "--dev-keys" (the repository's settings/dev-keys by default).
base::Result<Options> parseOptions(const std::vector<std::string>& args,
                                   std::vector<std::pair<std::string, std::string>>& failures);

// Runs the stand-in until `ctx` ends: prints the endpoints file's content and keeps serving.
// Exit code 0, or 2 for a bad command line and 1 when it cannot start.
int runStandIn(const std::vector<std::string>& args, const base::Context& ctx, std::ostream& out, std::ostream& err);

}  // namespace zrk::standin
