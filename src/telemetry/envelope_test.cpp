#include "telemetry/envelope.h"

#include <gtest/gtest.h>

#include "telemetry/telemetry_client.h"
#include "telemetry/track_response.h"

namespace zrk::telemetry {
namespace {

using std::chrono::system_clock;

system_clock::time_point at(std::int64_t unixMillis) {
  return system_clock::time_point(std::chrono::milliseconds(unixMillis));
}

TEST(PartnerInformation, CertificatesWithVpidComeFirst) {
  auto cert = [](std::string vpid, std::string bsnr) {
    certs::Certificate c;
    c.VPID = std::move(vpid);
    c.BSNR7 = std::move(bsnr);
    return c;
  };
  struct Case {
    std::vector<certs::Certificate> certificates;
    std::string expected;
  } cases[] = {
      {{}, ""},
      {{cert("V1", "B1"), cert("", "B2"), cert("V3", "B3")}, "V1 - B1, V3 - B3, B2"},
      {{cert("", "B2")}, "B2"},
      {{cert("V1", "")}, "V1 - "},
  };
  for (const auto& c : cases) EXPECT_EQ(partnerInformation(c.certificates), c.expected);
}

TEST(ItemTime, IsUtcWithMillisecondsAndZ) {
  EXPECT_EQ(formatItemTime(at(1798712130123)), "2026-12-31T10:15:30.123Z");
  EXPECT_EQ(formatItemTime(at(0)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatItemTime(at(951782400007)), "2000-02-29T00:00:00.007Z");
}

TEST(TruncateUtf8, NeverSplitsACharacter) {
  EXPECT_EQ(truncateUtf8("abc", 5), "abc");
  EXPECT_EQ(truncateUtf8("abcdef", 3), "abc");
  // "ü" is two bytes: cutting inside it drops it whole.
  EXPECT_EQ(truncateUtf8("aü", 2), "a");
  EXPECT_EQ(truncateUtf8("aü", 3), "aü");
}

TEST(Envelope, EventCarriesKeyTagsAndProperties) {
  EnvelopeContext context{"11111111-2222-3333-4444-555555555555", {{"ai.cloud.role", "ZRK.Installer"}}};
  auto envelope = eventEnvelope(context, "Start", {{"KTS", "kts.zrk.invalid"}}, at(0));
  EXPECT_EQ(envelope["name"], "Microsoft.ApplicationInsights.11111111222233334444555555555555.Event");
  EXPECT_EQ(envelope["iKey"], "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(envelope["tags"]["ai.cloud.role"], "ZRK.Installer");
  EXPECT_EQ(envelope["tags"]["ai.internal.sdkVersion"], kSdkVersion);
  EXPECT_EQ(envelope["data"]["baseType"], "EventData");
  EXPECT_EQ(envelope["data"]["baseData"]["name"], "Start");
  EXPECT_EQ(envelope["data"]["baseData"]["properties"]["KTS"], "kts.zrk.invalid");
}

TEST(Envelope, LongPropertiesAreCutToTheEndpointLimits) {
  auto envelope = eventEnvelope({}, std::string(600, 'n'), {{std::string(200, 'k'), std::string(9000, 'v')}}, at(0));
  const auto& baseData = envelope["data"]["baseData"];
  EXPECT_EQ(baseData["name"].get<std::string>().size(), 512u);
  ASSERT_EQ(baseData["properties"].size(), 1u);
  EXPECT_EQ(baseData["properties"].begin().key().size(), 150u);
  EXPECT_EQ(baseData["properties"].begin()->get<std::string>().size(), 8192u);
}

TEST(Envelope, ExceptionHasOneEntryPerCauseOutermostFirst) {
  auto error = base::wrap("Installation", base::wrap("Ordner anlegen", base::Error("permission denied")));
  auto envelope = exceptionEnvelope({}, error, {}, at(0));
  const auto& exceptions = envelope["data"]["baseData"]["exceptions"];
  ASSERT_EQ(exceptions.size(), 3u);
  EXPECT_EQ(exceptions[0]["message"], "Installation: Ordner anlegen: permission denied");
  EXPECT_EQ(exceptions[0]["outerId"], 0);
  EXPECT_EQ(exceptions[1]["message"], "Ordner anlegen: permission denied");
  EXPECT_EQ(exceptions[1]["outerId"], exceptions[0]["id"]);
  EXPECT_EQ(exceptions[2]["message"], "permission denied");
  EXPECT_EQ(exceptions[2]["outerId"], exceptions[1]["id"]);
  EXPECT_EQ(envelope["data"]["baseData"]["severityLevel"], 3);
}

TEST(Envelope, ExceptionWithEmptyTextStillHasAMessage) {
  auto envelope = exceptionEnvelope({}, base::Error(""), {}, at(0));
  EXPECT_FALSE(envelope["data"]["baseData"]["exceptions"][0]["message"].get<std::string>().empty());
}

TEST(TrackResponse, Parses) {
  auto parsed = parseTrackResponse(
      R"({"itemsReceived":3,"itemsAccepted":1,"errors":[{"index":0,"statusCode":429,"message":"slow"},{"index":2,"statusCode":400}],"extra":true})");
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->itemsReceived, 3u);
  EXPECT_EQ(parsed->itemsAccepted, 1u);
  ASSERT_EQ(parsed->errors.size(), 2u);
  EXPECT_EQ(parsed->errors[0].index, 0u);
  EXPECT_EQ(parsed->errors[0].statusCode, 429);
  EXPECT_EQ(parsed->errors[0].message, "slow");
  EXPECT_EQ(parsed->errors[1].statusCode, 400);
  EXPECT_EQ(parsed->errors[1].message, "");

  auto empty = parseTrackResponse("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->itemsReceived, 0u);
  EXPECT_TRUE(empty->errors.empty());
}

TEST(TrackResponse, RefusesMalformedAnswers) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "telemetry answer: not JSON"},
      {"{", "telemetry answer: not JSON"},
      {"[1]", "telemetry answer: not an object"},
      {R"({"itemsReceived":-1})", "telemetry answer: itemsReceived is not a count"},
      {R"({"itemsAccepted":"2"})", "telemetry answer: itemsAccepted is not a count"},
      {R"({"errors":{}})", "telemetry answer: errors is not a list"},
      {R"({"errors":[1]})", "telemetry answer: an error entry is not an object"},
      {R"({"errors":[{"index":1.5}]})", "telemetry answer: index is not a count"},
      {R"({"errors":[{"statusCode":70000}]})", "telemetry answer: statusCode is out of range"},
      {R"({"errors":[{"message":5}]})", "telemetry answer: message is not a text"},
      {std::string(100000, '[') , "telemetry answer: not JSON"},
  };
  for (const auto& c : cases) {
    auto parsed = parseTrackResponse(c.body);
    ASSERT_FALSE(parsed) << c.body.substr(0, 40);
    EXPECT_EQ(parsed.error().text(), c.error) << c.body.substr(0, 40);
  }
}

TEST(RetryAfter, SecondsOrHttpDate) {
  const auto now = at(784111777000);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> wait;
  } cases[] = {
      {"5", std::chrono::seconds(5)},
      {" 0 ", std::chrono::seconds(0)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", std::chrono::seconds(30)},
      {"Sun, 06 Nov 1994 08:00:00 GMT", std::chrono::seconds(0)},
      {"Sun, 31 Feb 1994 08:00:00 GMT", std::nullopt},
      {"-3", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      // Signed fields are no numbers of the date; dates beyond the clock's range read as its ends.
      {"Sun, 06 Nov 1994 -1:-0:00 GMT", std::nullopt},
      {"Sun, 25 Dec 0996 00:00:00 GMT", std::chrono::seconds(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value, now), c.wait) << c.value;
  auto far = parseRetryAfter("Fri, 31 Dec 9999 23:59:59 GMT", now);
  ASSERT_TRUE(far);
  EXPECT_GT(*far, std::chrono::hours(24 * 365 * 200));
}

TEST(RetriableStatus, OnlyTransientOnes) {
  for (int status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(isRetriableStatus(status)) << status;
  for (int status : {200, 206, 400, 402, 404, 501}) EXPECT_FALSE(isRetriableStatus(status)) << status;
}

}  // namespace
}  // namespace zrk::telemetry
