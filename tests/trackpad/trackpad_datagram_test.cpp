// The plain lane's datagram forms: the "QMT2" byte table and the JSON gate, both read into the
// typed requests the lane hands on.
#include "trackpad/trackpad_datagram.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessarix::trackpad {
namespace {

struct Fields {
  std::uint8_t version = 1;
  std::uint8_t kind = 2;
  std::uint64_t seq = 9;
  float dx = 1.5f;
  float dy = -2.0f;
  std::uint8_t fingers = 1;
  std::uint8_t selector = 0;
  std::string token = "tok";
};

std::vector<std::uint8_t> datagram(const Fields& f) {
  std::vector<std::uint8_t> out = {'Q', 'M', 'T', '2', f.version, f.kind};
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(f.seq >> (8 * k)));
  for (float v : {f.dx, f.dy}) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  out.push_back(f.fingers);
  out.push_back(f.selector);
  out.push_back(static_cast<std::uint8_t>(f.token.size()));
  out.insert(out.end(), f.token.begin(), f.token.end());
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(TrackpadDatagram, KindsBecomeTheirMessages) {
  struct Case {
    Fields fields;
    TrackpadLaneRequest request;
  };
  auto with = [](std::uint8_t kind, auto change) {
    Fields f;
    f.kind = kind;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {with(1, [](Fields& f) { f.fingers = 1; }),
       TrackpadEvent(Contact{true, std::uint8_t{1}, 1.5, -2.0, 9u})},
      {with(1, [](Fields& f) { f.fingers = 2; }),
       TrackpadEvent(Contact{false, std::uint8_t{2}, 1.5, -2.0, 9u})},
      {with(2, [](Fields&) {}), TrackpadEvent(Move{1.5, -2.0, std::nullopt, std::nullopt, 9u})},
      {with(3, [](Fields& f) { f.selector = 0; }),
       TrackpadEvent(Scroll{1.5, -2.0, std::nullopt, std::nullopt, 9u})},
      {with(3, [](Fields& f) { f.selector = 2; }),
       TrackpadEvent(Scroll{1.5, -2.0, std::nullopt, false, 9u})},
      {with(4, [](Fields& f) { f.selector = 2; }), TrackpadEvent(Click{TrackpadButton::right, 9u})},
      {with(4, [](Fields& f) { f.selector = 1; }), TrackpadEvent(Click{TrackpadButton::left, 9u})},
      {with(5, [](Fields& f) { f.fingers = 3; }), TrackpadModeSwitch{true}},
      {with(5, [](Fields& f) { f.fingers = 0; }), TrackpadModeSwitch{false}},
      {with(6, [](Fields& f) { f.fingers = 0; }),
       TrackpadEvent(Button{TrackpadButton::left, false, 9u})},
      {with(7, [](Fields& f) { f.dx = -0.5f; }),
       TrackpadEvent(SystemGesture{TrackpadGesture::space_left, 9u})},
      {with(7, [](Fields& f) { f.dx = -0.0f; }),
       TrackpadEvent(SystemGesture{TrackpadGesture::space_right, 9u})},
      {with(2, [](Fields& f) { f.dx = 10000.0f; }),
       TrackpadEvent(Move{10000.0, -2.0, std::nullopt, std::nullopt, 9u})},
  };
  for (const auto& c : cases) {
    const auto bytes = datagram(c.fields);
    auto decoded = handle_trackpad_datagram(bytes);
    ASSERT_TRUE(decoded) << int(c.fields.kind);
    EXPECT_EQ(decoded->token, "tok");
    EXPECT_EQ(decoded->request, c.request) << int(c.fields.kind);
    // The fixed layout alone decodes to the same, its token a view into the bytes.
    auto fixed = decode_trackpad_datagram(bytes);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->request, c.request);
    EXPECT_EQ(fixed->token.data(), reinterpret_cast<const char*>(bytes.data()) + 25);
  }
}

