// The status records in their two forms: the text form of command replies in declared order and
// the value form of messages in byte order, with the null and left-out rules; the capture
// settings read back from a phone's message; the fast-lane offer's texts.
#include "records/status_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "records/json_writer.h"

namespace tessarix::records {
namespace {

JsonValue status_value(std::string_view text) {
  return parse_json_value_bytes(text).value();
}

CameraStatus sample_camera_status() {
  CameraStatus s;
  s.is_running = true;
  s.source_rotation = 90;
  s.connected_clients = 2;
  s.encoded_packets_received = 10;
  s.frames_published = 9;
  s.decode_failures = 1;
  s.last_decode_ms = 1.5;
  s.bytes_published = 1234;
  s.last_resolution = std::pair<std::uint32_t, std::uint32_t>{1280, 720};
  s.focus_point = std::pair{std::numeric_limits<double>::quiet_NaN(), 0.5};
  s.audio_muted = true;
  s.system_camera = {std::nullopt,
                     true,
                     true,
                     true,
                     std::string(kCameraStatusReady),
                     std::string(kCameraReadyMessage)};
  return s;
}

TEST(CameraStatusRecord, TextFormInDeclaredOrder) {
  EXPECT_EQ(to_compact_json(sample_camera_status()),
            R"({"isRunning":true,"sourceActive":false,"sourceSettings":{},"sourceRotation":90,)"
            R"("sourceDeviceId":null,"connectedClients":2,"encodedPacketsReceived":10,)"
            R"("framesPublished":9,"decodeFailures":1,"recoveryRequests":0,"queueResets":0,)"
            R"("lastDecodeMs":1.5,"lastQueueMs":0.0,"bytesPublished":1234,)"
            R"("lastResolution":[1280,720],"lastError":null,"zoomFactor":1.0,)"
            R"("torchEnabled":false,"torchLevel":0.0,"focusPoint":[null,0.5],"audioMuted":true,)"
            R"("systemCamera":{"supported":true,"bundled":true,"available":true,"status":"ready",)"
            R"("message":"Tessarix Camera is available to camera applications."}})");
}

TEST(CameraStatusRecord, ValueFormInByteOrder) {
  CameraStatus s = sample_camera_status();
  s.last_resolution.reset();
  s.focus_point.reset();
  s.source_device_id = "dev-1";
  s.system_camera.macos_major_version = 14;
  EXPECT_EQ(to_compact_text(to_json_value(s)),
            R"({"audioMuted":true,"bytesPublished":1234,"connectedClients":2,"decodeFailures":1,)"
            R"("encodedPacketsReceived":10,"focusPoint":null,"framesPublished":9,"isRunning":true,)"
            R"("lastDecodeMs":1.5,"lastError":null,"lastQueueMs":0.0,"lastResolution":null,)"
            R"("queueResets":0,"recoveryRequests":0,"sourceActive":false,)"
            R"("sourceDeviceId":"dev-1","sourceRotation":90,"sourceSettings":{},)"
            R"("systemCamera":{"available":true,"bundled":true,"macosMajorVersion":14,)"
            R"("message":"Tessarix Camera is available to camera applications.",)"
            R"("status":"ready","supported":true},"torchEnabled":false,"torchLevel":0.0,)"
            R"("zoomFactor":1.0})");
}

TEST(CameraCaptureRecords, LensAndStabilisationLeftOutWhenAbsent) {
  CameraCaptureSettings settings{
      "back", 1920, 1080, 30, false, 0, {CameraCaptureMode{"back", 1920, 1080, {30, 60}, {}, {}}},
      {},     {}};
  EXPECT_EQ(to_compact_json(settings),
            R"({"position":"back","width":1920,"height":1080,"fps":30,"screenSaver":false,)"
            R"("rotation":0,"modes":[{"position":"back","width":1920,"height":1080,)"
            R"("frameRates":[30,60]}]})");
  settings.lens_id = "wide";
  settings.modes[0].lens_label = "Wide";
  CameraStatus status;
  status.source_settings.emplace("dev-1", settings);
  const std::string value = to_compact_text(to_json_value(status));
  EXPECT_NE(value.find(R"("sourceSettings":{"dev-1":{"fps":30,"height":1080,"lensId":"wide",)"
                       R"("modes":[{"frameRates":[30,60],"height":1080,"lensLabel":"Wide",)"
                       R"("position":"back","width":1920}],"position":"back","rotation":0,)"
                       R"("screenSaver":false,"width":1920}})"),
            std::string::npos)
      << value;
}

TEST(CameraCaptureRecords, ReadBackFromAMessageValue) {
  auto settings = read_json_value<CameraCaptureSettings>(status_value(
      R"({"position":"front","width":1280,"height":720,"fps":30,"modes":[)"
      R"({"position":"front","width":1280,"height":720,"frameRates":[24,30],"lensId":"l"}]})"));
  ASSERT_TRUE(settings) << settings.error().to_string();
  EXPECT_FALSE(settings->screen_saver);
  EXPECT_EQ(settings->rotation, 0u);
  EXPECT_FALSE(settings->lens_id);
  ASSERT_EQ(settings->modes.size(), 1u);
  EXPECT_EQ(settings->modes[0].lens_id, "l");
  EXPECT_EQ(settings->modes[0].frame_rates, (std::vector<std::uint32_t>{24, 30}));

  const auto error_of = [](std::string_view text) {
    return read_json_value<CameraCaptureSettings>(status_value(text)).error().to_string();
  };
  EXPECT_EQ(error_of(R"({"position":"front","fps":30})"), "missing field `width`");
  EXPECT_EQ(error_of(R"({"position":"front","width":2,"height":2,"fps":1})"),
            "missing field `modes`");
  const std::string head = R"({"position":"front","width":2,"height":2,"fps":1,"modes":[)";
  EXPECT_EQ(error_of(head + R"({"position":"front","width":2,"height":2}]})"),
            "missing field `frameRates`");
  EXPECT_EQ(error_of(head + R"({"position":"f","width":2,"height":2,"frameRates":[-1]}]})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of(head + R"({"position":"f","width":2,"height":2,"frameRates":[29.97]}]})"),
            "invalid type: floating point `29.97`, expected u32");
}

TEST(SecondScreenStatusRecord, ValueFormWithNullDisplayAndNegativeOrigin) {
  SecondScreenStatus s;
  s.is_active = true;
  s.origin_x = -1920;
  s.origin_y = -5;
  s.width = 1600;
  s.height = 2000;
  s.logical_width = 800;
  s.logical_height = 1000;
  s.scale_factor = 2;
  s.framerate = 60;
  s.orientation = "portrait";
  s.display_mode = "extended";
  s.can_extend = true;
  s.frames_captured = 5;
  s.touch_events_processed = 3;
  EXPECT_EQ(to_compact_text(to_json_value(s)),
            R"({"canExtend":true,"deviceModel":null,"displayId":null,"displayMode":"extended",)"
            R"("framerate":60,"framesCaptured":5,"height":2000,"isActive":true,)"
            R"("isMouseDown":false,"lastPressure":0.0,"logicalHeight":1000,"logicalWidth":800,)"
            R"("orientation":"portrait","originX":-1920,"originY":-5,"scaleFactor":2.0,)"
            R"("scrollEventsProcessed":0,"touchEventsProcessed":3,"width":1600})");
}

TEST(FastLaneOfferRecord, SecretsInBase64AndFixedValues) {
  std::array<std::uint8_t, 16> id{};
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 4> nonce{0xFB, 0xFF, 0x00, 0x01};
  std::iota(id.begin(), id.end(), std::uint8_t{0});
  key.fill(0xFF);
  const FastLaneOffer offer = fast_lane_offer_for(id, key, nonce);
  EXPECT_EQ(offer.session_id, "AAECAwQFBgcICQoLDA0ODw==");
  EXPECT_EQ(offer.key, "//////////////////////////////////////////8=");
  EXPECT_EQ(offer.nonce_prefix, "+/8AAQ==");
  EXPECT_EQ(to_compact_text(to_json_value(offer)),
            R"({"expiresInSeconds":1800,"key":"//////////////////////////////////////////8=",)"
            R"("noncePrefix":"+/8AAQ==","port":4181,)"
            R"("protocol":"QMT3-AES256-GCM+QMT4-AES256-CBC-HMAC-SHA256",)"
            R"("sessionId":"AAECAwQFBgcICQoLDA0ODw=="})");
  EXPECT_EQ(kFastLaneProtocol.size(), 43u);
}

TEST(FastLaneOfferRecord, Base64Vectors) {
  const auto encode = [](std::string_view text) {
    return standard_base64(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
}

TEST(StatusRecords, TextFormsOfTheSmallerRecords) {
  ServerEndpoint endpoint;
  endpoint.desktop_name = "Desk";
  endpoint.auth_token = "t";
  EXPECT_EQ(to_compact_json(endpoint),
            R"({"baseUrl":"http://127.0.0.1:4177","wsUrl":"ws://127.0.0.1:4177/ws",)"
            R"("desktopName":"Desk","authToken":"t","lanAddresses":[]})");
  EXPECT_EQ(to_compact_json(ComputerCaptureStatus{true, std::nullopt, true, false, {}, {}}),
            R"({"enabled":true,"activeComputerId":null,"inputReady":true,"starting":false,)"
            R"("backend":null,"error":null})");
  EXPECT_EQ(to_compact_json(CameraAudioStatus{true, 7, true, false, true, false, 3, 0, "gone"}),
            R"({"available":true,"sessionId":7,"microphone":true,"speaker":false,)"
            R"("microphoneReady":true,"speakerReady":false,"microphonePackets":3,)"
            R"("speakerPackets":0,"lastError":"gone"})");
  EXPECT_EQ(to_compact_json(UsbConnectionStatus{false, 0, 0, {}, 1, "cable"}),
            R"({"iosBackendAvailable":false,"iosDevices":0,"iosActiveConnections":0,)"
            R"("iosLastError":null,"androidActiveConnections":1,"androidLastError":"cable"})");
  EXPECT_EQ(to_compact_json(AutostartStatus{true, false, true}),
            R"({"supported":true,"enabled":false,"requiresInstallation":true})");
  EXPECT_EQ(to_compact_json(AccessibilityStatus{false, true, false, "native"}),
            R"({"supported":false,"granted":true,"requiresInstallation":false,)"
            R"("inputBackend":"native"})");
}

TEST(StatusRecords, StartupPreflightListsItsRowsInOrder) {
  StartupPreflightStatus status{false, "windows", true, true, {}};
  for (const auto& row : kSetupCheckRows) {
    status.checks.push_back(SetupCheck{std::string(row.id), std::string(row.label), "d",
                                       std::string(kSetupStateReady), row.id == "installation"});
  }
  const std::string text = to_compact_json(status);
  EXPECT_TRUE(text.starts_with(
      R"({"developmentMode":false,"platform":"windows","servicesStarted":true,"canStart":true,)"
      R"("checks":[{"id":"installation","label":"Application package","detail":"d",)"
      R"("state":"ready","required":true},{"id":"input",)"))
      << text;
  EXPECT_TRUE(
      text.ends_with(R"({"id":"connections","label":"Local and USB connections","detail":"d",)"
                     R"("state":"ready","required":false}]})"))
      << text;
}

}  // namespace
}  // namespace tessarix::records
