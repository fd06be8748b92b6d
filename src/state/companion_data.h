// The data behind the companion state's "state" lock: pairing, the registry, the live
// transports, the icon assets and the snapshot. Only the code that reads or changes it includes
// this header; everything else holds the lock's handle through state/companion_state.h.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "records/device_records.h"
#include "records/snapshot_records.h"
#include "state/companion_state.h"
#include "state/registry_types.h"

namespace tessarix::state {

// The paired devices keyed by device token (64 lower-case hex characters).
using DeviceRegistry = std::unordered_map<std::string, records::Device>;

// An application icon found in deck-icons at start, served as an asset by its file name.
struct IconAsset {
  std::string bytes;
  std::string content_type;
};

struct CompanionData {
  std::optional<PairingSession> pairing_session;
  std::map<std::string, PairingAttempts> pairing_attempts;               // by client IP address
  std::unordered_map<std::string, ConfirmedPairing> confirmed_pairings;  // by request identifier
  DeviceRegistry registry;
  std::unordered_map<std::string, TransportCounts> live_transports;
  std::map<std::string, IconAsset> icon_assets;
  std::optional<std::string> lyrics_key;
  records::StateSnapshot snapshot;
  // deck-profiles.json existed at start but gave no valid deck: kept aside before the first save.
  bool deck_file_unreadable = false;
};

}  // namespace tessarix::state
