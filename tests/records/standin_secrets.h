// The record tests' protection: the platform stand-in behind the state library's adapter, so a
// test can predict the stored form ("standin:" + hex) and script failures.
#pragma once

#include "platform/standin/standin_data_protection.h"
#include "state/data_protection_codec.h"

namespace tessarix::records {

struct StandinSecrets {
  platform::StandinDataProtection protection;
  state::DataProtectionCodec codec{protection};
};

}  // namespace tessarix::records
