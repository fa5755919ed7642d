#pragma once

#include <string>

namespace zrk::installer {

class Installation;

// Reads one answer through the installation's input reader, up to and including the line
// end, trimmed of white space at both ends. A read error (closed input, cancellation) gives
// the empty text, so every question then takes its default.
std::string ReadFromUser(Installation& installation);

}  // namespace zrk::installer
