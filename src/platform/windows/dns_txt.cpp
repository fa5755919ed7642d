#include "platform/dns_txt.h"

// clang-format off
#include "platform/windows/win32.h"
#include <windns.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/windows/utf16.h"

namespace zrk::platform {
namespace {

base::Error lookupError(std::string_view name, std::string_view reason) {
  return base::Error(fmt::format("lookup {}: {}", name, reason), {base::Kind::Network});
}

// DnsQuery_W fills wide records; mingw declares its parameter with the narrow record type.
struct RecordList {
  PDNS_RECORDW first = nullptr;
  ~RecordList() {
    if (first != nullptr) ::DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(first), DnsFreeRecordList);
  }
};

}  // namespace

base::Result<std::vector<std::string>> lookupTxt(std::string_view name, const std::optional<DnsServer>& server) {
  // DnsQuery asks a given server only on the standard port.
  IP4_ARRAY servers{};
  PIP4_ARRAY extra = nullptr;
  if (server) {
    if (server->port != 53) return base::fail(lookupError(name, "DNS servers on other ports than 53 are not supported"));
    IN_ADDR address{};
    if (::InetPtonA(AF_INET, server->address.c_str(), &address) != 1) {
      return base::fail(lookupError(name, fmt::format("invalid DNS server address {}", server->address)));
    }
    servers.AddrCount = 1;
    servers.AddrArray[0] = address.S_un.S_addr;
    extra = &servers;
  }

  const std::wstring wideName = win32::toWide(name);
  RecordList list;
  const DNS_STATUS status = ::DnsQuery_W(wideName.c_str(), DNS_TYPE_TEXT, DNS_QUERY_STANDARD, extra,
                                               reinterpret_cast<PDNS_RECORD*>(&list.first), nullptr);
  if (status == DNS_ERROR_RCODE_NAME_ERROR) return base::fail(lookupError(name, "no such host"));
  if (status == DNS_INFO_NO_RECORDS) return base::fail(lookupError(name, "no TXT record"));
  if (status != 0) return base::fail(lookupError(name, win32::errorText(static_cast<unsigned long>(status))));

  std::vector<std::string> records;
  for (PDNS_RECORDW record = list.first; record != nullptr; record = record->pNext) {
    if (record->wType != DNS_TYPE_TEXT || record->Flags.S.Section != DnsSectionAnswer) continue;
    std::string text;
    const DNS_TXT_DATAW& data = record->Data.TXT;
    for (DWORD i = 0; i < data.dwStringCount; ++i) {
      if (data.pStringArray[i] != nullptr) text += win32::toUtf8(data.pStringArray[i]);
    }
    records.push_back(std::move(text));
  }
  if (records.empty()) return base::fail(lookupError(name, "no TXT record"));
  return records;
}

}  // namespace zrk::platform
