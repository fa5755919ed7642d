// The stand-in's own control port for tests that run it as a separate process:
//   POST /failure?role=<role>&failure=<failure>   switch a role ("" for normal answers)
//   POST /value?role=<role>&key=<key>&value=<v>   any other setting of a role
//   GET  /received[?role=<role>]                  what the roles received, as JSON
//   POST /clear                                   forget what was received

#include <nlohmann/json.hpp>

#include "roles.h"
#include "standin.h"

namespace zrk::standin {

void registerControl(StandIn& standIn) {
  httplib::Server& server = standIn.addRole("control", false);
  server.Post("/failure", [&standIn](const httplib::Request& req, httplib::Response& res) {
    standIn.setFailure(req.get_param_value("role"), req.get_param_value("failure"));
    res.set_content("ok\n", "text/plain");
  });
  server.Post("/value", [&standIn](const httplib::Request& req, httplib::Response& res) {
    standIn.setValue(req.get_param_value("role"), req.get_param_value("key"), req.get_param_value("value"));
    res.set_content("ok\n", "text/plain");
  });
  server.Post("/clear", [&standIn](const httplib::Request&, httplib::Response& res) {
    standIn.clearReceived();
    res.set_content("ok\n", "text/plain");
  });
  server.Get("/received", [&standIn](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& request : standIn.received(req.get_param_value("role"))) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : request.headers) headers[name] = value;
      all.push_back({{"role", request.role}, {"method", request.method}, {"path", request.path},
                     {"headers", headers}, {"body", request.body}});
    }
    res.set_content(all.dump(2), "application/json");
  });
}

}  // namespace zrk::standin
