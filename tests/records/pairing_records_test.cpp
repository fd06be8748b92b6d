// The pairing records and the body extraction: the array forms and their error texts, the
// rejection statuses with their exact bodies (the path of the failing value included), the media
// type check and the `token` query.
#include "records/pairing_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "records/json_writer.h"

namespace tessarix::records {
namespace {

using ::testing::HasSubstr;

}  // namespace

void PrintTo(const BodyRejection& rejection, std::ostream* out) {
  *out << rejection.status << " \"" << rejection.text << "\"";
}

namespace {

std::expected<ConfirmPairingRequest, BodyRejection> confirm_body(std::string_view body) {
  return extract_confirm_pairing_request("application/json", body_within_limit(body, 2'097'152));
}

std::expected<TrackpadInputBatch, BodyRejection> batch_body(std::string_view body) {
  return extract_trackpad_input_batch("application/json",
                                      body_within_limit(body, kTrackpadInputBodyLimit));
}

BodyRejection rejection_of(std::string_view body) {
  auto read = confirm_body(body);
  EXPECT_FALSE(read) << body;
  return read ? BodyRejection{} : read.error();
}

// ---- records ------------------------------------------------------------------------------------

TEST(ConfirmPairingRequestRecord, KeepsTextsAsSentAndAcceptsTheFullArrayForm) {
  auto read =
      confirm_body(R"({"pin":" 0123 ","name":null,"extra":[1,{"x":1e999}],"platform":"android"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read,
            (ConfirmPairingRequest{" 0123 ", std::nullopt, std::nullopt, std::nullopt, "android"}));
  read = confirm_body(R"(["123456",null,null,null,null])");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ConfirmPairingRequest{"123456", {}, {}, {}, {}}));
}

TEST(PeerPairingRecords, TakeTheirDefaultsAndNameTheirFields) {
  auto metadata = read_pairing_metadata(
      R"({"id":"s","desktopId":"d","desktopName":"n","certificateSha256":"f",)"
      R"("transportProtocolVersion":3,"pairUrl":"http://x/pair"})");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->computer_control_version, 0);
  EXPECT_TRUE(metadata->connection_addresses.empty());
  EXPECT_TRUE(read_pairing_metadata(R"(["s","d","n","f",3])"));

  auto too_big = read_pairing_metadata(
      R"({"id":"s","desktopId":"d","desktopName":"n","certificateSha256":"f",)"
      R"("transportProtocolVersion":256})");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(),
            "invalid value: integer `256`, expected u8 at line 1 column 98");

  auto confirmation = read_pairing_confirmation(R"({"token":"t","device":{"id":"i","name":"n"}})");
  ASSERT_FALSE(confirmation);
  EXPECT_EQ(confirmation.error().to_string(), "missing field `platform` at line 1 column 43");
  confirmation = read_pairing_confirmation(
      R"({"token":"t","device":{"id":"i","platform":"computer","pairedAt":"x"}})");
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->device.platform, "computer");
  EXPECT_FALSE(read_pairing_confirmation("{\"token\":\"\xFF\",\"device\":{\"platform\":\"x\"}}"));
}

// ---- body extraction
// ------------------------------------------------------------------------------

struct RejectionCase {
  std::string body;
  std::uint16_t status;
  std::string text;
};

TEST(BodyExtraction, RejectsABodyThatDoesNotReadWithTheStatusAndTextOfItsFailure) {
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  const RejectionCase cases[] = {
      {"", 400, syntax + "EOF while parsing a value at line 1 column 0"},
      {"x", 400, syntax + "expected value at line 1 column 1"},
      {"{}", 422, data + "missing field `pin` at line 1 column 2"},
      {R"({"pin":123456})", 422,
       data + "pin: invalid type: integer `123456`, expected a string at line 1 column 13"},
      {R"({"pin":"1","pin":"2"})", 422, data + "duplicate field `pin` at line 1 column 16"},
      {R"(["123456"])", 422,
       data + "invalid length 1, expected struct ConfirmPairingRequest with 5 elements at line 1 "
              "column 10"},
      {R"([1,null,null,null,null])", 422,
       data + "[0]: invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"({"pin":"1","name":{}})", 422,
       data + "name: invalid type: map, expected a string at line 1 column 18"},
      {"{\"pin\":", 400, syntax + "pin: EOF while parsing a value at line 1 column 7"},
      {R"({"pin":tru})", 400, syntax + "pin: expected ident at line 1 column 11"},
      {R"({"pin":"1")", 400, syntax + "EOF while parsing an object at line 1 column 10"},
      {R"({"pin" "1"})", 400, syntax + "expected `:` at line 1 column 8"},
      {R"({"pin":"1",})", 400, syntax + "trailing comma at line 1 column 12"},
      {"{\"pin\":\"\xFF\"}", 400, syntax + "pin: invalid unicode code point at line 1 column 10"},
      {"{\"extra\":[1,}", 400, syntax + "extra[1]: expected value at line 1 column 13"},
      {"{\"extra\":{\"a\":[1 2]}}", 400,
       syntax + "extra.a: expected `,` or `]` at line 1 column 18"},
      {R"({"pin":"1"} x)", 400, syntax + "trailing characters at line 1 column 13"},
      {"{\"pin\":\"1\"}\n\n  }", 400, syntax + "trailing characters at line 3 column 3"},
  };
  for (const RejectionCase& c : cases) {
    EXPECT_EQ(rejection_of(c.body), (BodyRejection{c.status, c.text})) << c.body;
  }
}

