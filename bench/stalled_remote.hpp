// A payload commit against a remote that accepts connections and never
// answers (a dead VPN, a captive portal, a hung server), in both sync
// modes: waiting for the sync, and the sync in the background.
#pragma once

#include <filesystem>
#include <vector>

namespace qel::bench {

struct StalledRemoteFigures {
  // One payload commit whose sync it waits for: the stall limit's time.
  double waiting_ms = 0;
  // Payload commits with the sync in the background, one after the other
  // while the background sync waits on the remote.
  std::vector<double> background_ms;
};

// Runs both in a home of its own under `scratch`, with `commits` payload
// commits in the background mode. The background sync runs the `qel` at
// `program`. Stops when a step fails.
[[nodiscard]] StalledRemoteFigures measure_stalled_remote(const std::filesystem::path& scratch, int commits,
                                                          const std::filesystem::path& program);

}  // namespace qel::bench
