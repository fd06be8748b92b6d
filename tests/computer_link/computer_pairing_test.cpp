// Pairing with another computer over a scripted network that answers in the other computer's
// place and records what it was asked: the checks of what the user typed, every answer of the
// offer and of the confirmation, the address that is kept, the limit of links and what is stored.
// The real network (a real second companion) is the integration test's.
#include "computer_link/computer_pairing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "computer_link/pinned_tls_client.h"
#include "platform/standin/standin_data_protection.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "runtime/blocking_pool.h"
#include "test_files.h"

namespace tessarix::computer_link::computer_pairing_test {
namespace {

namespace asio = boost::asio;
using records::JsonObject;
using records::JsonValue;
using records::LinkedComputer;
using records::StoredComputerLink;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view kOwnId = "own-desktop-id-0123456789abcdef";
constexpr std::string_view kOtherId = "other-desktop-id-0123456789abcd";
const std::string kFingerprint = "3f9a0c11d2e4" + std::string(52, 'b');
constexpr std::string_view kCode = "3F9A-0C11-D2E4";
const std::string kToken = std::string(64, 'c');

HttpAnswer answer(unsigned status, std::string body) {
  return HttpAnswer{.status = status, .headers = {}, .body = std::move(body)};
}

// The other computer's offer; `change` edits it before it is written.
std::string offer_body(const std::function<void(JsonObject&)>& change = {}) {
  JsonObject offer{
      {"id", JsonValue(std::string("session-1"))},
      {"desktopId", JsonValue(std::string(kOtherId))},
      {"desktopName", JsonValue(std::string("Studio"))},
      {"certificateSha256", JsonValue(kFingerprint)},
      {"transportProtocolVersion", JsonValue(std::uint64_t{3})},
      {"computerControlVersion", JsonValue(std::uint64_t{1})},
      {"connectionAddresses", JsonValue(records::JsonArray{})},
      {"pin", JsonValue(std::string("ignored"))},
  };
  if (change) change(offer);
  return records::to_compact_text(JsonValue(offer));
}

std::string confirmation_body(std::string token = kToken, std::string platform = "computer") {
  return records::to_compact_text(JsonValue(JsonObject{
      {"token", JsonValue(std::move(token))},
      {"device", JsonValue(JsonObject{{"platform", JsonValue(std::move(platform))}})},
  }));
}

// Answers from a script and writes down every request.
struct ScriptedPeer {
  HttpResult offer = answer(200, offer_body());
  HttpResult confirmation = answer(200, confirmation_body());
  std::optional<state::Ipv4Address> fastest;

  std::vector<HttpRequest> plain_requests;
  std::vector<HttpRequest> pinned_requests;
  std::vector<std::string> pins;  // the pinned client's expected fingerprint at each request
  std::vector<state::LinkCandidates> probed;

  PairingNetwork network() {
    return PairingNetwork{
        .plain = [this](HttpRequest request) -> asio::awaitable<HttpResult> {
          plain_requests.push_back(std::move(request));
          co_return offer;
        },
        .pinned = [this](const PinnedHttpsClient& client,
                         HttpRequest request) -> asio::awaitable<HttpResult> {
          pins.push_back(client.config().verifier().expected());
          pinned_requests.push_back(std::move(request));
          co_return confirmation;
        },
        .fastest_address =
            [this](state::LinkCandidates candidates) {
              probed.push_back(candidates);
              return fastest;
            },
    };
  }
};

StoredComputerLink stored_link(std::string id) {
  return StoredComputerLink{id, "Desk " + id, "10.0.0.9", std::string(64, 'a'),
                            std::string(40, 't')};
}

class ComputerPairingTest : public ::testing::Test {
 protected:
  std::shared_ptr<ComputerLinkStore> store(std::vector<StoredComputerLink> links = {},
                                           std::optional<std::string> error = std::nullopt) {
    links_ = std::make_shared<ComputerLinkStore>(folder_.path() / "computer-links.json",
                                                 std::move(links), std::move(error), protection_);
    return links_;
  }

  std::expected<LinkedComputer, std::string> pair(std::string address = "192.168.1.20",
                                                  std::string pin = "123456",
                                                  std::string code = std::string(kCode)) {
    if (!links_) store();
    const ComputerPairing pairing{
        .links = links_,
        .desktop_id = std::string(kOwnId),
        .desktop_name = "Office \"PC\"",
        .blocking = &pool_,
        .network = peer_.network(),
    };
    asio::io_context io;
    std::optional<std::expected<LinkedComputer, std::string>> result;
    asio::co_spawn(io, pair_with_computer(pairing, address, pin, code),
                   [&](std::exception_ptr error, std::expected<LinkedComputer, std::string> got) {
                     if (error) std::rethrow_exception(error);
                     result = std::move(got);
                   });
    io.run();
    return std::move(result.value());
  }

