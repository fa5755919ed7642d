#pragma once

// The roles of the stand-in. Each registers its handlers on a server of its own that it gets
// from StandIn::addRole; main() calls them in turn. A new role is one file with one such
// function, declared here.

namespace zrk::standin {

class StandIn;

// "certificateBackend" (HTTPS): POST "/zrk/certificate/order" and "/zrk/certificate/status".
void registerCertificateBackend(StandIn& standIn);
// "portAvailability" (HTTPS): GET "/api/port-availability/<port>".
void registerPortAvailability(StandIn& standIn);
// "dnsOverHttps" (HTTPS): GET "/dns-query?name=<name>&type=TXT", JSON answers.
void registerDnsOverHttps(StandIn& standIn);
// "proxy" (HTTP) and "tlsProxy" (HTTPS): CONNECT tunnels.
void registerConnectProxy(StandIn& standIn);
// "ingestion" (HTTP): POST "/v2/track", the telemetry ingestion endpoint (ingestion.h).
void registerIngestion(StandIn& standIn);
// "control" (HTTP): switches failures and reads back what the roles received.
void registerControl(StandIn& standIn);

}  // namespace zrk::standin
