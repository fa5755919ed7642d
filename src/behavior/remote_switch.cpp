/*
 * Decides whether remote error logging is on by reading a TXT record whose name is built from the
 * kind of version and the zone. A question goes to the cache first, then to DNS over HTTPS if a
 * proxy is set, then to the system resolver; the record texts are normalised and compared with one
 * fixed text. Answers are cached whether true or false, failed lookups are not. One mutex guards
 * the cache and the time of the last purge and is released during a lookup. The free function at
 * the end connects all this to the real resolvers and build settings.
 */
#include "behavior/remote_switch.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <zrk/settings.h>

#include "base/context.h"
#include "base/text.h"
#include "behavior/json_limits.h"
#include "global/test_endpoints.h"
#include "net/http.h"
#include "platform/dns_txt.h"

namespace zrk::behavior {
namespace {

// Example: "Remote_Error_Log = TRUE" in double quotes is lower-cased, loses its two blanks and
// then its quotes, and ends as remote_error_log=true. Only ASCII letters are lower-cased, so the
// locale plays no part.
std::string normaliseRecord(std::string_view record) {
  std::string text;
  text.reserve(record.size());
  for (char c : record) {
    text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  auto first = std::ranges::find_if_not(text, base::isSpace);
  text.erase(text.begin(), first);
  while (!text.empty() && base::isSpace(text.back())) text.pop_back();
  std::erase(text, ' ');
  const auto begin = text.find_first_not_of('"');
  // The text is empty or holds nothing but quotes; substr would throw on npos.
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of('"');
  return text.substr(begin, end - begin + 1);
}

// Percent-encodes everything but the unreserved characters of a URL.
std::string queryEscape(std::string_view text) {
  std::string out;
  // The unsigned type keeps bytes above 127 positive, so each one becomes exactly two hex digits:
  // a blank gives %20, the byte 0xE4 gives %E4.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Absent and null fields are accepted, fields of a wrong type are errors. Only the type of
// "Status" is checked: a reply with status 3 and no "Answer" gives an empty list, not an error.
base::Result<std::vector<std::string>> decodeDnsJson(const std::string& body) {
  auto parsed = ParseLimitedJson(body);
  if (!parsed) return base::fail(parsed.error());
  const auto& doc = *parsed;
  if (!doc.is_object()) return base::failf("json: cannot unmarshal {} into DNS answer", doc.type_name());
  std::vector<std::string> records;
  if (auto status = doc.find("Status"); status != doc.end() && !status->is_null() && !status->is_number_integer()) {
    return base::failf("json: cannot unmarshal {} into field \"Status\" of type int", status->type_name());
  }
  auto answers = doc.find("Answer");
  if (answers == doc.end() || answers->is_null()) return records;
  if (!answers->is_array()) return base::failf("json: cannot unmarshal {} into field \"Answer\"", answers->type_name());
  for (const auto& answer : *answers) {
    if (!answer.is_object()) return base::failf("json: cannot unmarshal {} into DNS answer record", answer.type_name());
    auto data = answer.find("data");
    if (data == answer.end() || data->is_null()) {
      // An answer without data still takes its place as an empty text, so the list lines up with
      // "Answer".
      records.emplace_back();
      continue;
    }
    if (!data->is_string()) return base::failf("json: cannot unmarshal {} into field \"data\" of type string", data->type_name());
    records.push_back(data->get<std::string>());
  }
  return records;
}

}  // namespace

std::string RemoteErrorLoggingRecordName(bool isTestVersion, std::string_view zone) {
  return fmt::format("zrk-{}-shell-remoteerrorlogging.{}", isTestVersion ? "dev" : "prod", zone);
}

bool RecordsEnableRemoteErrorLogging(const std::vector<std::string>& records) {
  // One matching record is enough, whatever the others say. The whole text must match, so
  // "remote_error_log=truex" does not count.
  return std::ranges::any_of(records, [](const std::string& r) { return normaliseRecord(r) == "remote_error_log=true"; });
}

base::Result<std::vector<std::string>> LookupTxtOverHttps(net::HttpClient& client, std::string_view resolverBaseUrl,
                                                          std::string_view name) {
  net::HttpRequest request;
  request.method = "GET";
  // Only the name is escaped. The base URL goes in as given, with its scheme and without a slash
  // at the end, since one is added here.
  request.url = fmt::format("{}/dns-query?name={}&type=TXT", resolverBaseUrl, queryEscape(name));
  request.headers.emplace_back("Accept", "application/dns-json");
  auto response = client.send(base::Context(), request);
  if (!response) return base::fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return base::fail(base::Error(fmt::format("HTTP error: {}", response->statusLine), {base::Kind::Network}));
  }
  return decodeDnsJson(response->body);
}

// lookups_ is declared before lastPurge_ and so is initialised first; with the members swapped,
// the clock would be called before it exists.
RemoteSwitches::RemoteSwitches(Lookups lookups) : lookups_(std::move(lookups)), lastPurge_(lookups_.now()) {}

base::Result<std::vector<std::string>> RemoteSwitches::lookup(const std::string& name) const {
  // Asked again for each lookup, so a proxy set or removed later takes effect without new
  // switches.
  const std::string proxy = lookups_.proxyUrl ? lookups_.proxyUrl() : std::string();
  if (!proxy.empty() && lookups_.overHttps) {
    // An error over HTTPS is dropped, and the caller sees the system resolver's result instead. An
    // empty list is a success and is returned here.
    if (auto records = lookups_.overHttps(name)) return records;
  }
  if (!lookups_.systemResolver) return base::failf("lookup {}: no resolver", name);
  return lookups_.systemResolver(name);
}

void RemoteSwitches::purgeExpiredLocked(Clock::time_point now) {
  // The caller must hold mutex_. No timer is involved: the purge happens on the first query at
  // least 15 minutes after the last one.
  if (now - lastPurge_ < kPurgeInterval) return;
  std::erase_if(cache_, [now](const auto& item) { return item.second.expires <= now; });
  lastPurge_ = now;
}

bool RemoteSwitches::IsRemoteErrorLoggingRemotelyEnabled(bool isTestVersion) {
  const std::string name = RemoteErrorLoggingRecordName(isTestVersion, lookups_.zone);
  {
    std::lock_guard lock(mutex_);
    const auto now = lookups_.now();
    purgeExpiredLocked(now);
    // Expired entries can remain between two purges, so the expiry is tested here too. An answer
    // stored at 12:00 is no longer used at 13:00 sharp.
    if (auto hit = cache_.find(name); hit != cache_.end() && hit->second.expires > now) return hit->second.value;
  }
  // The lookup runs without the lock so that a slow resolver does not block other callers.
  auto records = lookup(name);
  // Nothing is stored on failure, so the next call asks again.
  if (!records) return false;
  const bool enabled = RecordsEnableRemoteErrorLogging(*records);
  std::lock_guard lock(mutex_);
  // Several callers may have looked up the same name at once; the last to finish replaces the
  // entry. The hour counts from the end of the lookup, not from the start of the call.
  cache_.insert_or_assign(name, Entry{enabled, lookups_.now() + kExpiry});
  return enabled;
}

std::size_t RemoteSwitches::cachedEntries() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

bool IsRemoteErrorLoggingRemotelyEnabled(bool isTestVersion) {
  // Built on the first call, which C++ makes thread-safe, and kept from then on, so all callers
  // share one cache.
  static RemoteSwitches switches(RemoteSwitches::Lookups{
      .systemResolver = [](const std::string& name) { return platform::lookupTxt(name); },
      .overHttps =
          [](const std::string& name) {
            // A test build pointed at the local stand-in asks its resolver, trusting only its CA.
            if (auto standIn = global::TestStandInService("dnsOverHttps")) {
              return LookupTxtOverHttps(*standIn->http, standIn->url, name);
            }
            auto transport = net::GetTransport();
            return LookupTxtOverHttps(*transport, fmt::format("https://{}", settings::dnsOverHttpsResolver), name);
          },
      .proxyUrl = [] { return net::ProxyURL(); },
      .zone = std::string(settings::dnsZone),
  });
  return switches.IsRemoteErrorLoggingRemotelyEnabled(isTestVersion);
}

}  // namespace zrk::behavior
