#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "config/shell_configuration.h"

namespace zrk::config {

// Seven ports in this order: frontend, frontend TLS, backend, KTS, DRX, WOT, GUI.
using PortSet = std::array<PortNumber, 7>;

// The base set of a run from a temporary folder and how it is searched. The shell's TLS port
// is searched with the others: left at its default it would meet an installed suite's.
inline constexpr PortSet kPortableBasePorts{22220, 22225, 22230, 22240, 22250, 22260, 22270};
inline constexpr int kPortableTries = 5;
inline constexpr int kPortableStep = 100;

// The time-out of one port probe.
inline constexpr std::chrono::seconds kPortProbeTimeout{5};

// True when something accepts a TCP connection at host:port (the port is busy).
using PortProbe = std::function<bool(std::string_view host, PortNumber port)>;

// The standard probe: one connection attempt bounded by kPortProbeTimeout.
bool TestPort(std::string_view host, PortNumber port);

// Tries `tries` sets: before try i, i × step is added to every port, so the sets lie at
// offsets 0, 1, 3, 6, 10 … times the step from the bases (16-bit sums). The ports of a set are
// probed in order at "localhost"; the first busy one ends the set. Returns the first set whose
// ports are all free, else the error "keinen offenen Satz Ports gefunden".
base::Result<PortSet> FindOpenPortSet(PortSet bases, int tries, int step, const PortProbe& probe = TestPort);

// Sets the database folder to "Database", the frontend, TLS and backend ports, empty developer
// settings and exactly the four module services KTS, DRX, WOT, GUI with the set's ports.
void SetupRunConfig(ShellConfiguration& config, const PortSet& ports);

}  // namespace zrk::config
