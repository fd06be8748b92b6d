// The trackpad event record: both JSON shapes, the value rules and the error texts; the one
// admission rule and the roads it tells apart.
#include "trackpad/trackpad_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records/json_reader.h"

namespace tessarix::trackpad {
namespace {

std::expected<TrackpadEvent, std::string> read_text(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value) << text;
  return read_trackpad_event(std::move(*value));
}

TEST(TrackpadEventReader, AcceptsBothShapes) {
  struct Case {
    std::string_view text;
    TrackpadEvent expected;
  };
  const std::vector<Case> cases = {
      {R"({"event":"move","dx":1,"dy":2})", Move{1, 2, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"event":"move","dx":1,"dy":2,"speed":9,"type":"trackpad.event","token":"t"})",
       Move{1, 2, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"event":"move","dx":0.5,"dy":-2,"dt":16,"profile":"optical","seq":3})",
       Move{0.5, -2, 16.0, std::string("optical"), 3u}},
      {R"({"event":"contact","active":true})", Contact{true, {}, {}, {}, {}}},
      {R"({"event":"scroll","dx":0,"dy":-3.5,"natural":null})",
       Scroll{0, -3.5, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"event":"click","button":"right","seq":18446744073709551615})",
       Click{TrackpadButton::right, 18446744073709551615u}},
      {R"({"event":"button","button":"left","active":false})",
       Button{TrackpadButton::left, false, std::nullopt}},
      {R"({"event":"system_gesture","gesture":"space_left"})",
       SystemGesture{TrackpadGesture::space_left, std::nullopt}},
      {R"({"event":"reset","dx":5})", Reset{}},
      {R"(["move",1,2,null,null,7])", Move{1, 2, std::nullopt, std::nullopt, 7u}},
      {R"(["reset"])", Reset{}},
      {R"(["contact",false,3,null,0.5,null])", Contact{false, std::uint8_t{3}, {}, 0.5, {}}},
  };
  for (const auto& c : cases) {
    auto event = read_text(c.text);
    ASSERT_TRUE(event) << c.text << ": " << event.error();
    EXPECT_EQ(*event, c.expected) << c.text;
  }
}

TEST(TrackpadEventReader, RefusalsNameTheFault) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> mentions;
  };
  const std::vector<Case> cases = {
      {R"({"event":"move","dx":1})", {"dy"}},
      {R"({"event":"contact"})", {"active"}},
      {R"({"event":"contact","active":true,"fingers":256})", {"256"}},
      {R"({"event":"contact","active":true,"fingers":2.0})", {"2.0", "u8"}},
      {R"({"event":"click","button":"middle"})", {"middle", "left", "right"}},
      {R"({"event":"Move","dx":1,"dy":2})",
       {"Move", "contact", "move", "scroll", "click", "button", "system_gesture", "reset"}},
      {R"({"event":"button","button":"left","active":false,"seq":-1})", {"-1"}},
      {R"(["move",1])", {"struct variant TrackpadEvent::Move with 5 elements"}},
      {R"(["contact",true])", {"struct variant TrackpadEvent::Contact with 5 elements"}},
      {R"({"dx":1})", {"event"}},
      {R"([])", {"TrackpadEvent"}},
      {R"("move")", {"internally tagged enum TrackpadEvent"}},
      {R"({"event":"contact","active":"yes"})", {"yes", "boolean"}},
  };
  for (const auto& c : cases) {
    auto event = read_text(c.text);
    ASSERT_FALSE(event) << c.text;
    for (auto word : c.mentions) {
      EXPECT_NE(event.error().find(word), std::string::npos) << c.text << ": " << event.error();
    }
  }
}

