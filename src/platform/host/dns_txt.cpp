#include "platform/dns_txt.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <netdb.h>
#include <resolv.h>

#include <cstring>
#include <memory>

namespace zrk::platform {
namespace {

base::Error lookupError(std::string_view name, std::string_view reason) {
  return base::Error(fmt::format("lookup {}: {}", name, reason), {base::Kind::Network});
}

// The character strings of one TXT record's data joined into one text.
base::Result<std::string> joinCharacterStrings(std::string_view name, const unsigned char* data, std::size_t size) {
  std::string text;
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t length = data[pos++];
    if (length > size - pos) return base::fail(lookupError(name, "malformed TXT record"));
    text.append(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
  }
  return text;
}

}  // namespace

base::Result<std::vector<std::string>> lookupTxt(std::string_view name, const std::optional<DnsServer>& server) {
  const std::string query(name);
  auto state = std::make_unique<struct __res_state>();
  std::memset(state.get(), 0, sizeof(*state));
  if (res_ninit(state.get()) != 0) return base::fail(lookupError(name, "resolver could not be initialised"));
  struct Closer {
    res_state s;
    ~Closer() { res_nclose(s); }
  } closer{state.get()};

  if (server) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->port);
    if (inet_pton(AF_INET, server->address.c_str(), &address.sin_addr) != 1) {
      return base::fail(lookupError(name, fmt::format("invalid DNS server address {}", server->address)));
    }
    state->nsaddr_list[0] = address;
    state->nscount = 1;
  }

  std::vector<unsigned char> answer(65536);
  const int length = res_nquery(state.get(), query.c_str(), ns_c_in, ns_t_txt, answer.data(), static_cast<int>(answer.size()));
  if (length < 0) {
    switch (state->res_h_errno) {
      case HOST_NOT_FOUND: return base::fail(lookupError(name, "no such host"));
      case NO_DATA: return base::fail(lookupError(name, "no TXT record"));
      case TRY_AGAIN: return base::fail(lookupError(name, "server misbehaving or not reachable"));
      default: return base::fail(lookupError(name, "lookup failed"));
    }
  }

  ns_msg message;
  if (ns_initparse(answer.data(), length, &message) != 0) return base::fail(lookupError(name, "malformed answer"));
  std::vector<std::string> records;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) return base::fail(lookupError(name, "malformed answer"));
    if (ns_rr_type(record) != ns_t_txt) continue;
    auto text = joinCharacterStrings(name, ns_rr_rdata(record), ns_rr_rdlen(record));
    if (!text) return base::fail(text.error());
    records.push_back(std::move(*text));
  }
  if (records.empty()) return base::fail(lookupError(name, "no TXT record"));
  return records;
}

}  // namespace zrk::platform
