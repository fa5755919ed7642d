#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zrk::net {
class HttpClient;
}  // namespace zrk::net

namespace zrk::behavior {

// The record name of the remote error-logging switch before the zone is appended; "%s" is
// "dev" for a test version and "prod" otherwise.
inline constexpr std::string_view kRemoteErrorLoggingTemplate = "zrk-%s-shell-remoteerrorlogging";

// "zrk-<dev|prod>-shell-remoteerrorlogging.<zone>".
std::string RemoteErrorLoggingRecordName(bool isTestVersion, std::string_view zone);

// True when one of the TXT record texts, lower-cased, trimmed, stripped of every blank and of
// double quotes at both ends, reads "remote_error_log=true".
bool RecordsEnableRemoteErrorLogging(const std::vector<std::string>& records);

// Reads the TXT records of a name.
using TxtLookup = std::function<base::Result<std::vector<std::string>>(const std::string& name)>;

// Reads TXT records over DNS over HTTPS (JSON API): GET
// "<resolverBaseUrl>/dns-query?name=<name>&type=TXT" with "Accept: application/dns-json".
// A status outside 200..299 gives "HTTP error: <status line>"; a body that is not a DNS JSON
// answer gives its decoding error; otherwise the "data" texts of all answers in order.
base::Result<std::vector<std::string>> LookupTxtOverHttps(net::HttpClient& client, std::string_view resolverBaseUrl,
                                                          std::string_view name);

// The answers of remote switches with their cache: an answer is kept for one hour, expired
// answers are purged every 15 minutes. Safe for use from several threads.
class RemoteSwitches {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kExpiry = std::chrono::hours(1);
  static constexpr Clock::duration kPurgeInterval = std::chrono::minutes(15);

  struct Lookups {
    TxtLookup systemResolver;                // the system's DNS resolver
    TxtLookup overHttps;                     // DNS over HTTPS, used while a proxy is set
    std::function<std::string()> proxyUrl;   // the process-wide proxy URL, empty for none
    std::string zone;                        // the operator's DNS zone of the switches
    std::function<Clock::time_point()> now = Clock::now;
  };

  explicit RemoteSwitches(Lookups lookups);

  // Whether remote error logging is switched on. With a proxy the records are read over DNS
  // over HTTPS and, when that fails, through the system resolver; without one through the
  // system resolver. A lookup error answers false and is not cached.
  bool IsRemoteErrorLoggingRemotelyEnabled(bool isTestVersion);

  // The number of cached answers, expired ones not yet purged included.
  std::size_t cachedEntries() const;

 private:
  struct Entry {
    bool value;
    Clock::time_point expires;
  };
  base::Result<std::vector<std::string>> lookup(const std::string& name) const;
  void purgeExpiredLocked(Clock::time_point now);

  Lookups lookups_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> cache_;
  Clock::time_point lastPurge_;
};

// The process-wide switches: the system resolver, DNS over HTTPS to the resolver of the
// build settings through the shared transport (in a test build pointed at the local stand-in,
// its "dnsOverHttps" role trusting its CA), the process-wide proxy URL, the settings' zone.
bool IsRemoteErrorLoggingRemotelyEnabled(bool isTestVersion);

}  // namespace zrk::behavior