TEST(BodyExtraction, NamesThePlaceInsideTrackpadEventsAndTheirInnerValues) {
  const std::string data = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  const RejectionCase cases[] = {
      {R"({"events":{}})", 422,
       data + "events: invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"events":[1,]})", 400, syntax + "events: trailing comma at line 1 column 14"},
      {R"({"events":[1,}])", 400, syntax + "events[1]: expected value at line 1 column 14"},
      {R"({"events":[{"type":tru}]})", 400,
       syntax + "events[0].type: expected ident at line 1 column 23"},
      {R"({"events":[{"a":1},{"b":[0,{"c":nul}]}]})", 400,
       syntax + "events[1].b[1].c: expected ident at line 1 column 36"},
  };
  for (const RejectionCase& c : cases) {
    auto read = batch_body(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), (BodyRejection{c.status, c.text})) << c.body;
  }
  EXPECT_TRUE(batch_body(R"({"events":[]})"));
}

TEST(BodyExtraction, PlacesTheNestingLimitAtTheBracketThatPassedIt) {
  // The body object and the events list take two of the 128 levels; the 126th nested list fails.
  const std::string body = "{\"events\":[" + std::string(126, '[') + std::string(126, ']') + "]}";
  auto read = batch_body(body);
  ASSERT_FALSE(read);
  std::string path = "events";
  for (int k = 0; k < 126; ++k) path += "[0]";
  EXPECT_EQ(read.error().text, "Failed to parse the request body as JSON: " + path +
                                   ": recursion limit exceeded at line 1 column 137");
  EXPECT_TRUE(batch_body("{\"events\":[" + std::string(125, '[') + std::string(125, ']') + "]}"));
}

TEST(BodyExtraction, ChecksTheContentTypeFirstAndTheLengthSecond) {
  const std::string expected_json = "Expected request with `Content-Type: application/json`";
  for (const std::optional<std::string_view> type :
       {std::optional<std::string_view>(), std::optional<std::string_view>("text/plain"),
        std::optional<std::string_view>("application/xml"),
        std::optional<std::string_view>("application/json ; charset=utf-8"),
        std::optional<std::string_view>("application/json; charset"),
        std::optional<std::string_view>("application/jsonx"),
        std::optional<std::string_view>("applicationjson"),
        std::optional<std::string_view>("application/json\x7F"),
        std::optional<std::string_view>("application/j\xC3\xA9son")}) {
    EXPECT_FALSE(is_json_content_type(type)) << type.value_or("(none)");
    auto read = extract_confirm_pairing_request(type, body_within_limit("{", 10));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), (BodyRejection{415, expected_json}));
  }
  for (const char* type :
       {"application/json", "application/json; charset=utf-8", "APPLICATION/JSON",
        "Application/Json;charset=\"utf-8\"", "application/ld+json", "application/vnd.a+b+JSON",
        "application/json;", "application/json; a=b; c=\"d e\""}) {
    EXPECT_TRUE(is_json_content_type(type)) << type;
  }

  const std::string at_limit = R"({"events":[)" + std::string(16384 - 13, ' ') + "]}";
  ASSERT_EQ(at_limit.size(), 16384u);
  EXPECT_TRUE(batch_body(at_limit));
  auto too_long = batch_body(at_limit + " ");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            (BodyRejection{413, "Failed to buffer the request body: length limit exceeded"}));
  auto broken = extract_confirm_pairing_request(
      "application/json", BodyRead(std::unexpected(BodyReadError{false, "connection reset"})));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            (BodyRejection{400, "Failed to buffer the request body: connection reset"}));
}

// ---- the token query
// -------------------------------------------------------------------------------

TEST(TokenQueryReader, ReadsFormEncodedPairsAndRefusesTheTokenTwice) {
  EXPECT_EQ(read_token_query(std::nullopt), TokenQuery{});
  EXPECT_EQ(read_token_query(""), TokenQuery{});
  EXPECT_EQ(read_token_query("a=1&&token=abc&b"), TokenQuery{"abc"});
  EXPECT_EQ(read_token_query("%74oken=a%2Bb+c%zz%4"), TokenQuery{"a+b c%zz%4"});
  EXPECT_EQ(read_token_query("token"), TokenQuery{""});
  EXPECT_EQ(read_token_query("token=%FF%C3"), TokenQuery{"\xEF\xBF\xBD\xEF\xBF\xBD"});
  EXPECT_EQ(read_token_query("token=%E2%82%AC"), TokenQuery{"\xE2\x82\xAC"});
  const auto twice = read_token_query("token=a&token=b");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(),
            (BodyRejection{400, "Failed to deserialize query string: duplicate field `token`"}));
}

// ---- what this computer writes ------------------------------------------------------------------

TEST(PairingReplies, AreWrittenInDeclaredOrderOrAsValues) {
  PairingInfo info{"s", "d", "n", "http://h/pair", "e", "https://h:4180", "wss://h:4180/ws",
                   "f", 3,   1,   {"192.168.1.2"}};
  EXPECT_EQ(to_compact_json(info),
            R"({"id":"s","desktopId":"d","desktopName":"n","pairUrl":"http://h/pair",)"
            R"("expiresAt":"e","secureUrl":"https://h:4180","secureWsUrl":"wss://h:4180/ws",)"
            R"("certificateSha256":"f","transportProtocolVersion":3,"computerControlVersion":1,)"
            R"("connectionAddresses":["192.168.1.2"]})");
  EXPECT_EQ(to_compact_text(endpoints_to_value({})), "[]");
}

}  // namespace
}  // namespace tessarix::records
