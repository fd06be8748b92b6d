// The plain lane's datagram forms: the "QMT2" byte table and the JSON gate.
#include "trackpad/trackpad_datagram.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace tessarix::trackpad {
namespace {

using records::JsonObject;
using records::JsonValue;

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

std::string message_text(const std::optional<TrackpadLaneMessage>& m) {
  return m ? records::to_compact_text(JsonValue(m->message)) : "(dropped)";
}

TEST(TrackpadDatagram, KindsBecomeTheirMessages) {
  struct Case {
    Fields fields;
    std::string_view message;
  };
  auto with = [](std::uint8_t kind, auto change) {
    Fields f;
    f.kind = kind;
    change(f);
    return f;
  };
  const std::vector<Case> cases = {
      {with(1, [](Fields& f) { f.fingers = 1; }),
       R"({"active":true,"dx":1.5,"dy":-2.0,"event":"contact","fingers":1,"seq":9,"type":"trackpad.event"})"},
      {with(1, [](Fields& f) { f.fingers = 2; }),
       R"({"active":false,"dx":1.5,"dy":-2.0,"event":"contact","fingers":2,"seq":9,"type":"trackpad.event"})"},
      {with(2, [](Fields&) {}),
       R"({"dx":1.5,"dy":-2.0,"event":"move","seq":9,"type":"trackpad.event"})"},
      {with(3, [](Fields& f) { f.selector = 0; }),
       R"({"dx":1.5,"dy":-2.0,"event":"scroll","natural":null,"seq":9,"type":"trackpad.event"})"},
      {with(3, [](Fields& f) { f.selector = 2; }),
       R"({"dx":1.5,"dy":-2.0,"event":"scroll","natural":false,"seq":9,"type":"trackpad.event"})"},
      {with(4, [](Fields& f) { f.selector = 2; }),
       R"({"button":"right","event":"click","seq":9,"type":"trackpad.event"})"},
      {with(4, [](Fields& f) { f.selector = 1; }),
       R"({"button":"left","event":"click","seq":9,"type":"trackpad.event"})"},
      {with(5, [](Fields& f) { f.fingers = 3; }), R"({"active":true,"type":"trackpad.mode"})"},
      {with(5, [](Fields& f) { f.fingers = 0; }), R"({"active":false,"type":"trackpad.mode"})"},
      {with(6, [](Fields& f) { f.fingers = 0; }),
       R"({"active":false,"button":"left","event":"button","seq":9,"type":"trackpad.event"})"},
      {with(7, [](Fields& f) { f.dx = -0.5f; }),
       R"({"event":"system_gesture","gesture":"space_left","seq":9,"type":"trackpad.event"})"},
      {with(7, [](Fields& f) { f.dx = -0.0f; }),
       R"({"event":"system_gesture","gesture":"space_right","seq":9,"type":"trackpad.event"})"},
      {with(2, [](Fields& f) { f.dx = 10000.0f; }),
       R"({"dx":10000.0,"dy":-2.0,"event":"move","seq":9,"type":"trackpad.event"})"},
  };
  for (const auto& c : cases) {
    const auto bytes = datagram(c.fields);
    auto decoded = handle_trackpad_datagram(bytes);
    ASSERT_TRUE(decoded) << c.message;
    EXPECT_EQ(decoded->token, "tok");
    EXPECT_EQ(message_text(decoded), c.message);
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
  add([](Fields& f) { f.token = "\xED\xA0\x80"; });  // a surrogate
  add([](Fields& f) { f.token = "\xC0\xAF"; });      // overlong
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
      // The whole object travels on, "type" and "token" included.
      EXPECT_TRUE(decoded->message.contains("token"));
      EXPECT_TRUE(decoded->message.contains("type"));
    }
  }
}

}  // namespace
}  // namespace tessarix::trackpad