  std::string error_of(std::string address = "192.168.1.20", std::string pin = "123456",
                       std::string code = std::string(kCode)) {
    auto result = pair(std::move(address), std::move(pin), std::move(code));
    if (result) return "paired";
    return result.error();
  }

  std::vector<StoredComputerLink> stored() const { return list_computer_links(*links_); }

  testing_support::TempFolder folder_;
  std::shared_ptr<platform::StandinDataProtection> protection_ =
      std::make_shared<platform::StandinDataProtection>();
  std::shared_ptr<ComputerLinkStore> links_;
  tessarix::runtime::BlockingPool pool_{1};
  ScriptedPeer peer_;
};

// ---- the helpers

TEST(SecurityCode, NormalisesAndMatchesTheFingerprintsBeginning) {
  struct Case {
    std::string_view typed;
    std::optional<std::string_view> code;
  };
  const Case cases[] = {
      {"3F9A0C11D2E4", "3f9a0c11d2e4"},   {"  3f9a-0c11-d2e4\t", "3f9a0c11d2e4"},
      {"3F9A 0C11 D2E4", "3f9a0c11d2e4"}, {"3F9A0C11D2E", std::nullopt},  // eleven digits
      {"3F9A0C11D2E45", std::nullopt},                                    // thirteen
      {"3F9A0C11D2EG", std::nullopt},                                     // not hexadecimal
      {"3F9A_0C11_D2E4", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto code = normalize_security_code(c.typed);
    if (c.code) {
      EXPECT_EQ(code, std::string(*c.code)) << c.typed;
    } else {
      EXPECT_EQ(code.error(), kEnterSecurityCode) << c.typed;
    }
  }
  EXPECT_TRUE(fingerprint_matches_security_code(kFingerprint, "3f9a0c11d2e4"));
  std::string upper = kFingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(fingerprint_matches_security_code(upper, "3f9a0c11d2e4"));
  EXPECT_FALSE(fingerprint_matches_security_code(kFingerprint, "3f9a0c11d2e5"));
  EXPECT_FALSE(fingerprint_matches_security_code("3f9a0c", "3f9a0c11d2e4"));
}

TEST(PrivateAddresses, KeepExactlyTheThreePrivateRanges) {
  const auto a = [](const char* text) { return asio::ip::make_address_v4(text); };
  const state::LinkCandidates all = {
      a("9.255.255.255"),   a("10.0.0.0"),    a("10.255.255.255"), a("11.0.0.0"),
      a("172.15.255.255"),  a("172.16.0.0"),  a("172.31.255.255"), a("172.32.0.0"),
      a("192.167.255.255"), a("192.168.0.1"), a("192.169.0.0"),    a("127.0.0.1"),
      a("169.254.1.1"),     a("8.8.8.8"),
  };
  EXPECT_EQ(collect_private_ipv4_addresses(all),
            (state::LinkCandidates{a("10.0.0.0"), a("10.255.255.255"), a("172.16.0.0"),
                                   a("172.31.255.255"), a("192.168.0.1")}));
}

// ---- what the user typed

TEST_F(ComputerPairingTest, TypedInputIsCheckedBeforeAnyRequest) {
  struct Case {
    std::string address;
    std::string pin;
    std::string code;
    std::string_view error;
  };
  const std::string code(kCode);
  const Case cases[] = {
      {"192.168.1.20:4177", "123456", code, kEnterAddress},
      {"studio.local", "123456", code, kEnterAddress},
      {"", "123456", code, kEnterAddress},
      {"fe80::1%eth0", "123456", code, kEnterAddress},
      {"[fe80::1]", "123456", code, kEnterAddress},
      {"192.168.1.20", "12345", code, kEnterPin},
      {"192.168.1.20", "1234567", code, kEnterPin},
      {"192.168.1.20", " 123456", code, kEnterPin},
      {"192.168.1.20", "12345a", code, kEnterPin},
      {"192.168.1.20", "123456", "3F9A0C11", kEnterSecurityCode},
      // The address is looked at first, then the PIN, then the code.
      {"nowhere", "1", "x", kEnterAddress},
      {"10.0.0.1", "1", "x", kEnterPin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.address, c.pin, c.code), c.error) << c.address << " " << c.pin;
  }
  EXPECT_TRUE(peer_.plain_requests.empty());
}

TEST_F(ComputerPairingTest, ARememberedStoreErrorComesFirst) {
  store({}, "Saved computer links contain invalid records");
  EXPECT_EQ(error_of("not an address"), "Saved computer links contain invalid records");
  EXPECT_TRUE(peer_.plain_requests.empty());
}

// ---- the offer

TEST_F(ComputerPairingTest, EveryFaultOfTheOfferEndsThePairingBeforeTheConfirmation) {
  struct Case {
    const char* name;
    HttpResult offer;
    std::string expected;  // the whole text, or its beginning when it ends in ": "
  };
  const auto spoiled = [](std::function<void(JsonObject&)> change) {
    return HttpResult(answer(200, offer_body(std::move(change))));
  };
  const auto set = [](const char* key, JsonValue value) {
    return [key, value](JsonObject& offer) { offer.insert(key, value); };
  };
  const Case cases[] = {
      {"no connection",
       std::unexpected(HttpRequestError{HttpFailure::unreachable, "could not connect"}),
       "Could not reach Tessarix on the other computer: could not connect"},
      {"time-out", std::unexpected(HttpRequestError{HttpFailure::timed_out, "no answer in 5 s"}),
       "Could not reach Tessarix on the other computer: no answer in 5 s"},
      {"409", answer(409, R"({"error":"pairing closed"})"), std::string(kOpenPairingFirst)},
      {"400", answer(400, ""), std::string(kOpenPairingFirst)},
      {"599", answer(599, offer_body()), std::string(kOpenPairingFirst)},
      {"302 not followed", answer(302, ""), "Invalid pairing response: "},
      {"not JSON", answer(200, "<html>"), "Invalid pairing response: "},
      {"trailing text", answer(200, offer_body() + "x"), "Invalid pairing response: "},
      {"no id", spoiled([](JsonObject& o) { o.erase("id"); }), "Invalid pairing response: "},
      {"version as text", spoiled(set("transportProtocolVersion", JsonValue(std::string("3")))),
       "Invalid pairing response: "},
      {"version 256", spoiled(set("transportProtocolVersion", JsonValue(std::uint64_t{256}))),
       "Invalid pairing response: "},
      {"itself", spoiled(set("desktopId", JsonValue(std::string(kOwnId)))),
       std::string(kThisComputer)},
      {"empty id", spoiled(set("id", JsonValue(std::string()))),
       std::string(kNeedsComputerControl)},
      {"129-byte desktop id", spoiled(set("desktopId", JsonValue(std::string(129, 'd')))),
       std::string(kNeedsComputerControl)},
      {"blank name", spoiled(set("desktopName", JsonValue(std::string(" \t")))),
       std::string(kNeedsComputerControl)},
      {"121-byte name", spoiled(set("desktopName", JsonValue(std::string(121, 'n')))),
       std::string(kNeedsComputerControl)},
      {"63-digit fingerprint",
       spoiled(set("certificateSha256", JsonValue(kFingerprint.substr(0, 63)))),
       std::string(kNeedsComputerControl)},
      {"fingerprint not hex",
       spoiled(set("certificateSha256", JsonValue(kFingerprint.substr(0, 63) + "g"))),
       std::string(kNeedsComputerControl)},
      {"transport 2", spoiled(set("transportProtocolVersion", JsonValue(std::uint64_t{2}))),
       std::string(kNeedsComputerControl)},
      {"no computer control", spoiled([](JsonObject& o) { o.erase("computerControlVersion"); }),
       std::string(kNeedsComputerControl)},
      {"computer control 2", spoiled(set("computerControlVersion", JsonValue(std::uint64_t{2}))),
       std::string(kNeedsComputerControl)},
      {"another certificate",
       spoiled(set("certificateSha256", JsonValue("3f9a0c11d2e5" + std::string(52, 'b')))),
       std::string(kSecurityCodeMismatch)},
  };
  for (const Case& c : cases) {
    peer_.offer = c.offer;
    const std::string error = error_of();
    if (c.expected.ends_with(": ")) {
      EXPECT_THAT(error, StartsWith(c.expected)) << c.name;
      EXPECT_GT(error.size(), c.expected.size()) << c.name << ": the reader says why";
    } else {
      EXPECT_EQ(error, c.expected) << c.name;
    }
  }
  EXPECT_TRUE(peer_.pinned_requests.empty());
  EXPECT_TRUE(peer_.probed.empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(ComputerPairingTest, TheOfferIsAskedForOnPort4177InPlainHttp) {
  ASSERT_TRUE(pair(" 192.168.1.20\n"));
  ASSERT_EQ(peer_.plain_requests.size(), 1u);
  const HttpRequest& request = peer_.plain_requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.host, "192.168.1.20");
  EXPECT_EQ(request.port, 4177);
  EXPECT_EQ(request.target, "/pair");
  EXPECT_TRUE(request.body.empty());
}

// ---- the address kept

TEST_F(ComputerPairingTest, OnlyPrivateAdvertisedAddressesAreProbedBesideTheEnteredOne) {
  peer_.offer = answer(
      200, offer_body([](JsonObject& offer) {
        offer.insert("connectionAddresses",
                     JsonValue(records::JsonArray{
                         JsonValue(std::string("10.0.0.5")), JsonValue(std::string("8.8.8.8")),
                         JsonValue(std::string("fe80::1")), JsonValue(std::string("10.0.0.5:4177")),
                         JsonValue(std::string("192.168.1.20"))}));
      }));
  const auto a = [](const char* text) { return asio::ip::make_address_v4(text); };
  peer_.fastest = a("10.0.0.5");
  const auto linked = pair("192.168.1.20");
  ASSERT_TRUE(linked) << linked.error();
  ASSERT_EQ(peer_.probed.size(), 1u);
  EXPECT_EQ(peer_.probed[0], (state::LinkCandidates{a("10.0.0.5"), a("192.168.1.20")}));
  EXPECT_EQ(linked->address, "10.0.0.5");
  ASSERT_EQ(peer_.pinned_requests.size(), 1u);
  EXPECT_EQ(peer_.pinned_requests[0].host, "10.0.0.5") << "the confirmation goes to the chosen one";
}

TEST_F(ComputerPairingTest, WithoutAnAnswerOfTheProbesTheEnteredAddressIsKept) {
  peer_.fastest = std::nullopt;
  const auto linked = pair("127.0.0.2");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(peer_.probed.size(), 1u);
  EXPECT_EQ(linked->address, "127.0.0.2");
  EXPECT_EQ(peer_.pinned_requests.at(0).host, "127.0.0.2");
}

TEST_F(ComputerPairingTest, AnIpv6AddressIsBracketedInRequestsAndStoredWithout) {
  const auto linked = pair("  fd00::20 ");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(peer_.probed.empty()) << "no probing for IPv6";
  EXPECT_EQ(peer_.plain_requests.at(0).host, "[fd00::20]");
  EXPECT_EQ(peer_.pinned_requests.at(0).host, "[fd00::20]");
  EXPECT_EQ(linked->address, "fd00::20");
  EXPECT_EQ(stored().at(0).address, "fd00::20");
}

// ---- the confirmation

TEST_F(ComputerPairingTest, TheConfirmationIsPinnedToTheOfferedCertificateAndSaysWhoPairs) {
  ASSERT_TRUE(pair("192.168.1.20", "012345"));
  ASSERT_EQ(peer_.pinned_requests.size(), 1u);
  EXPECT_THAT(peer_.pins, ElementsAre(kFingerprint));
  const HttpRequest& request = peer_.pinned_requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.port, 4180);
  EXPECT_EQ(request.target, "/pair/confirm");
  EXPECT_THAT(request.headers,
              ElementsAre(std::pair<std::string, std::string>("Content-Type", "application/json")));
  // Five texts, keys in alphabetical order, the PIN exactly as typed.
  const std::string prefix =
      R"({"name":"Office \"PC\"","pin":"012345","platform":"computer","requestId":")";
  ASSERT_THAT(request.body, StartsWith(prefix));
  const std::string rest = request.body.substr(prefix.size());
  ASSERT_EQ(rest.size(), 36 + std::string_view(R"(","sessionId":"session-1"})").size());
  EXPECT_EQ(rest.substr(36), R"(","sessionId":"session-1"})");
  const std::string uuid = rest.substr(0, 36);
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;

