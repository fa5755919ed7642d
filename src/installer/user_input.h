#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "config/shell_configuration.h"

namespace zrk::installer {

class Installation;

// The console readers of the installation questions. Each Read...FromUser reads one answer
// with ReadFromUser and hands it to the parser of the same name; the parsers are plain
// functions over the trimmed answer, so that they can be tested and fuzzed on their own.

// Reads one answer through the installation's input reader, up to and including the line
// end, trimmed of white space at both ends. A read error (closed input, cancellation) gives
// what was read, the empty text as a rule, so every question then takes its default; an
// answer that is not UTF-8 gives the message of readAnswer instead, which no question accepts.
std::string ReadFromUser(Installation& installation);

// As ReadFromUser, but a read error is returned (Kind::Cancelled after Ctrl+C, Kind::Io at
// the end of input, Kind::InvalidInput for text that is not UTF-8), so that a question whose
// default cannot be used can stop asking.
base::Result<std::string> readAnswer(Installation& installation);

// A yes/no answer: empty gives `defaultValue`, exactly "j" true, exactly "n" false; anything
// else is the error "ungültige Eingabe".
base::Result<bool> parseBoolAnswer(std::string_view answer, bool defaultValue);
base::Result<bool> ReadBoolFromUser(Installation& installation, bool defaultValue);

// A frontend port: empty gives 0 (take the default) without error; text that is not an
// unsigned decimal number gives "ungültige Eingabe"; 1 to 65535 gives the port; 0 or a larger
// number gives "die Portangabe liegt nicht im gültigen Bereich, legitimer Bereich 1-65535".
base::Result<config::PortNumber> parseFrontendPortAnswer(std::string_view answer);
base::Result<config::PortNumber> ReadFrontendPortFromUser(Installation& installation);

// A folder answer without every leading and trailing double quote and apostrophe.
std::string parseInstallPathAnswer(std::string_view answer);
std::string ReadInstallPathFromUser(Installation& installation);

// Additional IP addresses: empty gives the empty text. Otherwise each part between commas,
// trimmed of white space, must be an IPv4 address in dotted decimal form or an IPv6 address,
// the latter optionally in one pair of square brackets. The first bad or empty part gives the
// error "die IP-Adresse '<part as typed>' ist ungültig". On success the answer as typed.
base::Result<std::string> parseAdditionalIPsAnswer(std::string_view answer);
base::Result<std::string> ReadAdditionalIPsFromUser(Installation& installation);

// Additional host names: empty gives the empty text. Otherwise each part between commas,
// trimmed of white space, must be non-empty, else "der Hostname '<part as typed>' ist
// ungültig". On success the answer as typed; the names get no further test here.
base::Result<std::string> parseAdditionalHostnamesAnswer(std::string_view answer);
base::Result<std::string> ReadAdditionalHostnamesFromUser(Installation& installation);

// True for an IPv4 address in dotted decimal form (four numbers 0 to 255 without leading
// zeros).
bool isIPv4Address(std::string_view text);
// True for an IPv6 address in its text forms (eight groups of one to four hexadecimal digits,
// at most one "::" for a run of zero groups, an IPv4 address in place of the last two groups);
// zone suffixes ("%eth0") are not addresses here.
bool isIPv6Address(std::string_view text);

}  // namespace zrk::installer
