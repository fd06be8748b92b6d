// The computer-link records: the bytes of computer-links.json and computer-layout.json, the token
// kept protected in the file, the reading rules (defaults, missing keys, array forms, widths) and
// the key orders of the text and value forms, and the tagged input record.
#include "records/computer_link_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records/json_writer.h"
#include "standin_secrets.h"

namespace tessarix::records {
namespace {

JsonValue value_of(std::string_view text) {
  return parse_json_value_bytes(text).value();
}

StoredComputerLink office_link() {
  return StoredComputerLink{"3f2a9c4e1b7d4e0fa5c86b2d9e1f7a30", "Office", "192.168.1.20",
                            std::string(64, 'a'), "0123456789abcdef0123456789abcdef"};
}

// ---- computer-links.json
// ---------------------------------------------------------------------------

TEST(ComputerLinksFile, WrittenIndentedWithEachTokenProtected) {
  StandinSecrets secrets;
  const std::vector<StoredComputerLink> links{office_link()};
  auto bytes = write_computer_links_pretty(links, secrets.codec);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes,
            "[\n"
            "  {\n"
            "    \"id\": \"3f2a9c4e1b7d4e0fa5c86b2d9e1f7a30\",\n"
            "    \"name\": \"Office\",\n"
            "    \"address\": \"192.168.1.20\",\n"
            "    \"fingerprint\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "    \"token\": \"" +
                platform::StandinDataProtection::marker_form(links[0].token) +
                "\"\n"
                "  }\n"
                "]");
  EXPECT_EQ(bytes->find(links[0].token), std::string::npos) << "token written in clear";

  auto back = parse_computer_links_file(*bytes, secrets.codec);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, links) << "the plain token comes back in memory";
}

TEST(ComputerLinksFile, EmptyListIsTwoBytes) {
  StandinSecrets secrets;
  EXPECT_EQ(write_computer_links_pretty({}, secrets.codec).value(), "[]");
  EXPECT_TRUE(parse_computer_links_file("[]", secrets.codec).value().empty());
}

TEST(ComputerLinksFile, PlainLegacyTokenIsUsedAsWritten) {
  StandinSecrets secrets;
  auto links = parse_computer_links_file(
      R"([{"id":"a","name":"Office","address":"10.0.0.5","fingerprint":"f","token":"plain-token"}])",
      secrets.codec);
  ASSERT_TRUE(links) << links.error().to_string();
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].token, "plain-token");
}

TEST(ComputerLinksFile, ProtectFailureFailsTheWholeWrite) {
  StandinSecrets secrets;
  secrets.protection.fail_protect_with(
      platform::ProtectError{platform::ProtectError::Kind::key_unavailable, "key file damaged"});
  const std::vector<StoredComputerLink> links{office_link()};
  auto bytes = write_computer_links_pretty(links, secrets.codec);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "key file damaged");
  EXPECT_EQ(bytes.error().find(links[0].token), std::string::npos);
}

TEST(ComputerLinksFile, OneBadLinkFailsTheWholeFile) {
  StandinSecrets secrets;
  auto links = parse_computer_links_file(
      R"([{"id":"a","name":"n","address":"10.0.0.5","fingerprint":"f","token":"t"},)"
      R"({"id":"b","name":"n","address":"10.0.0.6","fingerprint":"f"}])",
      secrets.codec);
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error().to_string(), "missing field `token` at line 1 column 134");
  EXPECT_EQ(parse_computer_links_file(R"({"id":"a"})", secrets.codec).error().message,
            "invalid type: map, expected a sequence");
}

// ---- computer-layout.json
// ----------------------------------------------------------------------------