TEST(TrackpadDatagram, BrokenBinaryFormsAreDroppedAndNeverReadAsJson) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float above = std::nextafter(10000.0f, 20000.0f);
  std::vector<std::vector<std::uint8_t>> broken;
  auto add = [&](auto change) {
    Fields f;
    change(f);
    broken.push_back(datagram(f));
  };
  add([](Fields& f) { f.version = 2; });
  add([](Fields& f) { f.version = 0; });
  add([](Fields& f) { f.kind = 0; });
  add([](Fields& f) { f.kind = 8; });
  add([](Fields& f) { f.fingers = 6; });
  add([](Fields& f) { f.selector = 3; });
  add([](Fields& f) { f.token = ""; });
  add([](Fields& f) { f.token = "\xC3\x28"; });
  add([](Fields& f) { f.token = "\xED\xA0\x80"; });      // a surrogate
  add([](Fields& f) { f.token = "\xC0\xAF"; });          // overlong
  add([](Fields& f) { f.token = "01234567\xC3\x28"; });  // past a run of eight ASCII bytes
  add([](Fields& f) { f.token = "0123456789abcde\x80"; });
  for (std::uint8_t kind = 1; kind <= 7; ++kind) {
    for (float bad : {nan, inf, -inf, above, -above}) {
      add([&](Fields& f) { f.kind = kind, f.dx = bad; });
      add([&](Fields& f) { f.kind = kind, f.dy = bad; });
    }
  }
  auto longer = datagram(Fields{});
  longer.push_back('x');
  broken.push_back(longer);
  auto shorter = datagram(Fields{});
  shorter.pop_back();
  broken.push_back(shorter);
  const auto whole = datagram(Fields{});
  broken.emplace_back(whole.begin(), whole.begin() + 24);
  // "QMT2" followed by a JSON object is still the binary form.
  broken.push_back(bytes_of(R"(QMT2{"type":"trackpad.mode","token":"t","active":true})"));
  broken.push_back(bytes_of("QMT2"));
  for (const auto& bytes : broken) {
    EXPECT_FALSE(decode_trackpad_datagram(bytes)) << bytes.size();
    EXPECT_FALSE(handle_trackpad_datagram(bytes)) << bytes.size();
  }
}

TEST(TrackpadDatagram, TokenLengthBounds) {
  Fields longest;
  longest.token = std::string(255, 'a');
  auto bytes = datagram(longest);
  EXPECT_EQ(bytes.size(), 280u);
  ASSERT_TRUE(handle_trackpad_datagram(bytes));
  EXPECT_EQ(handle_trackpad_datagram(bytes)->token, longest.token);

  Fields accented;
  accented.token = "01234567\xC3\xA9" + std::string(20, 'z') + "\xF0\x9F\x98\x80";
  ASSERT_TRUE(decode_trackpad_datagram(datagram(accented)));
  EXPECT_EQ(decode_trackpad_datagram(datagram(accented))->token, accented.token);

  Fields ten;
  ten.token = "0123456789";
  EXPECT_EQ(datagram(ten).size(), 35u);
  EXPECT_TRUE(decode_trackpad_datagram(datagram(ten)));
}

TEST(TrackpadJsonDatagram, GateTable) {
  const std::string t255(255, 'a');
  const std::string t256(256, 'a');
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"({"type":"trackpad.event","token":"tk","event":"move","dx":1,"dy":-2.5})", true},
      {R"({"type":"trackpad.event","token":"tk","event":"move","dx":10000,"dy":0})", true},
      {R"({"type":"trackpad.event","token":"tk","event":"move","dx":10000.001,"dy":0})", false},
      {R"({"type":"trackpad.event","token":"tk","event":"contact","active":true,"dy":0})", false},
      {R"({"type":"trackpad.event","token":"tk","event":"contact","dx":0,"dy":0})", true},
      {R"({"type":"trackpad.event","token":"tk","event":"scroll","dx":0,"dy":1})", true},
      {R"({"type":"trackpad.event","token":"tk","event":"scroll","dx":0,"dy":1,"natural":"yes"})",
       false},
      {R"({"type":"trackpad.event","token":"tk","event":"scroll","dx":0,"dy":1,"natural":null})",
       false},
      {R"({"type":"trackpad.event","token":"tk","event":"move","dx":"1","dy":1})", false},
      {R"({"type":"trackpad.event","token":"tk","event":"click","button":"left"})", true},
      {R"({"type":"trackpad.event","token":"tk","event":"button","button":"middle"})", false},
      {R"({"type":"trackpad.event","token":"tk","event":"system_gesture","gesture":"space_right"})",
       true},
      {R"({"type":"trackpad.event","token":"tk","event":"system_gesture","gesture":"up"})", false},
      {R"({"type":"trackpad.event","token":"tk","event":"reset"})", false},
      {R"({"type":"trackpad.event","token":"tk"})", false},
      {R"({"type":"trackpad.mode","token":"tk","active":true})", true},
      {R"({"type":"trackpad.mode","token":"tk","active":"true"})", false},
      {R"({"type":"trackpad.mode","token":"tk"})", false},
      {R"({"type":"keyboard.event","token":"tk","active":true})", false},
      {R"({"type":"trackpad.mode","token":7,"active":true})", false},
      {R"({"type":"trackpad.mode","token":"","active":true})", false},
      {R"({"type":"trackpad.mode","active":true})", false},
      {R"({"type":"trackpad.mode","token":")" + t255 + R"(","active":true})", true},
      {R"({"type":"trackpad.mode","token":")" + t256 + R"(","active":true})", false},
      {R"(["trackpad.mode"])", false},
      {R"({"type":"trackpad.mode","token":"tk","active":true} x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto decoded = handle_trackpad_datagram(bytes_of(c.text));
    EXPECT_EQ(decoded.has_value(), c.accepted) << c.text;
    if (decoded && c.accepted) {
      // The sender's token travels on with what the datagram asks.
      EXPECT_TRUE(decoded->token == "tk" || decoded->token == t255) << c.text;
      const bool is_mode = c.text.find("trackpad.mode") != std::string::npos;
      EXPECT_EQ(std::holds_alternative<TrackpadModeSwitch>(decoded->request), is_mode) << c.text;
    }
  }
}

