#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zrk::telemetry {

// Text properties of one item (name to value).
using Properties = std::map<std::string, std::string, std::less<>>;
// Context tags of one item ("ai.cloud.role" and the like).
using Tags = std::map<std::string, std::string, std::less<>>;

// The severity of an exception item as the ingestion endpoint numbers it.
enum class SeverityLevel : int { Verbose = 0, Information = 1, Warning = 2, Error = 3, Critical = 4 };

// The fields every envelope shares.
struct EnvelopeContext {
  std::string instrumentationKey;
  Tags tags;
};

// The tag that names the sending library and version.
inline constexpr std::string_view kSdkVersionTag = "ai.internal.sdkVersion";
inline constexpr std::string_view kSdkVersion = "zrk-cpp:1.0.0";

// "2026-12-31T10:15:30.123Z": UTC with milliseconds.
std::string formatItemTime(std::chrono::system_clock::time_point time);

// One custom event envelope:
// {ver, name "Microsoft.ApplicationInsights.<key without dashes>.Event", time, sampleRate,
//  iKey, tags, data {baseType "EventData", baseData {ver 2, name, properties}}}.
// Texts longer than the endpoint's limits are cut (on a UTF-8 character boundary).
nlohmann::json eventEnvelope(const EnvelopeContext& context, std::string_view name,
                             const Properties& properties, std::chrono::system_clock::time_point time);

// One exception envelope built from `error`: one entry of "exceptions" per level of its
// cause chain, the outermost first, each pointing at the enclosing one with "outerId"; the
// severity is Error.
nlohmann::json exceptionEnvelope(const EnvelopeContext& context, const base::Error& error,
                                 const Properties& properties, std::chrono::system_clock::time_point time);

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string truncateUtf8(std::string_view text, std::size_t limit);

}  // namespace zrk::telemetry
