// A change of the stored sync record in one read and one write of
// settings.json, for the accounting of a sync run: the run loads the record
// once, then stores each outcome as a change of what the file holds.
//
//   auto stored = qel::update_sync_settings([](SyncSettings& s) { ++s.recovered_aborts; });
#pragma once

#include <functional>
#include <system_error>

#include "qel/sync_settings.hpp"

namespace qel {

struct SyncSettingsUpdate {
  SyncSettings record;    // the record after the change: as stored, unless the save failed
  std::error_code error;  // as save_sync_settings: a file that exists but cannot be
                          // read (never replaced; the change applies to the default
                          // record), or the write of the file
};

// Applies `change` to the record that settings.json holds at this moment and
// stores it, so what another process stored since this one loaded the record
// is kept, except where `change` itself sets it.
[[nodiscard]] SyncSettingsUpdate update_sync_settings(const std::function<void(SyncSettings&)>& change);

}  // namespace qel