// What an admitted JSON datagram asks: the event read once, a mode switch, or, for an event that
// passes the lane's checks but not the reader, the reader's fault (acknowledged, then logged).
TEST(TrackpadJsonDatagram, RequestsRead) {
  struct Case {
    std::string_view text;
    TrackpadLaneRequest request;
  };
  const auto unreadable = [](std::string_view fault) {
    return TrackpadLaneRequest(UnreadableTrackpadEvent{std::string(fault)});
  };
  const std::vector<Case> cases = {
      {R"({"type":"trackpad.event","token":"tk","event":"move","dx":1,"dy":-2.5,"dt":9,"seq":3})",
       TrackpadEvent(Move{1, -2.5, 9.0, std::nullopt, 3u})},
      {R"({"type":"trackpad.event","token":"tk","event":"scroll","dx":0,"dy":1,"natural":true})",
       TrackpadEvent(Scroll{0, 1, std::nullopt, true, std::nullopt})},
      {R"({"type":"trackpad.event","token":"tk","event":"contact","active":true,"fingers":9,"dx":0,"dy":0})",
       TrackpadEvent(Contact{true, std::uint8_t{9}, 0.0, 0.0, std::nullopt})},
      {R"({"type":"trackpad.event","token":"tk","event":"click","button":"right"})",
       TrackpadEvent(Click{TrackpadButton::right, std::nullopt})},
      {R"({"type":"trackpad.mode","token":"tk","active":false})", TrackpadModeSwitch{false}},
      {R"({"type":"trackpad.event","token":"tk","event":"contact","dx":0,"dy":0})",
       unreadable("missing field `active`")},
      {R"({"type":"trackpad.event","token":"tk","event":"move","dx":1,"dy":2,"seq":-1})",
       unreadable("invalid value: integer `-1`, expected u64")},
      {R"({"type":"trackpad.event","token":"tk","event":"button","button":"left"})",
       unreadable("missing field `active`")},
  };
  for (const auto& c : cases) {
    auto decoded = handle_trackpad_datagram(bytes_of(c.text));
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(decoded->token, "tk");
    if (const auto* fault = std::get_if<UnreadableTrackpadEvent>(&c.request)) {
      const auto* got = std::get_if<UnreadableTrackpadEvent>(&decoded->request);
      ASSERT_NE(got, nullptr) << c.text;
      EXPECT_NE(got->fault.find(fault->fault), std::string::npos) << got->fault;
      continue;
    }
    EXPECT_EQ(decoded->request, c.request) << c.text;
  }
  // Refused whatever else the body holds: the lane's own fields decide before the reader's.
  for (std::string_view text : {
           R"({"type":"trackpad.event","token":"tk","event":"move","dx":20000,"dy":0,"seq":-1})",
           R"({"type":"trackpad.event","token":"tk","event":"contact","dy":0,"active":"x"})",
           R"({"type":"trackpad.event","token":"tk","event":"click","button":"middle","seq":-1})",
       }) {
    EXPECT_FALSE(handle_trackpad_datagram(bytes_of(text))) << text;
  }
}

}  // namespace
}  // namespace tessarix::trackpad
