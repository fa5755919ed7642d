// The operator's port-availability service: whether a port of the caller is reachable from
// the internet. It answers 404 (not reachable) unless the role "portAvailability" is switched
// to "reachable" (200) or to one of the common failures (standin.h).

#include "roles.h"
#include "standin.h"

namespace zrk::standin {

void registerPortAvailability(StandIn& standIn) {
  constexpr const char* kRole = "portAvailability";
  httplib::Server& server = standIn.addRole(kRole, true);
  server.Get(R"(/api/port-availability/(\d+))", [&standIn](const httplib::Request& req, httplib::Response& res) {
    standIn.record(kRole, req);
    std::string failure = standIn.failure(kRole);
    if (standIn.answerCommonFailure(failure, res)) return;
    res.status = failure == "reachable" ? 200 : 404;
    res.set_content(res.status == 200 ? "reachable" : "not reachable", "text/plain");
  });
}

}  // namespace zrk::standin
