#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "certs/certreader.h"
#include "logging/logger.h"
#include "telemetry/envelope.h"
#include "telemetry/ingestion_sender.h"

namespace zrk::telemetry {

// Answers whether metric telemetry is on.
using MetricsCheck = std::function<base::Result<bool>()>;
// Reads the remote error-logging switch for the given test-version flag; a failed read is off.
using RemoteSwitch = std::function<bool(bool isTestVersion)>;

// The names of the common properties every item carries.
inline constexpr std::string_view kPartnerInformationProperty = "VERTRAGSPARTNERINFORMATIONEN";
inline constexpr std::string_view kArchProperty = "ARCH";
inline constexpr std::string_view kTestVersionProperty = "TESTVERSION";
inline constexpr std::string_view kTestInstallationProperty = "TESTINSTALLATION";

// Context tag names.
inline constexpr std::string_view kApplicationVersionTag = "ai.application.ver";
inline constexpr std::string_view kOsVersionTag = "ai.device.osVersion";
inline constexpr std::string_view kRoleInstanceTag = "ai.cloud.roleInstance";
inline constexpr std::string_view kRoleTag = "ai.cloud.role";

// How the client reaches the ingestion endpoint; the defaults are those of the build.
struct TelemetryTransport {
  // Empty: the key of the build for the test-version flag.
  std::string instrumentationKey;
  // Sender settings; an empty endpointUrl is the build's endpoint (in a test build pointed at
  // the local stand-in its "ingestion" role, with a transport trusting the stand-in's CA), a
  // null http the shared transport.
  SenderOptions sender;
  // Null: the process-wide switch.
  RemoteSwitch remoteSwitch;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// "V1 - B1, V3 - B3, B2": first every certificate with a VPID as "<VPID> - <BSNR7>", then every
// one without as "<BSNR7>", each followed by ", ", the last separator dropped.
std::string partnerInformation(const std::vector<certs::Certificate>& certificates);

// The installer's telemetry: items tagged with the installation's identity and the common
// properties, queued and sent in batches to the ingestion endpoint. Two background tasks
// re-read the remote error-logging switch and the metrics check at their intervals. Sending
// problems never reach the caller; they are logged at debug level as "Diagnostics: <text>".
// Safe for use from several threads.
class ZRKTelemetryClient {
 public:
  // See NewZRKTelemetryClient.
  ZRKTelemetryClient(std::string zrkVersion, std::string platform, std::string instanceId,
                     std::chrono::milliseconds checkRemoteLoggingInterval,
                     std::chrono::milliseconds checkMetricsLoggingInterval, bool isTestVersion,
                     bool isTestInstallation, std::shared_ptr<logging::Entry> logger, MetricsCheck metricsCheck,
                     std::string roleName, std::shared_ptr<certs::certreader::Reader> certificates,
                     TelemetryTransport transport);
  // Ends the background tasks and the sender; what is still queued is dropped (see Flush).
  ~ZRKTelemetryClient();
  ZRKTelemetryClient(const ZRKTelemetryClient&) = delete;
  ZRKTelemetryClient& operator=(const ZRKTelemetryClient&) = delete;

  // Rebuilds the common properties: partner information and the three standard properties.
  void ResetCommonProperties();

  // A custom event `name` with the common properties and `fields` (a field named like a
  // common property replaces it); nothing is sent while remote error logging is off, but
  // the common properties are rebuilt all the same.
  void TrackZRKEventWithFields(std::string_view name, const std::map<std::string, std::string>& fields);
  // The same for an exception item built from `error` and its causes.
  void TrackZRKExceptionWithFields(const base::Error& error, const std::map<std::string, std::string>& fields);

  // The plain operations: an item with the common properties only, sent whatever the switch.
  void TrackEvent(std::string_view name);
  void TrackException(const base::Error& error);

  // Sends what is queued and waits until it is delivered, at most `bound`; returns at once
  // when nothing is queued. True when nothing is left.
  bool Flush(std::chrono::milliseconds bound);

  // Where the client's own lines go from now on: the remote switch's and the metrics check's
  // changes at info, sending problems at debug as "Diagnostics: <text>".
  void SetLogger(std::shared_ptr<logging::Entry> logger);

  bool remoteLoggingEnabled() const;
  bool metricLoggingEnabled() const;
  // The intervals in use (the defaults for non-positive ones).
  std::chrono::milliseconds remoteLoggingInterval() const { return checkRemoteLoggingInterval_; }
  std::chrono::milliseconds metricsLoggingInterval() const { return checkMetricsLoggingInterval_; }
  // The context tags every item carries.
  const Tags& tags() const { return context_.tags; }
  // The current common properties.
  Properties commonProperties() const;

 private:
  void resetCommonPropertiesLocked();
  Properties itemPropertiesLocked(const std::map<std::string, std::string>& fields) const;
  void refreshRemoteLogging();
  void refreshMetricLogging();
  void runEvery(std::chrono::milliseconds interval, void (ZRKTelemetryClient::*tick)());

  std::chrono::milliseconds checkRemoteLoggingInterval_;
  std::chrono::milliseconds checkMetricsLoggingInterval_;
  bool isTestVersion_;
  Properties standardProperties_;
  std::shared_ptr<logging::Entry> logger() const;

  mutable std::mutex loggerMutex_;
  std::shared_ptr<logging::Entry> logger_;
  MetricsCheck metricsCheck_;
  std::shared_ptr<certs::certreader::Reader> certificates_;
  RemoteSwitch remoteSwitch_;
  std::function<std::chrono::system_clock::time_point()> now_;
  EnvelopeContext context_;

  mutable std::shared_mutex rwMutex_;
  bool remoteLoggingEnabled_ = true;
  bool metricLoggingEnabled_ = false;
  Properties commonProperties_;

  std::unique_ptr<IngestionSender> sender_;
  base::Context background_;
  std::vector<std::thread> tasks_;
};

// The client as start-up creates it: suite version, platform text, instance identifier,
// interval of the remote-switch refresh (1 hour when not positive), interval of the metrics
// refresh (1 minute when not positive), the test-version flag, the test-installation flag,
// the logger, the metrics check, the role name and the certificate source. It sends to the
// build's ingestion endpoint with the build's instrumentation key.
std::shared_ptr<ZRKTelemetryClient> NewZRKTelemetryClient(
    std::string zrkVersion, std::string platform, std::string instanceId,
    std::chrono::milliseconds checkRemoteLoggingInterval, std::chrono::milliseconds checkMetricsLoggingInterval,
    bool isTestVersion, bool isTestInstallation, std::shared_ptr<logging::Entry> logger, MetricsCheck metricsCheck,
    std::string roleName, std::shared_ptr<certs::certreader::Reader> certificates,
    TelemetryTransport transport = {});

// The build's ingestion address: "https://<telemetry ingestion host>/v2/track".
std::string DefaultIngestionEndpoint();

}  // namespace zrk::telemetry