TEST(ComputerLayoutFile, GoldenBytes) {
  const ComputerLayout layout{
      {ComputerPlacement{"3f2a9c4e1b7d4e0fa5c86b2d9e1f7a30", "Office", 1, 0, 1, 1, true}}};
  const std::string bytes = write_computer_layout_pretty(layout);
  EXPECT_EQ(bytes,
            "{\n"
            "  \"computers\": [\n"
            "    {\n"
            "      \"id\": \"3f2a9c4e1b7d4e0fa5c86b2d9e1f7a30\",\n"
            "      \"name\": \"Office\",\n"
            "      \"x\": 1.0,\n"
            "      \"y\": 0.0,\n"
            "      \"width\": 1.0,\n"
            "      \"height\": 1.0,\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(parse_computer_layout_file(bytes).value(), layout);
  EXPECT_EQ(write_computer_layout_pretty(ComputerLayout{}), "{\n  \"computers\": []\n}");
}

TEST(ComputerLayoutForms, KeyOrderOfTextAndValue) {
  const ComputerLayout layout{{ComputerPlacement{"a", "Office", 2, -1, 0.5, 1, false}}};
  EXPECT_EQ(computer_layout_to_json(layout),
            R"({"computers":[{"id":"a","name":"Office","x":2.0,"y":-1.0,"width":0.5,)"
            R"("height":1.0,"enabled":false}]})");
  EXPECT_EQ(to_compact_text(computer_layout_to_value(layout)),
            R"({"computers":[{"enabled":false,"height":1.0,"id":"a","name":"Office",)"
            R"("width":0.5,"x":2.0,"y":-1.0}]})");
}

TEST(ComputerLayoutForms, NonFiniteNumberIsNullAndDoesNotReadBack) {
  const ComputerLayout layout{
      {ComputerPlacement{"a", "b", 0, 0, std::numeric_limits<double>::quiet_NaN(), 1, false}}};
  const std::string text = computer_layout_to_json(layout);
  EXPECT_NE(text.find(R"("width":null)"), std::string::npos) << text;
  EXPECT_EQ(parse_computer_layout_file(text).error().message, "invalid type: null, expected f64");
}

struct ReadCase {
  std::string input;
  std::string error;  // empty: the input reads
};

class PlacementReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PlacementReading, FromValue) {
  auto placement = read_json_value<ComputerPlacement>(value_of(GetParam().input));
  if (GetParam().error.empty()) {
    EXPECT_TRUE(placement) << placement.error().to_string();
  } else {
    ASSERT_FALSE(placement) << GetParam().input;
    EXPECT_EQ(placement.error().to_string(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ComputerLinkRecords, PlacementReading,
    ::testing::Values(ReadCase{R"({"id":"a","name":"Office","x":3,"y":0,"extra":[1,{"z":2}]})", ""},
                      ReadCase{R"(["a","Office",0,0])", ""},
                      ReadCase{R"({"id":"a","name":"Office","y":0})", "missing field `x`"},
                      ReadCase{R"({"name":"Office","y":0})", "missing field `id`"},
                      ReadCase{
                          R"(["a","Office",0])",
                          "invalid length 3, expected struct ComputerPlacement with 7 elements"},
                      ReadCase{R"({"id":"a","name":"n","x":0,"y":0,"width":null})",
                               "invalid type: null, expected f64"},
                      ReadCase{R"({"id":"a","name":"n","x":0,"y":0,"enabled":null})",
                               "invalid type: null, expected a boolean"},
                      ReadCase{R"({"id":"a","name":"n","x":"0","y":0})",
                               "invalid type: string \"0\", expected f64"}));

TEST(ComputerLinkRecords, PlacementDefaultsAndIntegerDoubles) {
  auto placement =
      read_json_value<ComputerPlacement>(value_of(R"({"id":"a","name":"O","x":3,"y":0})"));
  ASSERT_TRUE(placement);
  EXPECT_EQ(*placement, (ComputerPlacement{"a", "O", 3.0, 0.0, 1.0, 1.0, false}));
}

TEST(ComputerLinkRecords, LayoutReadsEmptyFormsAndRefusesNull) {
  EXPECT_TRUE(read_computer_layout(value_of("{}")).value().computers.empty());
  EXPECT_TRUE(read_computer_layout(value_of("[]")).value().computers.empty());
  EXPECT_TRUE(parse_computer_layout_file(" [] ").value().computers.empty());
  EXPECT_EQ(read_save_layout_argument(value_of(R"({"computers":null})")).error().to_string(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(parse_computer_layout_file(R"({"computers":null})").error().to_string(),
            "invalid type: null, expected a sequence at line 1 column 17");
  EXPECT_EQ(parse_computer_layout_file("{} x").error().message, "trailing characters");
}

// ---- topologies
// ----------------------------------------------------------------------------------

constexpr std::string_view kMonitor =
    R"({"id":1,"kind":"external","primary":true,"x":0,"y":0,"width":1920,"height":1080,)"
    R"("pixelWidth":3840,"pixelHeight":2160})";

TEST(DisplayTopologyRecord, ReadsWithDefaultAndWritesBytesOrder) {
  auto topology = read_display_topology(
      value_of(R"({"width":1920,"height":1080,"monitors":[)" + std::string(kMonitor) + "]}"));
  ASSERT_TRUE(topology) << topology.error().to_string();
  EXPECT_FALSE(topology->supports_macos_gestures);
  ASSERT_EQ(topology->monitors.size(), 1u);
  EXPECT_EQ(topology->monitors[0].pixel_height, 2160u);
  EXPECT_EQ(to_compact_text(display_topology_to_value(*topology)),
            R"({"height":1080.0,"monitors":[{"height":1080.0,"id":1,"kind":"external",)"
            R"("pixelHeight":2160,"pixelWidth":3840,"primary":true,"width":1920.0,"x":0.0,)"
            R"("y":0.0}],"supportsMacosGestures":false,"width":1920.0})");

  auto short_array = read_display_topology(value_of("[1920, 1080, []]"));
  ASSERT_TRUE(short_array) << short_array.error().to_string();
  EXPECT_TRUE(short_array->monitors.empty());
  EXPECT_FALSE(short_array->supports_macos_gestures);
}

TEST(DisplayTopologyRecord, Errors) {
  const auto error_of = [](std::string_view text) {
    return read_display_topology(value_of(text)).error().to_string();
  };
  EXPECT_EQ(error_of(R"({"width":1,"height":1})"), "missing field `monitors`");
  std::string monitor(kMonitor);
  EXPECT_EQ(error_of(R"({"width":1,"height":1,"monitors":[)" +
                     monitor.substr(0, monitor.find(R"(,"pixelHeight")")) + "}]}"),
            "missing field `pixelHeight`");
  EXPECT_EQ(error_of(R"({"width":1,"height":1,"monitors":[{"id":4294967296}]})"),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(error_of(R"({"width":1,"height":1,"monitors":[{"id":1.5}]})"),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(error_of(R"({"width":1,"height":1,"monitors":[{"id":-1}]})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of("[1920, 1080]"),
            "invalid length 2, expected struct DisplayTopology with 4 elements");
}

// ---- links shown to the window
// --------------------------------------------------------------------

TEST(LinkedComputerRecord, NeverCarriesTheToken) {
  const LinkedComputer computer = linked_computer_of(office_link());
  EXPECT_EQ(linked_computer_to_json(computer),
            R"({"id":"3f2a9c4e1b7d4e0fa5c86b2d9e1f7a30","name":"Office",)"
            R"("address":"192.168.1.20","fingerprint":")" +
                std::string(64, 'a') + R"("})");
  EXPECT_EQ(linked_computers_to_json({}), "[]");
  const std::vector<LinkedComputer> two{{"a", "A", "x", ""}, {"b", "B", "y", "f"}};
  EXPECT_EQ(linked_computers_to_json(two),
            R"([{"id":"a","name":"A","address":"x","fingerprint":""},)"
            R"({"id":"b","name":"B","address":"y","fingerprint":"f"}])");
}

// ---- input
// ---------------------------------------------------------------------------------------------

TEST(InputRecord, ReadsObjectAndArrayForms) {
  auto key = read_json_value<Input>(
      value_of(R"({"type":"computer.key","key":"a","down":true,"keycode":65,"computerId":"x"})"));
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_EQ(std::get<KeyInput>(*key), (KeyInput{"a", true, 65}));

  auto button = read_json_bytes<Input>(R"(["computer.button", "left", true])");
  ASSERT_TRUE(button) << button.error().to_string();
  EXPECT_EQ(std::get<ButtonInput>(*button), (ButtonInput{"left", true}));

  auto pointer = read_json_value<Input>(value_of(R"({"y":1,"x":0.5,"type":"computer.pointer"})"));
  ASSERT_TRUE(pointer);
  EXPECT_EQ(std::get<PointerInput>(*pointer), (PointerInput{0.5, 1.0}));

  EXPECT_EQ(to_compact_text(to_json_value(Input{ScrollInput{1, -2}})),
            R"({"dx":1.0,"dy":-2.0,"type":"computer.scroll"})");
}

TEST(InputRecord, Errors) {
  const auto error_of = [](std::string_view text) {
    return read_json_value<Input>(value_of(text)).error().to_string();
  };
  EXPECT_EQ(error_of(R"({"x":1,"y":1})"), "missing field `type`");
  EXPECT_EQ(error_of(R"({"type":"computer.gesture"})"),
            "unknown variant `computer.gesture`, expected one of `computer.pointer`, "
            "`computer.button`, `computer.scroll`, `computer.key`");
  EXPECT_EQ(error_of(R"({"type":"computer.key","key":"a","down":true,"keycode":70000})"),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(error_of(R"(["computer.button","left"])"),
            "invalid length 1, expected struct variant Input::Button with 2 elements");
  EXPECT_EQ(error_of("[]"), "invalid length 0, expected internally tagged enum Input");
  EXPECT_EQ(error_of("[1]"), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(read_json_bytes<Input>(R"(["computer.scroll",1])").error().to_string(),
            "invalid length 1, expected struct variant Input::Scroll with 2 elements at line 1 "
            "column 21");
}

}  // namespace
}  // namespace tessarix::records