  // A second pairing uses a fresh request identifier.
  const std::string first_body = request.body;
  ASSERT_TRUE(pair("192.168.1.20", "012345"));
  EXPECT_NE(peer_.pinned_requests.at(1).body, first_body);
}

TEST_F(ComputerPairingTest, EveryRefusalOfTheConfirmationStoresNothing) {
  struct Case {
    const char* name;
    HttpResult confirmation;
    std::string expected;
  };
  const Case cases[] = {
      {"fingerprint changed",
       std::unexpected(HttpRequestError{HttpFailure::fingerprint_changed,
                                        "Tessarix certificate fingerprint changed"}),
       "Secure pairing failed: Tessarix certificate fingerprint changed"},
      {"no connection",
       std::unexpected(HttpRequestError{HttpFailure::unreachable, "connection refused"}),
       "Secure pairing failed: connection refused"},
      {"409", answer(409, R"({"error":"limit"})"),
       "The other computer already has 5 linked computers"},
      {"400", answer(400, ""), std::string(kCodeRejected)},
      {"401", answer(401, R"({"error":"Invalid or expired PIN"})"), std::string(kCodeRejected)},
      {"423", answer(423, ""), std::string(kCodeRejected)},
      {"429", answer(429, R"({"retryAfterSeconds":300})"), std::string(kCodeRejected)},
      {"500", answer(500, confirmation_body()), std::string(kCodeRejected)},
      {"not JSON", answer(200, "ok"), "Invalid pairing confirmation: "},
      {"no device", answer(200, R"({"token":")" + kToken + R"("})"),
       "Invalid pairing confirmation: "},
      {"31-byte token", answer(200, confirmation_body(std::string(31, 'c'))),
       std::string(kInvalidCredential)},
      {"a phone's credential", answer(200, confirmation_body(kToken, "ios")),
       std::string(kInvalidCredential)},
      {"Computer", answer(200, confirmation_body(kToken, "Computer")),
       std::string(kInvalidCredential)},
  };
  for (const Case& c : cases) {
    peer_.confirmation = c.confirmation;
    const std::string error = error_of();
    if (c.expected.ends_with(": ")) {
      EXPECT_THAT(error, StartsWith(c.expected)) << c.name;
      EXPECT_GT(error.size(), c.expected.size()) << c.name;
    } else {
      EXPECT_EQ(error, c.expected) << c.name;
    }
    EXPECT_TRUE(stored().empty()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "computer-links.json"));
}

// ---- the limit and what is stored

TEST_F(ComputerPairingTest, APairingStoresTheLinkAndAnswersItWithoutItsToken) {
  const auto linked = pair();
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(*linked, (LinkedComputer{.id = std::string(kOtherId),
                                     .name = "Studio",
                                     .address = "192.168.1.20",
                                     .fingerprint = kFingerprint}));
  EXPECT_THAT(stored(), ElementsAre(StoredComputerLink{std::string(kOtherId), "Studio",
                                                       "192.168.1.20", kFingerprint, kToken}));
  const std::string file = testing_support::contents_of(folder_.path() / "computer-links.json");
  EXPECT_THAT(file, HasSubstr(kFingerprint));
  EXPECT_EQ(file.find(kToken), std::string::npos) << "the token is stored protected";
}

TEST_F(ComputerPairingTest, FiveLinksRefuseASixthBeforeTheConfirmationButNotARepairing) {
  store({stored_link("a"), stored_link(std::string(kOtherId)), stored_link("c"), stored_link("d"),
         stored_link("e")});
  peer_.offer = answer(200, offer_body([](JsonObject& offer) {
                         offer.insert("desktopId", JsonValue(std::string("sixth-computer")));
                       }));
  EXPECT_EQ(error_of(), "You can link up to 5 computers");
  EXPECT_TRUE(peer_.pinned_requests.empty());

  // Pairing one of the five again replaces it where it stands.
  peer_.offer = answer(200, offer_body());
  const auto linked = pair("10.1.2.3");
  ASSERT_TRUE(linked) << linked.error();
  const auto links = stored();
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(links[1].id, kOtherId);
  EXPECT_EQ(links[1].address, "10.1.2.3");
  EXPECT_EQ(links[1].token, kToken);
  EXPECT_EQ(links[0], stored_link("a"));
}

TEST_F(ComputerPairingTest, AnUpperCaseFingerprintPassesTheCodeButIsPinnedAsReceived) {
  std::string upper = kFingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  peer_.offer = answer(200, offer_body([&](JsonObject& offer) {
                         offer.insert("certificateSha256", JsonValue(upper));
                       }));
  ASSERT_TRUE(pair());
  EXPECT_THAT(peer_.pins, ElementsAre(upper)) << "the pin is never lower-cased";
}

}  // namespace
}  // namespace tessarix::computer_link::computer_pairing_test
