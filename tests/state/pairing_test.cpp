// Pairing: time-stamp texts at their edges, the session's life on an injected clock, the endpoint
// ranking, the URLs of PairingInfo, the table of confirmation outcomes with its order of checks,
// lock-out and replay, and cable pairing.
#include "state/pairing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "records/json_writer.h"
#include "records/record.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/registry.h"
#include "state_fixture.h"
#include "transport_security/transport_identity.h"

namespace tessarix::state {
namespace {

using platform::InterfaceAddress;
using platform::Ipv4Address;
using records::ConfirmPairingRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(std::chrono::year_month_day date,
                                         std::chrono::milliseconds time_of_day) {
  return std::chrono::sys_days{date} + time_of_day;
}

runtime::ManualClock clock_at(std::chrono::system_clock::time_point system) {
  return runtime::ManualClock(std::chrono::steady_clock::time_point(24h), system);
}

// ---- time-stamp texts ---------------------------------------------------------------------------

TEST(TimestampText, WritesTheUtcInstantPlusTheSecondsGivenAndFallsBackToTheEpochOutOfRange) {
  using std::chrono::January;
  using std::chrono::year;
  const auto moment = at(year{2026} / January / 2, 3h + 4min + 5s + 6ms);
  EXPECT_EQ(timestamp_text(clock_at(moment)), "2026-01-02T03:04:05.006Z");
  EXPECT_EQ(timestamp_text(clock_at(moment), 300), "2026-01-02T03:09:05.006Z");
  // Below a millisecond is cut, not rounded.
  EXPECT_EQ(timestamp_text(clock_at(moment + 999us)), "2026-01-02T03:04:05.006Z");
  // A clock before 1970 counts as 1970.
  const auto before_epoch = std::chrono::system_clock::time_point{} - 90s;
  EXPECT_EQ(timestamp_text(clock_at(before_epoch)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(timestamp_text(clock_at(before_epoch), 1), "1970-01-01T00:00:01.000Z");

  // From 2024-01-01 the last second that can be written, then one past it.
  runtime::ManualClock clock;
  constexpr std::uint64_t kToLastSecond = 251'698'233'599;
  EXPECT_EQ(timestamp_text(clock, kToLastSecond), "9999-12-31T23:59:59.000Z");
  EXPECT_EQ(timestamp_text(clock, kToLastSecond + 1), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(timestamp_text(clock, std::numeric_limits<std::uint64_t>::max()),
            "1970-01-01T00:00:00.000Z");
}

TEST(TimestampText, ReadsBackAsRfc3339AndDamagedTextsDoNot) {
  EXPECT_EQ(parse_rfc3339_millis("1970-01-01T00:00:01.250Z"), 1250);
  EXPECT_EQ(parse_rfc3339_millis("1970-01-01T01:00:00+01:00"), 0);
  EXPECT_EQ(parse_rfc3339_millis("2024-01-01T00:00:00.000Z"), 1'704'067'200'000);
  for (const char* damaged :
       {"", "garbage", "2024-01-01T00:00:00.000", "2024-02-30T00:00:00Z", "2024-01-01T24:00:00Z",
        "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zjunk"}) {
    EXPECT_FALSE(parse_rfc3339_millis(damaged)) << damaged;
  }
}

// ---- names and endpoints
// --------------------------------------------------------------------------

class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentGuard() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void set(const char* value) {
    if (value == nullptr) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, value, 1);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(DesktopName, ComesFromTheEnvironmentWithoutTrailingDotLocal) {
  EnvironmentGuard computer("COMPUTERNAME");
  EnvironmentGuard host("HOSTNAME");
  struct Case {
    const char* computer;
    const char* host;
    const char* name;
  } cases[] = {
      {nullptr, nullptr, "Tessarix Desktop"},
      {nullptr, "studio.local.local", "studio"},
      {"OFFICE-PC", "studio", "OFFICE-PC"},
      {"my.local.box", nullptr, "my.local.box"},
  };
  for (const Case& c : cases) {
    computer.set(c.computer);
    host.set(c.host);
    EXPECT_EQ(desktop_display_name(), c.name);
  }
}

TEST(Endpoints, VirtualInterfacesAreNamedByTheirLoweredName) {
  for (const char* name :
       {"vEthernet (WSL)", "Hyper-V Switch", "docker0", "VMware Network", "VirtualBox Host-Only",
        "tailscale0", "ZeroTier One", "utun3", "Teredo Tunneling", "NordVPN", "fortune", "wsl"}) {
    EXPECT_TRUE(interface_name_is_virtual(name)) << name;
  }
  for (const char* name : {"Ethernet", "Wi-Fi", "eth0", "wlp2s0", "en0", "lo"}) {
    EXPECT_FALSE(interface_name_is_virtual(name)) << name;
  }
}

std::vector<std::string> ranked(std::vector<InterfaceAddress> addresses) {
  std::vector<std::string> out;
  for (const auto& endpoint : collect_connection_endpoints(addresses, "fp")) {
    out.push_back(endpoint.interface_name + " " + endpoint.address);
  }
  return out;
}

TEST(Endpoints, AreRankedByInterfaceClassAddressClassNameAndAddress) {
  const auto ip = Ipv4Address::of;
  // The three classes of interface, whatever order the system lists them in.
  EXPECT_THAT(ranked({{"vEthernet (WSL)", ip(172, 20, 0, 1)},
                      {"Wi-Fi", ip(10, 0, 0, 5)},
                      {"Ethernet", ip(192, 168, 1, 20)},
                      {"Ethernet 2", ip(192, 168, 1, 20)},
                      {"Loopback", ip(127, 0, 0, 1)},
                      {"Ethernet 3", ip(169, 254, 3, 4)},
                      {"Unbound", ip(0, 0, 0, 0)}}),
              ElementsAre("Ethernet 192.168.1.20", "Wi-Fi 10.0.0.5", "vEthernet (WSL) 172.20.0.1"));
  // Within a class: 192.168/16, then 10/8, then 172.16/12, then the rest; 172.32 is no private.
  EXPECT_THAT(ranked({{"eth0", ip(8, 8, 4, 4)},
                      {"eth0", ip(172, 32, 0, 1)},
                      {"eth0", ip(172, 16, 0, 1)},
                      {"eth0", ip(10, 1, 1, 1)},
                      {"eth0", ip(192, 168, 0, 2)}}),
              ElementsAre("eth0 192.168.0.2", "eth0 10.1.1.1", "eth0 172.16.0.1", "eth0 8.8.4.4",
                          "eth0 172.32.0.1"));
  // Then the lowered name by bytes, then the address as a number.
  EXPECT_THAT(ranked({{"wlan1", ip(192, 168, 5, 9)},
                      {"WLAN0", ip(192, 168, 5, 10)},
                      {"wlan0", ip(192, 168, 5, 2)},
                      {"enp3s0", ip(192, 168, 9, 9)}}),
              ElementsAre("wlan0 192.168.5.2", "WLAN0 192.168.5.10", "wlan1 192.168.5.9",
                          "enp3s0 192.168.9.9"));
}

TEST(Endpoints, NameTheFixedPortsAndAreWrittenAsValues) {
  const auto endpoint =
      endpoint_for_address("Ethernet", Ipv4Address::of(192, 168, 1, 20), "abc123");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(records::to_compact_text(records::endpoints_to_value({*endpoint})),
            "[{\"address\":\"192.168.1.20\",\"certificateSha256\":\"abc123\","
            "\"httpUrl\":\"http://192.168.1.20:4177\",\"interface\":\"Ethernet\","
            "\"secureTrackpadUdp\":\"192.168.1.20:4181\","
            "\"secureUrl\":\"https://192.168.1.20:4180\","
            "\"secureWsUrl\":\"wss://192.168.1.20:4180/ws\","
            "\"trackpadUdp\":\"192.168.1.20:4178\",\"wsUrl\":\"ws://192.168.1.20:4177/ws\"}]");
}

TEST(Endpoints, OnlyPrivateAddressesOfRealInterfacesAreOfferedForPairing) {
  const auto ip = Ipv4Address::of;
  const auto endpoints =
      collect_connection_endpoints(std::vector<InterfaceAddress>{{"Ethernet", ip(192, 168, 1, 20)},
                                                                 {"eth1", ip(203, 0, 113, 7)},
                                                                 {"Wi-Fi", ip(10, 0, 0, 5)},
                                                                 {"tailscale0", ip(172, 20, 0, 1)},
                                                                 {"eth2", ip(172, 31, 255, 1)}},
                                   "");
  EXPECT_THAT(pairing_connection_addresses(endpoints),
              ElementsAre("192.168.1.20", "10.0.0.5", "172.31.255.1"));
}

struct HostCase {
  std::optional<std::string> header;
  std::string pair_url;
  std::string secure_url;
};

TEST(PairingInfoUrls, FollowTheHostHeaderOrTheAdvertisedHost) {
  const std::vector<HostCase> cases = {
      {"192.168.1.20:8080", "http://192.168.1.20:8080/pair", "https://192.168.1.20:8083"},
      {"192.168.1.20", "http://192.168.1.20:4177/pair", "https://192.168.1.20:4180"},
      {"192.168.1.20:4177", "http://192.168.1.20:4177/pair", "https://192.168.1.20:4180"},
      {"[fe80::1]", "http://[fe80::1]:4177/pair", "https://[fe80::1]:4180"},
      {"[fe80::1]:8080", "http://[fe80::1]:8080/pair", "https://[fe80::1]:8083"},
      {"192.168.1.20:65534", "http://192.168.1.20:65534/pair", "https://192.168.1.20:65535"},
      {"  desk.lan \t", "http://desk.lan:4177/pair", "https://desk.lan:4180"},
      {"desk.lan:99999", "http://desk.lan:99999:4177/pair", "https://desk.lan:4180"},
      {std::nullopt, "http://10.0.0.5:4177/pair", "https://10.0.0.5:4180"},
      {"   ", "http://10.0.0.5:4177/pair", "https://10.0.0.5:4180"},
      {"bad\x01host", "http://10.0.0.5:4177/pair", "https://10.0.0.5:4180"},
      {"caf\xC3\xA9.lan", "http://10.0.0.5:4177/pair", "https://10.0.0.5:4180"},
  };
  PairingSession session{"id", "123456", "desk-id", "Desk", "unused", "expiry", {}};
  for (const HostCase& c : cases) {
    const auto info = pairing_info(session, c.header, "10.0.0.5", "fp", {});
    EXPECT_EQ(info.pair_url, c.pair_url) << c.header.value_or("(none)");
    EXPECT_EQ(info.secure_url, c.secure_url) << c.header.value_or("(none)");
    std::string secure_ws = c.secure_url;
    secure_ws.replace(0, 5, "wss");
    EXPECT_EQ(info.secure_ws_url, secure_ws + "/ws");
  }
}

TEST(PairingInfoUrls, TheRecordCarriesTheSessionButNeverThePin) {
  PairingSession session{"sid", "654321", "desk-id", "Desk", "unused", "2024-01-01T00:05:00.000Z",
                         {}};
  const auto endpoints = collect_connection_endpoints(
      std::vector<InterfaceAddress>{{"Ethernet", Ipv4Address::of(192, 168, 1, 20)}}, "fp");
  const std::string text =
      records::to_compact_json(pairing_info(session, "192.168.1.20", "x", "fp", endpoints));
  EXPECT_EQ(text,
            "{\"id\":\"sid\",\"desktopId\":\"desk-id\",\"desktopName\":\"Desk\","
            "\"pairUrl\":\"http://192.168.1.20:4177/pair\","
            "\"expiresAt\":\"2024-01-01T00:05:00.000Z\","
            "\"secureUrl\":\"https://192.168.1.20:4180\","
            "\"secureWsUrl\":\"wss://192.168.1.20:4180/ws\",\"certificateSha256\":\"fp\","
            "\"transportProtocolVersion\":3,\"computerControlVersion\":1,"
            "\"connectionAddresses\":[\"192.168.1.20\"]}");
  EXPECT_THAT(text, ::testing::Not(HasSubstr("654321")));
}

// ---- the session and the confirmation
// -------------------------------------------------------------

const auto kClient = boost::asio::ip::make_address("192.168.1.50");
const auto kOtherClient = boost::asio::ip::make_address("192.168.1.51");

class PairingTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    StateFixture::SetUp();
    interfaces_->set_addresses({{"Ethernet", Ipv4Address::of(192, 168, 1, 20)}});
  }

  PairingReply confirm(ConfirmPairingRequest request,
                       const boost::asio::ip::address& client = kClient) {
    return confirm_pairing(state(), client, request);
  }
  ConfirmPairingRequest right(const PairingSession& session) {
    return ConfirmPairingRequest{session.pin, session.id, std::nullopt, std::nullopt, std::nullopt};
  }
  static ConfirmPairingRequest wrong_pin(const PairingSession& session) {
    return ConfirmPairingRequest{session.pin == "100000" ? "100001" : "100000", std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt};
  }
  static std::string text(const PairingReply& reply) {
    return records::to_compact_text(reply.body);
  }
  std::optional<PairingAttempts> attempts(const boost::asio::ip::address& client = kClient) {
    auto data = state().state->lock();
    const auto found = data->pairing_attempts.find(client_address_key(client));
    if (found == data->pairing_attempts.end()) return std::nullopt;
    return found->second;
  }
  std::size_t registry_size() { return state().state->lock()->registry.size(); }
};

TEST_F(PairingTest, OpeningMakesASixDigitPinAndTheAdvertisedUrlAndExpiresAfterFiveMinutes) {
  const PairingSession session = start_pairing(state());
  ASSERT_EQ(session.pin.size(), 6u);
  EXPECT_GE(std::stoi(session.pin), 100000);
  EXPECT_EQ(session.id.size(), 36u);
  EXPECT_EQ(session.pair_url, "http://192.168.1.20:4177/pair");
  EXPECT_EQ(session.expires_at, "2024-01-01T00:05:00.000Z");
  EXPECT_EQ(session.desktop_id, desktop_id());
  EXPECT_EQ(records::to_compact_json(session),
            "{\"id\":\"" + session.id + "\",\"pin\":\"" + session.pin + "\",\"desktopId\":\"" +
                session.desktop_id + "\",\"desktopName\":\"" + session.desktop_name +
                "\",\"pairUrl\":\"http://192.168.1.20:4177/pair\","
                "\"expiresAt\":\"2024-01-01T00:05:00.000Z\"}");

  clock_->advance(299'900ms);
  EXPECT_EQ(pairing_status(state()), session);
  clock_->advance(100ms);
  EXPECT_EQ(pairing_status(state()), std::nullopt);
  EXPECT_FALSE(state().state->lock()->pairing_session);
  EXPECT_EQ(records::to_compact_json(pairing_status(state())), "null");
}

TEST_F(PairingTest, ADamagedExpiryCountsAsExpiredAtTheFirstRead) {
  start_pairing(state());
  state().state->lock()->pairing_session->expires_at = "not a time";
  EXPECT_EQ(pairing_status(state()), std::nullopt);
  EXPECT_FALSE(state().state->lock()->pairing_session);
}

TEST_F(PairingTest, TheWallClockAgainstExpiresAtDecidesTheEnd) {
  struct Case {
    const char* name;
    std::chrono::milliseconds steady_step;
    std::chrono::milliseconds system_step;
    bool open;
  };
  const std::vector<Case> cases = {
      {"the wall clock reaches expiresAt, the steady clock stands", 0ms, 300'000ms, false},
      {"a millisecond before, however long the steady clock ran", 3'600'000ms, 299'999ms, true},
      {"the wall clock set back an hour", 400'000ms, -3'600'000ms, true},
  };
  for (const Case& c : cases) {
    const PairingSession session = start_pairing(state());
    clock_->set_steady(clock_->steady_now() + c.steady_step);
    clock_->set_system(clock_->system_now() + c.system_step);
    EXPECT_EQ(pairing_status(state()).has_value(), c.open) << c.name;
    EXPECT_EQ(state().state->lock()->pairing_session == session, c.open) << c.name;
  }
}

TEST_F(PairingTest, TheAdvertisedHostFallsBackToThePrimaryAddressThenToLoopback) {
  EXPECT_EQ(endpoint_host_text(state()), "192.168.1.20");
  interfaces_->fail_listing_with("no interfaces");
  interfaces_->set_primary_address(Ipv4Address::of(10, 9, 8, 7));
  EXPECT_EQ(endpoint_host_text(state()), "10.9.8.7");
  EXPECT_TRUE(connection_endpoints(state()).empty());
  interfaces_->set_primary_address(std::nullopt);
  EXPECT_EQ(endpoint_host_text(state()), "127.0.0.1");
}

TEST_F(PairingTest, EndpointsCarryTheTransportIdentitysFingerprint) {
  const auto endpoints = connection_endpoints(state());
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].certificate_sha256, state().transport_identity->fingerprint());
  EXPECT_EQ(pairing_security_code(state()), state().transport_identity->fingerprint());
  EXPECT_EQ(pairing_security_code(state()).size(), 64u);
}

TEST_F(PairingTest, ASuccessIssuesTheDeviceBroadcastsPatchThenSuccessAndKeepsTheSessionOpen) {
  const PairingSession session = start_pairing(state());
  events();
  clock_->advance(1234ms);

  const PairingReply reply = confirm(right(session));

  ASSERT_EQ(reply.status, 200);
  const std::string token = *reply.body.get("token")->as_text();
  EXPECT_EQ(token.size(), 64u);
  const records::JsonValue& device = *reply.body.get("device");
  EXPECT_EQ(*device.get("name")->as_text(), "Mobile Device");
  EXPECT_EQ(*device.get("platform")->as_text(), "ios");
  EXPECT_EQ(*device.get("isConnected")->as_bool(), false);
  EXPECT_EQ(device.get("connectionType"), nullptr);
  EXPECT_EQ(*device.get("pairedAt")->as_text(), "2024-01-01T00:00:01.234Z");
  EXPECT_EQ(*device.get("lastSeenAt")->as_text(), "2024-01-01T00:00:01.234Z");
  EXPECT_EQ(text(reply),
            "{\"device\":" + records::to_compact_text(device) + ",\"token\":\"" + token + "\"}");

  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[0], StartsWith("{\"state\":{\"devices\":["));
  EXPECT_EQ(testing::patched_devices(sent[0]).as_array()->size(), 2u);
  EXPECT_EQ(sent[1], "{\"desktopOnly\":true,\"device\":" + records::to_compact_text(device) +
                         ",\"type\":\"pairing.success\"}");
  EXPECT_THAT(sent[1], ::testing::Not(HasSubstr(token)));

  EXPECT_THAT(paired_devices_file(), HasSubstr(*device.get("id")->as_text()));
  EXPECT_EQ(pairing_status(state()), session);
  EXPECT_EQ(confirm(right(session)).status, 200);  // the same PIN pairs a further device
  EXPECT_EQ(registry_size(), 3u);
}

// One row per outcome, in the order the checks run: each row also breaks every later check, so
// the status shows which check came first.
struct ConfirmCase {
  const char* name;
  bool session_open;
  bool locked_out;
  std::size_t computers;
  std::optional<std::string> request_id;
  bool right_session_id;
  bool right_pin;
  std::optional<std::string> platform;
  std::uint16_t status;
  std::string body;
  bool counts_failure;
};

class ConfirmOutcomeTest : public PairingTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmOutcomeTest, AnswersTheFirstCheckThatFails) {
  const ConfirmCase& c = GetParam();
  PairingSession session = start_pairing(state());
  for (std::size_t k = 0; k < c.computers; ++k) {
    add_device("computer-token-" + std::to_string(k), phone("pc-" + std::to_string(k), "computer"));
  }
  if (c.locked_out) {
    for (int k = 0; k < 5; ++k) ASSERT_EQ(confirm(wrong_pin(session)).status, 401);
  }
  if (!c.session_open) cancel_pairing(state());
  const auto failures_before = attempts() ? attempts()->failures : 0;

  ConfirmPairingRequest request{c.right_pin ? session.pin : wrong_pin(session).pin,
                                c.right_session_id ? session.id : std::string(36, 'f'),
                                c.request_id, std::nullopt, c.platform};
  const PairingReply reply = confirm(request);

  EXPECT_EQ(reply.status, c.status);
  if (!c.body.empty()) {
    EXPECT_EQ(text(reply), c.body);
  }
  const auto failures_after = attempts() ? attempts()->failures : 0;
  EXPECT_EQ(failures_after, failures_before + (c.counts_failure ? 1 : 0));
}

const std::string kGoodId = "request-0123456789";

INSTANTIATE_TEST_SUITE_P(
    Table, ConfirmOutcomeTest,
    ::testing::Values(ConfirmCase{"IdOf15", false, true, 5, std::string(15, 'a'), false, false,
                                  "computer", 400, R"({"error":"invalid_request_id"})", false},
                      ConfirmCase{"IdOf65", false, true, 5, std::string(65, 'a'), false, false,
                                  "computer", 400, R"({"error":"invalid_request_id"})", false},
                      ConfirmCase{"IdWithUnderscore", false, true, 5, "request_0123456789", false,
                                  false, "computer", 400, R"({"error":"invalid_request_id"})",
                                  false},
                      ConfirmCase{"LockedOut", false, true, 5, kGoodId, false, false, "computer",
                                  429, R"({"error":"too_many_attempts","retryAfterSeconds":301})",
                                  false},
                      ConfirmCase{"SessionClosed", false, false, 5, kGoodId, false, false,
                                  "computer", 423, R"({"error":"pairing_closed"})", false},
                      ConfirmCase{"WrongSessionId", true, false, 5, kGoodId, false, true,
                                  "computer", 401, R"({"error":"invalid_or_expired_pin"})", true},
                      ConfirmCase{"WrongPin", true, false, 5, kGoodId, true, false, "computer", 401,
                                  R"({"error":"invalid_or_expired_pin"})", true},
                      ConfirmCase{"ReservedPlatform", true, false, 5, kGoodId, true, true,
                                  "desktop", 400, R"({"error":"reserved_platform"})", false},
                      ConfirmCase{"SixthComputer", true, false, 5, kGoodId, true, true, "computer",
                                  409, R"({"error":"computer_limit_reached"})", false},
                      ConfirmCase{"FifthComputer", true, false, 4, kGoodId, true, true, "computer",
                                  200, "", false},
                      ConfirmCase{"CapitalisedComputer", true, false, 5, kGoodId, true, true,
                                  "Computer", 200, "", false},
                      ConfirmCase{"NoRequestId", true, false, 0, std::nullopt, true, true,
                                  std::nullopt, 200, "", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PairingTest, TheFifthFailureLocksOutUntilItsTimeHasRunThenCountingStartsAgain) {
  PairingSession session = start_pairing(state());
  for (int k = 0; k < 5; ++k) EXPECT_EQ(confirm(wrong_pin(session)).status, 401) << k;
  EXPECT_EQ(attempts()->failures, 5);

  PairingReply reply = confirm(right(session));
  EXPECT_EQ(reply.status, 429);
  EXPECT_EQ(text(reply), R"({"error":"too_many_attempts","retryAfterSeconds":301})");
  clock_->advance(600ms);  // 299.4 s left
  EXPECT_EQ(text(confirm(right(session))),
            R"({"error":"too_many_attempts","retryAfterSeconds":300})");
  clock_->advance(299s);  // 0.4 s left
  EXPECT_EQ(text(confirm(right(session))),
            R"({"error":"too_many_attempts","retryAfterSeconds":1})");
  // Another address is judged on its own.
  EXPECT_EQ(confirm(right(session), kOtherClient).status, 200);

  clock_->advance(400ms);  // the lock-out is over, and so is the session
  session = start_pairing(state());
  EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  EXPECT_EQ(attempts()->failures, 1);
  EXPECT_FALSE(attempts()->locked_until);
}

TEST_F(PairingTest, AFailureAfterTheWindowStartsANewCount) {
  PairingSession session = start_pairing(state());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  clock_->advance(301s);
  session = start_pairing(state());
  EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  EXPECT_EQ(attempts()->failures, 1);
  EXPECT_EQ(confirm(right(session)).status, 200);
}

TEST_F(PairingTest, ExactlyThreeHundredSecondsIsStillInsideTheWindow) {
  PairingSession session = start_pairing(state());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  clock_->advance(300s);
  session = start_pairing(state());
  EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  EXPECT_EQ(confirm(right(session)).status, 429);
}

TEST_F(PairingTest, ASuccessClearsTheAddressesCount) {
  const PairingSession session = start_pairing(state());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  EXPECT_EQ(confirm(right(session)).status, 200);
  EXPECT_FALSE(attempts());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(confirm(wrong_pin(session)).status, 401);
  EXPECT_EQ(confirm(right(session)).status, 200);
}

TEST_F(PairingTest, AnOlderSessionsIdFailsAndCountsWhileThePinAloneSucceeds) {
  const PairingSession old_session = start_pairing(state());
  const PairingSession session = start_pairing(state());
  EXPECT_EQ(confirm(ConfirmPairingRequest{session.pin, old_session.id, {}, {}, {}}).status, 401);
  EXPECT_EQ(attempts()->failures, 1);
  EXPECT_EQ(confirm(ConfirmPairingRequest{old_session.pin, {}, {}, {}, {}}).status,
            old_session.pin == session.pin ? 200 : 401);
  EXPECT_EQ(confirm(ConfirmPairingRequest{session.pin, {}, {}, {}, {}}).status, 200);
}

TEST_F(PairingTest, AReplayAnswersTheSameTokenAfterCancelAndWhileLockedOutAndPairsNothing) {
  const PairingSession session = start_pairing(state());
  ConfirmPairingRequest request = right(session);
  request.request_id = kGoodId;
  const PairingReply first = confirm(request);
  ASSERT_EQ(first.status, 200);
  events();
  const std::size_t paired = registry_size();

  EXPECT_EQ(text(confirm(request)), text(first));
  cancel_pairing(state());
  EXPECT_EQ(text(confirm(request)), text(first));
  const PairingSession next = start_pairing(state());
  for (int k = 0; k < 5; ++k) confirm(wrong_pin(next));
  EXPECT_EQ(text(confirm(request)), text(first));
  // A different name under the same identifier is still the same confirmation.
  ConfirmPairingRequest renamed = request;
  renamed.name = "Renamed";
  EXPECT_EQ(text(confirm(renamed)), text(first));

  EXPECT_EQ(registry_size(), paired);
  EXPECT_TRUE(events().empty());

  // After 600 seconds the entry is gone and the request is judged anew (the session is over).
  clock_->advance(600s);
  EXPECT_EQ(confirm(request).status, 423);
}

TEST_F(PairingTest, AReplayNeedsTheSameAddressTheSessionIdAndALiveToken) {
  const PairingSession session = start_pairing(state());
  ConfirmPairingRequest request = right(session);
  request.request_id = kGoodId;
  const PairingReply first = confirm(request);
  const std::string token = *first.body.get("token")->as_text();

  ConfirmPairingRequest without_session = request;
  without_session.session_id.reset();
  const PairingReply second = confirm(without_session);
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(*second.body.get("token")->as_text(), token);
  // That success replaced the cached entry (under the session's id), so the first body now
  // replays the second confirmation, not the first.
  const PairingReply third = confirm(request);
  EXPECT_EQ(text(third), text(second));

  const PairingReply from_elsewhere = confirm(request, kOtherClient);
  ASSERT_EQ(from_elsewhere.status, 200);
  EXPECT_NE(text(from_elsewhere), text(third));

  // A replay whose token was revoked meanwhile is judged anew.
  const std::string other_id = *from_elsewhere.body.get("device")->get("id")->as_text();
  ASSERT_TRUE(revoke_device(state(), other_id));
  cancel_pairing(state());
  EXPECT_EQ(confirm(request, kOtherClient).status, 423);
  EXPECT_EQ(registry_size(), 3u);
}

TEST_F(PairingTest, NamesAndPlatformsAreKeptAsSentUpToTheirCap) {
  const PairingSession session = start_pairing(state());
  const std::string long_name = std::string(119, 'a') + "\xC3\xA9" + "tail";  // é straddles 120
  ConfirmPairingRequest request{session.pin, {}, {}, long_name, "  android "};
  const PairingReply reply = confirm(request);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(*reply.body.get("device")->get("name")->as_text(), std::string(119, 'a'));
  EXPECT_EQ(*reply.body.get("device")->get("platform")->as_text(), "  android ");
  EXPECT_EQ(cut_at_utf8_boundary("abc", 3), "abc");
  EXPECT_EQ(cut_at_utf8_boundary("ab\xE2\x82\xAC", 4), "ab");
}

TEST_F(PairingTest, TheAttemptTableIsBoundedAndForgetsPassedWindows) {
  auto data = state().state->lock();
  const auto start = clock_->steady_now();
  for (std::size_t k = 0; k < kMaxAttemptRecords + 6; ++k) {
    record_pairing_failure(*data, "10.0." + std::to_string(k / 256) + "." + std::to_string(k % 256),
                           start + std::chrono::milliseconds(k));
  }
  EXPECT_EQ(data->pairing_attempts.size(), kMaxAttemptRecords);
  EXPECT_FALSE(data->pairing_attempts.contains("10.0.0.0"));
  EXPECT_FALSE(data->pairing_attempts.contains("10.0.0.5"));
  EXPECT_TRUE(data->pairing_attempts.contains("10.0.0.6"));

  // A locked-out address outlives its window until its lock-out ends.
  for (int k = 0; k < 4; ++k) record_pairing_failure(*data, "10.0.0.6", start + 10s);
  prune_pairing_attempts(*data, start + 305s);
  EXPECT_EQ(data->pairing_attempts.size(), 1u);
  EXPECT_TRUE(data->pairing_attempts.contains("10.0.0.6"));
  prune_pairing_attempts(*data, start + 310s);
  EXPECT_TRUE(data->pairing_attempts.empty());
}

// ---- the session's budget across addresses --------------------------------------------------

boost::asio::ip::address numbered_client(std::size_t k) {
  return boost::asio::ip::make_address("10.1." + std::to_string(k / 256) + "." +
                                       std::to_string(k % 256));
}

// Failures spread over addresses as a rotating attacker would: `per_address` wrong PINs from each
// address in turn, then one confirmation with the right PIN from an address not used yet.
struct BudgetCase {
  const char* name;
  std::size_t failures;
  std::size_t per_address;
  std::uint16_t last_failure_status;
  std::uint16_t right_pin_status;
};

class SessionBudgetTest : public PairingTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(SessionBudgetTest, FailuresFromEveryAddressCountTowardsOneBudget) {
  const BudgetCase& c = GetParam();
  const PairingSession session = start_pairing(state());
  std::size_t address = 0;
  std::uint16_t last = 0;
  ::testing::internal::CaptureStderr();
  for (std::size_t k = 0; k < c.failures; ++k) {
    if (k > 0 && k % c.per_address == 0) ++address;
    last = confirm(wrong_pin(session), numbered_client(address)).status;
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last, c.last_failure_status);
  EXPECT_EQ(confirm(right(session), numbered_client(address + 1)).status, c.right_pin_status);
  const bool closed = c.failures >= kSessionFailureBudget;
  EXPECT_EQ(logged.find("[quillmarsh] pairing session closed after 20 failed confirmations") !=
                std::string::npos,
            closed)
      << logged;
  EXPECT_EQ(pairing_status(state()).has_value(), !closed);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionBudgetTest,
                         ::testing::Values(BudgetCase{"OneEachFromNineteen", 19, 1, 401, 200},
                                           BudgetCase{"OneEachFromTwenty", 20, 1, 401, 423},
                                           BudgetCase{"FourEachFromFiveAddresses", 20, 4, 401, 423},
                                           BudgetCase{"FiveEachLocksFourAddresses", 20, 5, 401,
                                                      423},
                                           BudgetCase{"FourEachShortOfTheBudget", 16, 4, 401, 200}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PairingTest, AClosedSessionAnswersClosedUntilTheDesktopOpensANewOneWithAFreshBudget) {
  const PairingSession session = start_pairing(state());
  ConfirmPairingRequest request = right(session);
  request.request_id = kGoodId;
  const PairingReply first = confirm(request);
  ASSERT_EQ(first.status, 200);
  ::testing::internal::CaptureStderr();
  for (std::size_t k = 0; k < kSessionFailureBudget; ++k) {
    EXPECT_EQ(confirm(wrong_pin(session), numbered_client(k)).status, 401) << k;
  }
  ::testing::internal::GetCapturedStderr();
  events();
  EXPECT_EQ(text(confirm(right(session), kOtherClient)), R"({"error":"pairing_closed"})");
  // A finished confirmation still replays, as after a cancel; nothing else is counted.
  EXPECT_EQ(text(confirm(request)), text(first));
  EXPECT_FALSE(attempts(kOtherClient));
  EXPECT_TRUE(events().empty());

  const PairingSession next = start_pairing(state());
  for (std::size_t k = 0; k + 1 < kSessionFailureBudget; ++k) {
    EXPECT_EQ(confirm(wrong_pin(next), numbered_client(100 + k)).status, 401) << k;
  }
  EXPECT_EQ(confirm(right(next), kOtherClient).status, 200);
}

TEST_F(PairingTest, ARunningLockOutIsNeverEvictedAndAFullTableStillSpendsTheBudget) {
  const PairingSession session = start_pairing(state());
  const auto start = clock_->steady_now();
  {
    auto data = state().state->lock();
    // Every record but the first is a running lock-out; the first is the newest of all.
    for (std::size_t k = 1; k < kMaxAttemptRecords; ++k) {
      for (std::uint8_t n = 0; n < kFailuresBeforeLockout; ++n) {
        record_pairing_failure(*data, client_address_key(numbered_client(k)), start);
      }
    }
    record_pairing_failure(*data, client_address_key(numbered_client(0)), start + 1s);
    ASSERT_EQ(data->pairing_attempts.size(), kMaxAttemptRecords);
  }
  clock_->advance(2s);
  // A new address takes the place of the one record without a lock-out, newest as it is.
  EXPECT_EQ(confirm(wrong_pin(session), kClient).status, 401);
  EXPECT_FALSE(attempts(numbered_client(0)));
  EXPECT_EQ(attempts(kClient)->failures, 1);
  // Now every record is a lock-out or kClient's: the next new address gets no record, and its
  // failure still counts against the session.
  for (std::uint8_t n = 1; n < kFailuresBeforeLockout; ++n) confirm(wrong_pin(session), kClient);
  ASSERT_TRUE(attempts(kClient)->locked_until);
  EXPECT_EQ(confirm(wrong_pin(session), kOtherClient).status, 401);
  EXPECT_FALSE(attempts(kOtherClient));
  EXPECT_EQ(state().state->lock()->pairing_attempts.size(), kMaxAttemptRecords);
  for (std::size_t k = 1; k < kMaxAttemptRecords; ++k) {
    ASSERT_TRUE(attempts(numbered_client(k))) << k;
  }
  EXPECT_EQ(confirm(right(session), numbered_client(1)).status, 429);
  EXPECT_EQ(state().state->lock()->pairing_session->failed_confirmations, 6u);

  // Once the lock-outs have run out the table makes room again.
  clock_->advance(kLockoutDuration);
  const PairingSession next = start_pairing(state());
  EXPECT_EQ(confirm(wrong_pin(next), kOtherClient).status, 401);
  EXPECT_EQ(attempts(kOtherClient)->failures, 1);
}

TEST(ClientAddresses, AreEqualExactlyWhenVersionAndBytesAre) {
  const auto key = [](const char* text) {
    return client_address_key(boost::asio::ip::make_address(text));
  };
  EXPECT_EQ(key("192.168.1.50"), "192.168.1.50");
  EXPECT_EQ(key("fe80::1%1"), key("fe80::1"));
  EXPECT_NE(key("::ffff:192.168.1.50"), key("192.168.1.50"));
}

// ---- cable pairing ------------------------------------------------------------------------------

TEST(CableDeviceNames, AreTrimmedAndCutToEightyCharacters) {
  EXPECT_EQ(cable_device_name("  Pixel 8\t"), "Pixel 8");
  EXPECT_EQ(cable_device_name("   "), "USB Device");
  EXPECT_EQ(cable_device_name(""), "USB Device");
  EXPECT_EQ(cable_device_name("\xE3\x80\x80iPad\xC2\xA0"), "iPad");  // ideographic, no-break
  EXPECT_EQ(cable_device_name(std::string(100, 'x')), std::string(80, 'x'));
  std::string accents;
  for (int k = 0; k < 100; ++k) accents += "\xC3\xA9";
  EXPECT_EQ(cable_device_name(accents), accents.substr(0, 160));
}

TEST_F(PairingTest, ACableWithAKnownTokenIsOnlyMarkedSeen) {
  add_device("known-token", phone("phone-1"));
  events();
  clock_->advance(2s);
  const auto paired = pair_usb_device(state(), "known-token", "ignored", "ios");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->token, "known-token");
  EXPECT_FALSE(paired->message);
  auto data = state().state->lock();
  EXPECT_EQ(data->registry.at("known-token").last_seen_at, "2024-01-01T00:00:02.000Z");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(paired_devices_file(), "");
}

TEST_F(PairingTest, ACableWithoutAKnownTokenNeedsAnOpenSession) {
  EXPECT_FALSE(pair_usb_device(state(), std::nullopt, "Phone", "ios"));
  EXPECT_FALSE(pair_usb_device(state(), "", "Phone", "ios"));
  EXPECT_FALSE(pair_usb_device(state(), "unknown-token", "Phone", "ios"));
  EXPECT_EQ(registry_size(), 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(PairingTest, ACablePairsANewPhoneWithoutThePinAndAnswersTheUsbPairedMessage) {
  const PairingSession session = start_pairing(state());
  events();
  const auto paired = pair_usb_device(state(), std::nullopt, "  My Phone ", "iOS");
  ASSERT_TRUE(paired);
  ASSERT_TRUE(paired->message);
  const auto message = records::parse_json_value_text(*paired->message);
  ASSERT_TRUE(message);
  const records::JsonValue& device = *message->get("device");
  EXPECT_EQ(*device.get("name")->as_text(), "My Phone");
  EXPECT_EQ(*device.get("platform")->as_text(), "android");
  EXPECT_EQ(*paired->message, "{\"desktopId\":\"" + desktop_id() + "\",\"desktopName\":\"" +
                                  desktop_display_name() +
                                  "\",\"device\":" + records::to_compact_text(device) +
                                  ",\"token\":\"" + paired->token + "\",\"type\":\"usb.paired\"}");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[0], HasSubstr("\"type\":\"state.patch\""));
  EXPECT_THAT(sent[1], StartsWith("{\"desktopOnly\":true,\"device\":"));
  EXPECT_THAT(paired_devices_file(), HasSubstr(*device.get("id")->as_text()));
  EXPECT_EQ(pairing_status(state()), session);

  const auto ios = pair_usb_device(state(), std::nullopt, "iPhone", "ios");
  ASSERT_TRUE(ios);
  auto data = state().state->lock();
  EXPECT_EQ(data->registry.at(ios->token).platform, "ios");
}

}  // namespace
}  // namespace tessarix::state
