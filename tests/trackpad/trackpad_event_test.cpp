// The trackpad event record: both JSON shapes, the value rules and the error texts.
#include "trackpad/trackpad_event.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessarix::trackpad
