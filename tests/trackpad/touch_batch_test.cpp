// The "touch.input" reader: scroll detection, the phase word, seq and the defaults.
#include "trackpad/touch_batch.h"

#include <gtest/gtest.h>

#include "records/json_reader.h"

namespace tessarix::trackpad {
namespace {

TouchInput read_touches(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  EXPECT_TRUE(value && value->as_object()) << text;
  return read_touch_input_batch(*value->as_object());
}

using Contacts = std::vector<TouchContact>;

TEST(TouchInputBatch, ReadsScrollsAndContacts) {
  struct Case {
    std::string_view text;
    TouchInput expected;
  };
  const std::vector<Case> cases = {
      {R"({"type":"touch.input","touches":[{"x":10,"y":20}]})",
       Contacts{{"touch.input", 10, 20, 1.0, std::nullopt, std::nullopt}}},
      {R"({"type":"touch.input","action":"down","touches":[{"x":1,"y":2},{"x":3,"y":4}]})",
       Contacts{{"down", 1, 2, 1.0, std::nullopt, std::nullopt},
                {"down", 3, 4, 1.0, std::nullopt, std::nullopt}}},
      {R"({"type":"touch.input","action":"down","seq":5,"touches":[{"x":1,"y":2},{"x":3,"y":4}]})",
       Contacts{{"down", 1, 2, 1.0, std::nullopt, 5u}}},
      {R"({"type":"touch.input","action":"up","seq":-1,"touches":[{"x":1},{"y":4}]})",
       Contacts{{"up", 1, 0, 1.0, std::nullopt, std::nullopt},
                {"up", 0, 4, 1.0, std::nullopt, std::nullopt}}},
      {R"({"type":"touch.input","action":"up","seq":1.5,"touches":[{"x":1},{"y":4}]})",
       Contacts{{"up", 1, 0, 1.0, std::nullopt, std::nullopt},
                {"up", 0, 4, 1.0, std::nullopt, std::nullopt}}},
      {R"({"type":"touch.input","scrollDeltaY":-120,"touches":[{"x":1}]})", TouchScroll{0, -120}},
      {R"({"type":"touch.input","touchType":"scroll"})", TouchScroll{0, 0}},
      {R"({"type":"touch.input","scrollDeltaX":"far"})", TouchScroll{0, 0}},
      {R"({"type":"touch.input","action":7,"touches":[{}]})",
       Contacts{{"move", 0, 0, 1.0, std::nullopt, std::nullopt}}},
      {R"({"type":"touch.input","button":"right","touches":[{"pressure":0.25,"x":"a"}]})",
       Contacts{{"touch.input", 0, 0, 0.25, std::string("right"), std::nullopt}}},
      {R"({"type":"touch.input","touches":{"x":1}})", Contacts{}},
      {R"({"type":"touch.input"})", Contacts{}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_touches(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tessarix::trackpad
