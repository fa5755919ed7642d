/*
 * Turns events and errors into envelopes with fixed context tags and current common properties,
 * and hands them to an IngestionSender that delivers them on its own thread. Two further threads
 * refresh the remote error-logging switch and the metrics state; the switch gates only the Track
 * methods that take fields. rwMutex_ guards both states and the common properties, while the
 * logger has its own mutex because the sender's thread needs it too. The constructor completes
 * this shared state before it starts any thread, and the destructor joins the refresh threads
 * before members go away.
 */
#include "telemetry/telemetry_client.h"

#include <mutex>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "behavior/remote_switch.h"
#include "global/credentials.h"
#include "global/test_endpoints.h"

namespace zrk::telemetry {
namespace {

constexpr std::string_view kIngestionPath = "/v2/track";
constexpr auto kDefaultRemoteLoggingInterval = std::chrono::hours(1);
constexpr auto kDefaultMetricsLoggingInterval = std::chrono::minutes(1);

std::string flag(bool value) { return value ? "true" : "false"; }

// Zero and negative intervals both give the fallback; without it runEvery would have no pause
// between its ticks.
std::chrono::milliseconds positiveOr(std::chrono::milliseconds interval, std::chrono::milliseconds fallback) {
  return interval.count() > 0 ? interval : fallback;
}

std::string buildInstrumentationKey(bool isTestVersion) {
  return global::GetCredential(isTestVersion ? global::Credential::TelemetryInstrumentationTest
                                             : global::Credential::TelemetryInstrumentationProd);
}

Tags contextTags(const std::string& zrkVersion, const std::string& platform, const std::string& instanceId,
                 const std::string& roleName) {
  Tags tags{{std::string(kApplicationVersionTag), zrkVersion}, {std::string(kRoleTag), roleName}};
  // An empty tag would be sent as such; a missing one is simply unknown.
  if (!platform.empty()) tags[std::string(kOsVersionTag)] = platform;
  if (!instanceId.empty()) tags[std::string(kRoleInstanceTag)] = instanceId;
  return tags;
}

}  // namespace

std::string DefaultIngestionEndpoint() {
  return fmt::format("https://{}{}", settings::hosts::telemetryIngestion, kIngestionPath);
}

std::string partnerInformation(const std::vector<certs::Certificate>& certificates) {
  std::string out;
  for (const auto& certificate : certificates) {
    if (!certificate.VPID.empty()) out += fmt::format("{} - {}, ", certificate.VPID, certificate.BSNR7);
  }
  // A second pass puts certificates without a VPID last while keeping the order within each group:
  // V1/B1, B2 without VPID, V3/B3 gives "V1 - B1, V3 - B3, " first and then adds "B2, ".
  for (const auto& certificate : certificates) {
    if (certificate.VPID.empty()) out += fmt::format("{}, ", certificate.BSNR7);
  }
  // With no certificates the text is empty, and the check keeps size() - 2 from wrapping around.
  if (out.ends_with(", ")) out.resize(out.size() - 2);
  return out;
}

// A null certificate source is replaced by an empty reader, so rebuilding the common properties
// needs no null check. A null remote switch falls back to the process-wide one.
ZRKTelemetryClient::ZRKTelemetryClient(std::string zrkVersion, std::string platform, std::string instanceId,
                                       std::chrono::milliseconds checkRemoteLoggingInterval,
                                       std::chrono::milliseconds checkMetricsLoggingInterval, bool isTestVersion,
                                       bool isTestInstallation, std::shared_ptr<logging::Entry> logger,
                                       MetricsCheck metricsCheck, std::string roleName,
                                       std::shared_ptr<certs::certreader::Reader> certificates,
                                       TelemetryTransport transport)
    : checkRemoteLoggingInterval_(positiveOr(checkRemoteLoggingInterval, kDefaultRemoteLoggingInterval)),
      checkMetricsLoggingInterval_(positiveOr(checkMetricsLoggingInterval, kDefaultMetricsLoggingInterval)),
      isTestVersion_(isTestVersion),
      standardProperties_{{std::string(kArchProperty), "amd64"},
                          {std::string(kTestVersionProperty), flag(isTestVersion)},
                          {std::string(kTestInstallationProperty), flag(isTestInstallation)}},
      logger_(std::move(logger)),
      metricsCheck_(std::move(metricsCheck)),
      certificates_(certificates ? std::move(certificates) : certs::certreader::EmptyReader()),
      remoteSwitch_(transport.remoteSwitch ? std::move(transport.remoteSwitch)
                                           : RemoteSwitch(behavior::IsRemoteErrorLoggingRemotelyEnabled)),
      now_(std::move(transport.now)) {
  context_.instrumentationKey = transport.instrumentationKey.empty() ? buildInstrumentationKey(isTestVersion)
                                                                     : std::move(transport.instrumentationKey);
  // Not changed after construction, which is why tags() can return a reference without taking a
  // lock.
  context_.tags = contextTags(zrkVersion, platform, instanceId, roleName);
  // Called without rwMutex_, which is fine only because no other thread knows this object yet.
  resetCommonPropertiesLocked();

  // Asked once now so that metric logging need not wait a whole interval to come on; a failed
  // answer leaves it off. The remote switch is not asked here and counts as on until its first
  // refresh.
  if (metricsCheck_) {
    if (auto on = metricsCheck_(); on && *on) metricLoggingEnabled_ = true;
  }

  auto sender = std::move(transport.sender);
  if (sender.endpointUrl.empty()) {
    // A test build pointed at the local stand-in sends there, trusting only the stand-in's CA.
    if (auto standIn = global::TestStandInService("ingestion")) {
      sender.endpointUrl = standIn->url + std::string(kIngestionPath);
      if (!sender.http) sender.http = std::move(standIn->http);
    } else {
      sender.endpointUrl = DefaultIngestionEndpoint();
    }
  }
  if (!sender.http) sender.http = net::GetTransport();
  // Must not take rwMutex_: the sender can report while holding its own mutex, and a Track call
  // holding rwMutex_ may be waiting for that mutex in enqueue. Has to be set before the sender is
  // built, since that starts its thread.
  sender.diagnostics = [this](std::string_view message) {
    if (auto log = this->logger()) log->debug("Diagnostics: " + std::string(message));
  };
  sender_ = std::make_unique<IngestionSender>(std::move(sender));

  tasks_.emplace_back([this] { runEvery(checkRemoteLoggingInterval_, &ZRKTelemetryClient::refreshRemoteLogging); });
  tasks_.emplace_back([this] { runEvery(checkMetricsLoggingInterval_, &ZRKTelemetryClient::refreshMetricLogging); });
}

// The refresh threads use this object through a raw pointer, so they are joined before any member
// is destroyed. The sender's thread ends later with sender_, which is declared after the logger
// and its mutex, so its last messages still find both.
ZRKTelemetryClient::~ZRKTelemetryClient() {
  background_.cancel();
  for (auto& task : tasks_) task.join();
}

// Waits before the first tick, so a refresh happens one interval after the start at the earliest.
void ZRKTelemetryClient::runEvery(std::chrono::milliseconds interval, void (ZRKTelemetryClient::*tick)()) {
  while (background_.waitFor(interval)) (this->*tick)();
  background_.cancel();
}

void ZRKTelemetryClient::refreshRemoteLogging() {
  // Asked before any lock is taken, so a slow lookup does not hold up Track calls.
  const bool on = remoteSwitch_(isTestVersion_);
  {
    std::shared_lock lock(rwMutex_);
    if (on == remoteLoggingEnabled_) return;
  }
  std::unique_lock lock(rwMutex_);
  // Tested again because a shared lock cannot be upgraded: it is released first, and the state is
  // unguarded until the exclusive lock is held.
  if (on == remoteLoggingEnabled_) return;
  remoteLoggingEnabled_ = on;
  if (auto log = logger()) log->info(on ? "Die Fehler-Telemetrie wird aktiviert." : "Die Fehler-Telemetrie wird deaktiviert.");
}

void ZRKTelemetryClient::refreshMetricLogging() {
  if (!metricsCheck_) return;
  auto answer = metricsCheck_();
  // A failed check keeps the last known state, unlike a failed read of the remote switch, which
  // counts as off.
  if (!answer) return;
  const bool on = *answer;
  {
    std::shared_lock lock(rwMutex_);
    if (on == metricLoggingEnabled_) return;
  }
  std::unique_lock lock(rwMutex_);
  if (on == metricLoggingEnabled_) return;
  metricLoggingEnabled_ = on;
  if (auto log = logger()) {
    log->info(on ? "Enddatum für die Telemetrie neu berechnet. Die Telemetrie wird aktiviert."
                 : "Enddatum für die Telemetrie erreicht. Die Telemetrie wird deaktiviert.");
  }
}

void ZRKTelemetryClient::SetLogger(std::shared_ptr<logging::Entry> logger) {
  std::lock_guard lock(loggerMutex_);
  logger_ = std::move(logger);
}

// Returns its own reference, so a logger stays alive during a call even if SetLogger replaces it
// meanwhile, and logging itself happens outside loggerMutex_.
std::shared_ptr<logging::Entry> ZRKTelemetryClient::logger() const {
  std::lock_guard lock(loggerMutex_);
  return logger_;
}

void ZRKTelemetryClient::ResetCommonProperties() {
  std::unique_lock lock(rwMutex_);
  resetCommonPropertiesLocked();
}

// Needs rwMutex_ held exclusively once threads run. Reading the certificate cache on each call
// lets a changed certificate show up in the next rebuild.
void ZRKTelemetryClient::resetCommonPropertiesLocked() {
  commonProperties_ = standardProperties_;
  commonProperties_[std::string(kPartnerInformationProperty)] = partnerInformation(certificates_->AllFromCache());
}

Properties ZRKTelemetryClient::itemPropertiesLocked(const std::map<std::string, std::string>& fields) const {
  // Works on a copy, so a field such as ARCH changes this one item and not the following ones.
  Properties properties = commonProperties_;
  for (const auto& [key, value] : fields) properties[key] = value;
  return properties;
}

void ZRKTelemetryClient::TrackZRKEventWithFields(std::string_view name,
                                                 const std::map<std::string, std::string>& fields) {
  // Exclusive because the rebuild writes the common properties. The switch is tested and the item
  // queued under the same lock, so nothing is added here after a refresh has turned it off; items
  // queued earlier still go out.
  std::unique_lock lock(rwMutex_);
  resetCommonPropertiesLocked();
  if (!remoteLoggingEnabled_) return;
  sender_->enqueue(eventEnvelope(context_, name, itemPropertiesLocked(fields), now_()));
}

void ZRKTelemetryClient::TrackZRKExceptionWithFields(const base::Error& error,
                                                     const std::map<std::string, std::string>& fields) {
  std::unique_lock lock(rwMutex_);
  resetCommonPropertiesLocked();
  if (!remoteLoggingEnabled_) return;
  sender_->enqueue(exceptionEnvelope(context_, error, itemPropertiesLocked(fields), now_()));
}

void ZRKTelemetryClient::TrackEvent(std::string_view name) {
  // A shared lock is enough, as nothing is rebuilt: the item carries the partner information of
  // the last rebuild, which may be older than the certificate cache.
  std::shared_lock lock(rwMutex_);
  sender_->enqueue(eventEnvelope(context_, name, commonProperties_, now_()));
}

void ZRKTelemetryClient::TrackException(const base::Error& error) {
  std::shared_lock lock(rwMutex_);
  sender_->enqueue(exceptionEnvelope(context_, error, commonProperties_, now_()));
}

// Takes no rwMutex_, so other threads can keep tracking during the wait; what they queue meanwhile
// can prolong it.
bool ZRKTelemetryClient::Flush(std::chrono::milliseconds bound) { return sender_->flush(bound); }

bool ZRKTelemetryClient::remoteLoggingEnabled() const {
  std::shared_lock lock(rwMutex_);
  return remoteLoggingEnabled_;
}

bool ZRKTelemetryClient::metricLoggingEnabled() const {
  std::shared_lock lock(rwMutex_);
  return metricLoggingEnabled_;
}

Properties ZRKTelemetryClient::commonProperties() const {
  std::shared_lock lock(rwMutex_);
  return commonProperties_;
}

// The client's threads hold no shared ownership, so releasing the last pointer destroys it and
// waits for a running refresh. That release must not happen inside the switch or metrics callback,
// because a thread cannot join itself.
std::shared_ptr<ZRKTelemetryClient> NewZRKTelemetryClient(
    std::string zrkVersion, std::string platform, std::string instanceId,
    std::chrono::milliseconds checkRemoteLoggingInterval, std::chrono::milliseconds checkMetricsLoggingInterval,
    bool isTestVersion, bool isTestInstallation, std::shared_ptr<logging::Entry> logger, MetricsCheck metricsCheck,
    std::string roleName, std::shared_ptr<certs::certreader::Reader> certificates, TelemetryTransport transport) {
  return std::make_shared<ZRKTelemetryClient>(std::move(zrkVersion), std::move(platform), std::move(instanceId),
                                              checkRemoteLoggingInterval, checkMetricsLoggingInterval, isTestVersion,
                                              isTestInstallation, std::move(logger), std::move(metricsCheck),
                                              std::move(roleName), std::move(certificates), std::move(transport));
}

}  // namespace zrk::telemetry
