// A DNS-over-HTTPS resolver (JSON API) for the remote switches. TXT records are set with the
// setting "txt:<name>" of the role "dnsOverHttps" (the record texts separated by "\n");
// unknown names answer NXDOMAIN. The common failures apply (standin.h).

#include <sstream>

#include <nlohmann/json.hpp>

#include "roles.h"
#include "standin.h"

namespace zrk::standin {

void registerDnsOverHttps(StandIn& standIn) {
  constexpr const char* kRole = "dnsOverHttps";
  httplib::Server& server = standIn.addRole(kRole, true);
  server.Get("/dns-query", [&standIn](const httplib::Request& req, httplib::Response& res) {
    standIn.record(kRole, req);
    if (standIn.answerCommonFailure(standIn.failure(kRole), res)) return;
    std::string name = req.get_param_value("name");
    if (name.empty() || req.get_param_value("type") != "TXT") {
      res.status = 400;
      res.set_content(nlohmann::json{{"error", "name and type=TXT expected"}}.dump(), "application/dns-json");
      return;
    }
    std::string records = standIn.value(kRole, "txt:" + name);
    nlohmann::json answer = {{"Status", records.empty() ? 3 : 0}, {"TC", false}, {"RD", true}, {"RA", true},
                             {"Question", {{{"name", name}, {"type", 16}}}}};
    std::stringstream stream(records);
    for (std::string text; std::getline(stream, text);) {
      answer["Answer"].push_back({{"name", name}, {"type", 16}, {"TTL", 300}, {"data", "\"" + text + "\""}});
    }
    res.set_content(answer.dump(), "application/dns-json");
  });
}

}  // namespace zrk::standin
