// The cable status record: its JSON key order, the session counts and the rules by which each
// recording operation changes the backend flag, the device count and the last errors.
#include "cable/cable_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/record.h"
#include "records/status_records.h"

namespace tessarix::cable {
namespace {

TEST(CableStatus, StartsEmptyAndWritesItsKeysInDeclaredOrder) {
  const auto status = std::make_shared<CableStatus>();
  EXPECT_EQ(records::to_compact_json(status->snapshot()),
            R"({"iosBackendAvailable":false,"iosDevices":0,"iosActiveConnections":0,)"
            R"("iosLastError":null,"androidActiveConnections":0,"androidLastError":null})");
  status->note_ios_list_error("lockdown said no");
  status->note_android_cable_error("AOA interface unavailable");
  EXPECT_EQ(records::to_compact_json(status->snapshot()),
            R"({"iosBackendAvailable":true,"iosDevices":0,"iosActiveConnections":0,)"
            R"("iosLastError":"lockdown said no","androidActiveConnections":0,)"
            R"("androidLastError":"AOA interface unavailable"})");
}

TEST(CableStatus, CountsSessionsPerPlatformAndNeverBelowZero) {
  const auto status = std::make_shared<CableStatus>();
  {
    auto first = status->note_cable_session_opened("android");
    std::optional<CableSessionCount> second(status->note_cable_session_opened("android"));
    auto ios = status->note_cable_session_opened("ios");
    auto other = status->note_cable_session_opened("blackberry");
    EXPECT_EQ(status->snapshot().android_active_connections, 2u);
    EXPECT_EQ(status->snapshot().ios_active_connections, 1u);
    // A moved guard counts down once, from where it went.
    CableSessionCount moved(std::move(*second));
    second.reset();
    EXPECT_EQ(status->snapshot().android_active_connections, 2u);
  }
  const auto after = status->snapshot();
  EXPECT_EQ(after.android_active_connections, 0u);
  EXPECT_EQ(after.ios_active_connections, 0u);
}

TEST(CableStatus, AnAuthenticatedSessionClearsOnlyItsOwnPlatformsLastError) {
  const auto status = std::make_shared<CableStatus>();
  status->note_android_cable_error("writing 10-byte Android USB frame failed");
  status->note_ios_cable_error("USB write stalled; reconnecting");
  {
    auto android = status->note_cable_session_opened("android");
    EXPECT_EQ(status->snapshot().android_last_error, std::nullopt);
    EXPECT_EQ(status->snapshot().ios_last_error, "USB write stalled; reconnecting");
  }
  // The error does not come back when the session ends.
  EXPECT_EQ(status->snapshot().android_last_error, std::nullopt);
  auto ios = status->note_cable_session_opened("ios");
  EXPECT_EQ(status->snapshot().ios_last_error, std::nullopt);
}

struct RecordingCase {
  const char* name;
  std::function<void(CableStatus&)> record;
  bool backend_available;
  unsigned devices;
  std::optional<std::string> ios_error;
  std::optional<std::string> android_error;
};

// Each case starts from a status that has a reachable backend with 3 devices, an iOS error
// "old ios" and an Android error "old android".
TEST(CableStatus, EachRecordingChangesWhatItsRuleSays) {
  const std::vector<RecordingCase> cases = {
      {"service timeout", [](CableStatus& s) { s.apple_usb_service_timeout_error(); }, false, 0,
       std::string(kAppleUsbServiceTimeout), "old android"},
      {"backend error", [](CableStatus& s) { s.note_ios_backend_error("refused"); }, false, 0,
       "refused", "old android"},
      {"device list timeout", [](CableStatus& s) { s.apple_usb_device_timeout_error(); }, true, 0,
       std::string(kAppleUsbDeviceTimeout), "old android"},
      {"list error", [](CableStatus& s) { s.note_ios_list_error("bad plist"); }, true, 0,
       "bad plist", "old android"},
      {"one iPhone listed keeps the error", [](CableStatus& s) { s.note_ios_devices_listed(1); },
       true, 1, "old ios", "old android"},
      {"empty list clears the error", [](CableStatus& s) { s.note_ios_devices_listed(0); }, true, 0,
       std::nullopt, "old android"},
      {"ios cable error", [](CableStatus& s) { s.note_ios_cable_error("eof"); }, true, 3, "eof",
       "old android"},
      {"android cable error", [](CableStatus& s) { s.note_android_cable_error("gone"); }, true, 3,
       "old ios", "gone"},
  };
  for (const auto& c : cases) {
    const auto status = std::make_shared<CableStatus>();
    status->note_ios_devices_listed(3);
    status->note_ios_cable_error("old ios");
    status->note_android_cable_error("old android");
    c.record(*status);
    const auto seen = status->snapshot();
    EXPECT_EQ(seen.ios_backend_available, c.backend_available) << c.name;
    EXPECT_EQ(seen.ios_devices, c.devices) << c.name;
    EXPECT_EQ(seen.ios_last_error, c.ios_error) << c.name;
    EXPECT_EQ(seen.android_last_error, c.android_error) << c.name;
    EXPECT_EQ(seen.ios_active_connections, 0u) << c.name;
  }
  // A device-list time-out leaves an unreachable backend unreachable.
  const auto status = std::make_shared<CableStatus>();
  status->apple_usb_device_timeout_error();
  EXPECT_FALSE(status->snapshot().ios_backend_available);
}

}  // namespace
}  // namespace tessarix::cable