TEST(TrackpadEventAdmission, EachRoadKeepsItsOwnRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const double above = std::nextafter(10000.0, 20000.0);
  struct Case {
    TrackpadEvent event;
    bool message;
    bool batch;
    bool lane;
  };
  const std::vector<Case> cases = {
      {Move{10000, -10000, {}, {}, {}}, true, true, true},
      {Move{above, 0, {}, {}, {}}, true, false, false},
      {Move{0, -above, {}, {}, {}}, true, false, false},
      {Move{inf, 0, {}, {}, {}}, true, false, false},
      {Move{std::nan(""), 0, {}, {}, {}}, true, false, false},
      {Move{1, 1, 0.25, {}, {}}, true, true, true},
      {Move{1, 1, 0.0, {}, {}}, true, false, true},
      {Move{1, 1, 0.26, {}, {}}, true, false, true},
      {Move{1, 1, inf, {}, {}}, true, false, true},
      {Scroll{0, 5, -1.0, true, {}}, true, false, true},
      {Scroll{0, above, {}, {}, {}}, true, false, false},
      {Contact{true, std::uint8_t{5}, 0.0, 0.0, {}}, true, true, true},
      {Contact{true, std::uint8_t{6}, 0.0, 0.0, {}}, true, false, true},
      {Contact{true, std::nullopt, 0.0, 0.0, {}}, true, false, true},
      {Contact{true, std::uint8_t{1}, std::nullopt, 0.0, {}}, true, false, false},
      {Contact{true, std::uint8_t{1}, 0.0, above, {}}, true, false, false},
      {Click{TrackpadButton::right, {}}, true, true, true},
      {Button{TrackpadButton::left, true, {}}, true, true, true},
      {SystemGesture{TrackpadGesture::space_left, {}}, true, true, true},
      {Reset{}, true, false, false},
  };
  for (const auto& c : cases) {
    const auto index = c.event.index();
    EXPECT_EQ(is_admitted_trackpad_event(c.event, TrackpadRoad::message), c.message) << index;
    EXPECT_EQ(is_admitted_trackpad_event(c.event, TrackpadRoad::batch), c.batch) << index;
    EXPECT_EQ(is_admitted_trackpad_event(c.event, TrackpadRoad::lane), c.lane) << index;
  }
}

// A JSON body is read once; what a road's checks never looked at never refused it there, so a
// body that reads only without those fields is admitted with the reader's fault.
TEST(TrackpadEventAdmission, JsonBodiesPerRoad) {
  enum Verdict { refused, admitted, fault };
  struct Case {
    std::string_view text;
    Verdict message;
    Verdict batch;
    Verdict lane;
  };
  const std::vector<Case> cases = {
      {R"({"event":"move","dx":1,"dy":2})", admitted, admitted, admitted},
      {R"({"event":"move","dx":1,"dy":2,"profile":5})", fault, fault, fault},
      {R"({"event":"move","dx":1,"dy":2,"seq":-1})", fault, refused, fault},
      {R"({"event":"move","dx":1,"dy":2,"dt":"soon"})", fault, refused, fault},
      {R"({"event":"move","dx":1,"dy":2,"dt":1})", admitted, refused, admitted},
      {R"({"event":"move","dx":20000,"dy":2,"seq":-1})", fault, refused, refused},
      {R"({"event":"move","dx":"1","dy":2})", fault, refused, refused},
      {R"({"event":"scroll","dx":0,"dy":1,"natural":null})", admitted, admitted, refused},
      {R"({"event":"contact","dx":0,"dy":0})", fault, refused, fault},
      {R"({"event":"contact","active":"on","fingers":2,"dx":0,"dy":0})", fault, refused, fault},
      {R"({"event":"contact","active":true,"fingers":300,"dx":0,"dy":0})", fault, refused, fault},
      {R"({"event":"contact","active":true,"fingers":3})", admitted, refused, refused},
      {R"({"event":"button","button":"left"})", fault, refused, fault},
      {R"({"event":"button","button":"middle","active":true})", fault, refused, refused},
      {R"({"event":"reset"})", admitted, refused, refused},
      {R"({"event":"wave"})", fault, refused, refused},
  };
  const auto verdict = [](std::string_view text, TrackpadRoad road) {
    auto value = records::parse_json_value_text(text);
    EXPECT_TRUE(value) << text;
    const auto admission = admit_trackpad_json_event(*value, road);
    if (!admission) return refused;
    return admission->has_value() ? admitted : fault;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.text, TrackpadRoad::message), c.message) << c.text;
    EXPECT_EQ(verdict(c.text, TrackpadRoad::batch), c.batch) << c.text;
    EXPECT_EQ(verdict(c.text, TrackpadRoad::lane), c.lane) << c.text;
  }
}

}  // namespace
}  // namespace tessarix::trackpad
