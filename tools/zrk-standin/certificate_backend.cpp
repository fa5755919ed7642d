// The operator's certificate backend: orders seal a real certificate container for the
// activation key received, status reports are acknowledged.
//
// Failures of the role "certificateBackend" (StandIn::setFailure), for both paths unless
// noted: the common ones (standin.h), "code:<n>" (the technical code <n> with an empty error;
// an order answered with 1501 still carries a certificate), "error" (a non-empty error text),
// "path-name" (orders: a container name with a path separator), "empty-root-name" (orders:
// no name for the root certificate). The setting "statusFailure" does the same for status
// reports only.

#include <sstream>

#include <nlohmann/json.hpp>

#include "certs/activation_key.h"
#include "certs/seal.h"
#include "crypto/codec.h"
#include "global/io_handler.h"
#include "crypto/pem.h"
#include "roles.h"
#include "standin.h"

namespace zrk::standin {
namespace {

constexpr const char* kRole = "certificateBackend";

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

void answerJson(httplib::Response& response, const nlohmann::json& body) {
  response.set_content(body.dump(), "application/json");
}

// The subscription key check of the operator's gateway: a wrong key never reaches the
// backend.
bool admitted(const StandIn& standIn, const httplib::Request& request, httplib::Response& response) {
  if (request.get_header_value("Ocp-Apim-Subscription-Key") == standIn.options().subscriptionKey) return true;
  response.status = 401;
  answerJson(response, {{"statusCode", 401}, {"message", "Access denied due to invalid subscription key."}});
  return false;
}

// Answers a failure shared by both paths; true when it did.
bool answerFailure(const StandIn& standIn, const std::string& failure, httplib::Response& response) {
  if (standIn.answerCommonFailure(failure, response)) return true;
  if (failure == "error") {
    answerJson(response, {{"error", "Interner Fehler im Zertifikatsdienst"}, {"technical_code", 1505}});
    return true;
  }
  if (failure.starts_with("code:") && failure != "code:1501") {
    answerJson(response, {{"error", ""}, {"technical_code", std::stoi(failure.substr(5))}});
    return true;
  }
  return false;
}

void order(StandIn& standIn, const httplib::Request& request, httplib::Response& response) {
  standIn.record(kRole, request);
  if (!admitted(standIn, request, response)) return;
  std::string failure = standIn.failure(kRole);
  if (answerFailure(standIn, failure, response)) return;

  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("activation_key") || !body.contains("instance_id") ||
      !body["activation_key"].is_string() || !body["instance_id"].is_string()) {
    answerJson(response, {{"error", ""}, {"technical_code", 1500}});
    return;
  }
  auto receiverKey = certs::unmaskActivationKey(body["activation_key"].get<std::string>());
  if (!receiverKey) {
    answerJson(response, {{"error", ""}, {"technical_code", 1504}});
    return;
  }
  std::string instanceId = body["instance_id"].get<std::string>();
  std::vector<std::string> dnsNames = {"localhost"};
  std::vector<std::string> ips = {"127.0.0.1"};
  if (body.contains("additional_hostnames")) {
    for (auto& name : splitList(body["additional_hostnames"].get<std::string>())) dnsNames.push_back(name);
  }
  if (body.contains("additional_ips")) {
    for (auto& ip : splitList(body["additional_ips"].get<std::string>())) ips.push_back(ip);
  }
  auto issued = standIn.issueLeaf(instanceId, dnsNames, ips);
  if (!issued) {
    answerJson(response, {{"error", issued.error().text()}, {"technical_code", 1505}});
    return;
  }
  auto container = certs::sealContainer(standIn.options().dataCentreKeys, *receiverKey, issued->pkcs12);
  if (!container) {
    answerJson(response, {{"error", container.error().text()}, {"technical_code", 1505}});
    return;
  }
  std::string rootPem = standIn.caPem();
  answerJson(response, {
      {"error", ""},
      {"technical_code", failure == "code:1501" ? 1501 : 1599},
      {"zrk_certificate", crypto::base64Encode(*container)},
      {"zrk_certificate_name", failure == "path-name" ? "../zrk_certificate.zrkc" : "zrk_certificate.zrkc"},
      {"root_certificate", crypto::base64Encode(global::bytesOf(rootPem))},
      {"root_certificate_name", failure == "empty-root-name" ? "" : "zrk_standin_root.pem"},
  });
}

void status(StandIn& standIn, const httplib::Request& request, httplib::Response& response) {
  standIn.record(kRole, request);
  if (!admitted(standIn, request, response)) return;
  std::string failure = standIn.value(kRole, "statusFailure");
  if (failure.empty()) failure = standIn.failure(kRole);
  if (failure == "path-name" || failure == "empty-root-name" || failure == "code:1501") failure.clear();
  if (answerFailure(standIn, failure, response)) return;
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("success") || !body.contains("instance_id")) {
    answerJson(response, {{"error", ""}, {"technical_code", 1500}});
    return;
  }
  answerJson(response, {{"technical_code", 1598}});
}

}  // namespace

void registerCertificateBackend(StandIn& standIn) {
  httplib::Server& server = standIn.addRole(kRole, true);
  server.Post("/zrk/certificate/order",
              [&standIn](const httplib::Request& req, httplib::Response& res) { order(standIn, req, res); });
  server.Post("/zrk/certificate/status",
              [&standIn](const httplib::Request& req, httplib::Response& res) { status(standIn, req, res); });
}

}  // namespace zrk::standin
