// The state snapshot: the start snapshot's message byte for byte, the patch key sets, the value
// rules inside messages (left-out keys, widened floats, byte order), the lyric-line comparison,
// and proof that the directly written snapshot text equals the text of its JSON value.
#include "state/snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>

#include "platform/standin/standin_data_protection.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/record.h"
#include "records/value_text.h"
#include "runtime/clock.h"
#include "state/companion_data.h"
#include "state/deck.h"
#include "state/stored_state.h"
#include "test_files.h"

namespace tessarix::state {
namespace {

using records::JsonObject;
using records::JsonValue;
using records::LyricLine;
using records::to_compact_text;

std::set<std::string> state_keys(const JsonValue& message) {
  std::set<std::string> keys;
  const JsonValue* state = message.get("state");
  if (state == nullptr || !state->is_object()) return keys;
  for (const auto& [key, value] : *state->as_object()) keys.insert(key);
  return keys;
}

TEST(StartSnapshot, MessageOfAFreshStartIsExact) {
  testing_support::TempFolder folder;
  const char* previous = std::getenv("TESSARIX_CONFIG_DIR");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TESSARIX_CONFIG_DIR", folder.path().c_str(), 1);
  runtime::ManualClock clock;
  platform::StandinDataProtection protection;
  CompanionData data = load_stored_state(std::string(64, 'd'), clock, protection);
  if (saved) {
    ::setenv("TESSARIX_CONFIG_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TESSARIX_CONFIG_DIR");
  }

  const std::string expected =
      R"({"state":{"activeProfileId":"default","desktopPlatform":"windows","devices":[)"
      R"({"id":"desktop-dev","isConnected":true,"lastSeenAt":"2024-01-01T00:00:00.000Z",)"
      R"("name":"Desktop UI","pairedAt":"2024-01-01T00:00:00.000Z","platform":"desktop"}],)"
      R"("lyrics":{"isAvailable":false,"lines":[],"status":"not_found"},)"
      R"("music":{"isAvailable":false,"isPlaying":false,"source":"os media"},)"
      R"("obs":{"isConfigured":false,"isConnected":false,"isRecording":false,"isStreaming":false},)"
      R"("profiles":[{"activePageId":"main","id":"default","name":"Daily Controls","pages":[)"
      R"({"buttons":[)"
      R"({"actions":[{"type":"volume_mute"}],"color":"#334155",)"
      R"("iconAssetId":"builtin:volume-mute","id":"mute","label":"Mute"},)"
      R"({"actions":[{"type":"media_play_pause"}],"color":"#0f766e",)"
      R"("iconAssetId":"builtin:play","id":"play","label":"Play"},)"
      R"({"actions":[{"type":"open_url","url":"https://example.com/"}],"color":"#2563eb",)"
      R"("iconAssetId":"builtin:web","id":"browser","label":"Browser"},)"
      R"({"actions":[{"keys":["primary","c"],"type":"hotkey"}],"color":"#4b3b69",)"
      R"("iconAssetId":"builtin:copy","id":"copy","label":"Copy"}],)"
      R"("columns":4,"id":"main","name":"Main"}]}],)"
      R"("system":{"cpuPercent":0.0,"memoryPercent":0.0,"memoryTotalBytes":0,"memoryUsedBytes":0,)"
      R"("networkRxBytesPerSec":0,"networkTxBytesPerSec":0,"updatedAt":"2024-01-01T00:00:00.000Z"}},)"
      R"("type":"state.snapshot"})";
  EXPECT_EQ(snapshot_message_text(data.snapshot), expected);
  EXPECT_EQ(to_compact_text(snapshot_message(data.snapshot)), expected);
}

TEST(SnapshotMessage, TargetTokenStandsBetweenStateAndType) {
  records::StateSnapshot snapshot = starting_snapshot("t", default_deck_config());
  const std::string text = snapshot_message_text(snapshot, "tok\"en");
  EXPECT_TRUE(text.starts_with(R"({"state":{"activeProfileId":"default",)"));
  EXPECT_TRUE(text.ends_with(R"(},"targetToken":"tok\"en","type":"state.snapshot"})")) << text;
  EXPECT_EQ(text, to_compact_text(snapshot_message(snapshot, "tok\"en")));
}

TEST(SnapshotMessage, PartsLeaveAbsentKeysOutAndWidenFloats) {
  records::StateSnapshot snapshot = starting_snapshot("t", default_deck_config());
  snapshot.music.title = "Song";
  snapshot.music.volume_percent = 40;
  snapshot.lyrics.lines = {LyricLine{5, std::nullopt, "x"}, LyricLine{7, 9, "y"}};
  snapshot.system.cpu_percent = 12.3f;
  snapshot.system.memory_percent = std::numeric_limits<float>::quiet_NaN();
  snapshot.system.cpu_temperature_celsius = 45.7f;
  snapshot.system.battery_percent = 0.1f;
  snapshot.system.battery_is_charging = false;
  snapshot.obs.current_scene = "Live";

  const JsonValue message = snapshot_message(snapshot);
  const std::string text = snapshot_message_text(snapshot);
  EXPECT_EQ(text, to_compact_text(message));
  const JsonValue* state = message.get("state");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(to_compact_text(*state->get("music")),
            R"({"isAvailable":false,"isPlaying":false,"source":"os media","title":"Song",)"
            R"("volumePercent":40})");
  EXPECT_EQ(to_compact_text(*state->get("lyrics")->get("lines")),
            R"([{"startMs":5,"text":"x"},{"endMs":9,"startMs":7,"text":"y"}])");
  EXPECT_EQ(to_compact_text(*state->get("system")),
            R"({"batteryIsCharging":false,"batteryPercent":0.10000000149011612,)"
            R"("cpuPercent":12.300000190734863,"cpuTemperatureCelsius":45.70000076293945,)"
            R"("memoryPercent":null,"memoryTotalBytes":0,"memoryUsedBytes":0,)"
            R"("networkRxBytesPerSec":0,"networkTxBytesPerSec":0,"updatedAt":"t"})");
  EXPECT_EQ(to_compact_text(*state->get("obs")),
            R"({"currentScene":"Live","isConfigured":false,"isConnected":false,)"
            R"("isRecording":false,"isStreaming":false})");
  EXPECT_NE(text.find(R"("cpuPercent":12.300000190734863)"), std::string::npos);
  EXPECT_EQ(text.find("artist"), std::string::npos);
}

struct PatchCase {
  const char* name;
  std::function<JsonValue(const records::StateSnapshot&)> build;
  std::set<std::string> keys;
};

class PatchKeySets : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchKeySets, CarryOnlyTheirPartsWithTheirWholeValues) {
  records::StateSnapshot snapshot = starting_snapshot("t", default_deck_config());
  snapshot.devices.push_back(
      records::Device{"phone", "Phone", "ios", "t", std::nullopt, std::nullopt, std::nullopt});
  const JsonValue patch = GetParam().build(snapshot);
  ASSERT_NE(patch.get("type"), nullptr);
  EXPECT_EQ(to_compact_text(*patch.get("type")), R"("state.patch")");
  ASSERT_EQ(patch.as_object()->size(), 2u) << "only state and type";
  EXPECT_EQ(state_keys(patch), GetParam().keys);
  // Each part is as it stands in the snapshot message.
  const JsonValue whole = snapshot_message(snapshot);
  for (const auto& key : GetParam().keys) {
    EXPECT_EQ(*patch.get("state")->get(key), *whole.get("state")->get(key)) << key;
  }
  const std::string text = to_compact_text(patch);
  EXPECT_TRUE(text.starts_with(R"({"state":{)")) << text;
  EXPECT_TRUE(text.ends_with(R"(},"type":"state.patch"})")) << text;
}

INSTANTIATE_TEST_SUITE_P(
    SnapshotMessage, PatchKeySets,
    ::testing::Values(
        PatchCase{
            "Devices", [](const auto& s) { return devices_patch_message(s.devices); }, {"devices"}},
        PatchCase{"DeckSaved",
                  [](const auto& s) { return deck_patch_message(s.profiles, s.active_profile_id); },
                  {"activeProfileId", "profiles"}},
        PatchCase{"ButtonActions",
                  [](const auto& s) {
                    return button_actions_patch_message(s.music, s.obs, s.profiles,
                                                        s.active_profile_id);
                  },
                  {"activeProfileId", "music", "obs", "profiles"}},
        PatchCase{"PageSelected",
                  [](const auto& s) { return page_select_patch_message(s.profiles); },
                  {"profiles"}},
        PatchCase{"Media",
                  [](const auto& s) { return media_patch_message(s.music, s.lyrics); },
                  {"lyrics", "music"}},
        PatchCase{"Music", [](const auto& s) { return music_patch_message(s.music); }, {"music"}},
        PatchCase{
            "System", [](const auto& s) { return system_patch_message(s.system); }, {"system"}},
        PatchCase{"Obs", [](const auto& s) { return obs_patch_message(s.obs); }, {"obs"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SameLyricLines, ComparesStartPresenceAndValueOfEndAndTextBytes) {
  const std::vector<LyricLine> base{LyricLine{1, 2, "a"}, LyricLine{3, std::nullopt, "b"}};
  EXPECT_TRUE(same_lyric_lines({}, {}));
  EXPECT_TRUE(same_lyric_lines(base, base));
  auto changed = [&](auto change) {
    auto other = base;
    change(other);
    return same_lyric_lines(base, other);
  };
  EXPECT_FALSE(changed([](auto& l) { l[0].end_ms.reset(); })) << "presence of endMs alone";
  EXPECT_FALSE(changed([](auto& l) { l[0].end_ms = 0; }));
  EXPECT_FALSE(changed([](auto& l) { l[1].start_ms = 4; }));
  EXPECT_FALSE(changed([](auto& l) { l[1].text = "B"; }));
  EXPECT_FALSE(changed([](auto& l) { l.pop_back(); }));
  EXPECT_FALSE(same_lyric_lines({}, base));
}

// ---- the direct text against the value's text ---------------------------------------------------

// Texts that put each special byte at every position of the eight-byte words the direct writer
// checks, next to plain and non-ASCII ones.
class TextMaker {
 public:
  explicit TextMaker(unsigned seed) : random_(seed) {}

  std::string text() {
    static const std::string kAlphabet[] = {"a",
                                            "Z",
                                            "0",
                                            "-",
                                            "/",
                                            " ",
                                            "\x7f",
                                            "\xc3\xa9",
                                            "\xe2\x80\xa8",
                                            "\"",
                                            "\\",
                                            "\n",
                                            "\t",
                                            "\x01",
                                            "\x1f",
                                            std::string(1, '\0'),
                                            "\x08",
                                            "\x0c",
                                            "\r"};
    const std::size_t length = pick(26);
    const bool plain = pick(3) != 0;
    std::string out;
    for (std::size_t k = 0; k < length; ++k) out += kAlphabet[pick(plain ? 9 : 19)];
    return out;
  }
  std::optional<std::string> maybe_text() {
    if (pick(3) == 0) return std::nullopt;
    return text();
  }
  float a_float() {
    static const float kFloats[] = {0.0f,
                                    -0.0f,
                                    12.3f,
                                    45.7f,
                                    0.1f,
                                    1e16f,
                                    1.5e-7f,
                                    100.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::max()};
    return kFloats[pick(std::size(kFloats))];
  }
  JsonValue value(int depth) {
    switch (pick(depth > 2 ? 6 : 8)) {
      case 0:
        return JsonValue();
      case 1:
        return JsonValue(pick(2) == 0);
      case 2:
        return JsonValue(static_cast<std::int64_t>(random_()) - (1ll << 31));
      case 3:
        return JsonValue(std::numeric_limits<std::uint64_t>::max() - pick(5));
      case 4:
        return JsonValue(static_cast<double>(a_float()) * 1.1);
      case 5:
        return JsonValue(text());
      case 6: {
        records::JsonArray items;
        for (std::size_t k = pick(4); k > 0; --k) items.push_back(value(depth + 1));
        return JsonValue(std::move(items));
      }
      default: {
        JsonObject object;
        for (std::size_t k = pick(4); k > 0; --k) object.insert(text(), value(depth + 1));
        return JsonValue(std::move(object));
      }
    }
  }
  std::size_t pick(std::size_t bound) { return random_() % bound; }

 private:
  std::mt19937 random_;
};

records::StateSnapshot random_snapshot(TextMaker& make) {
  records::StateSnapshot s;
  s.desktop_platform = make.text();
  s.active_profile_id = make.text();
  for (std::size_t p = make.pick(3); p > 0; --p) {
    records::Profile profile{make.text(), make.text(), make.text(), {}};
    for (std::size_t g = make.pick(3); g > 0; --g) {
      records::DeckPage page{
          make.text(), make.text(), static_cast<std::uint8_t>(make.pick(256)), {}};
      for (std::size_t b = make.pick(4); b > 0; --b) {
        records::DeckButton button{make.text(), make.text(), make.maybe_text(), make.text(), {}};
        for (std::size_t a = make.pick(3); a > 0; --a) button.actions.push_back(make.value(0));
        page.buttons.push_back(std::move(button));
      }
      profile.pages.push_back(std::move(page));
    }
    s.profiles.push_back(std::move(profile));
  }
  s.music = {make.pick(2) == 0, make.pick(2) == 0, make.maybe_text(), make.maybe_text(),
             make.maybe_text(), make.maybe_text(), std::nullopt,      make.pick(9),
             std::nullopt,      make.maybe_text()};
  if (make.pick(2) == 0) s.music.duration_ms = std::numeric_limits<std::uint64_t>::max();
  if (make.pick(2) == 0) s.music.volume_percent = static_cast<std::uint8_t>(make.pick(256));
  s.lyrics = {make.pick(2) == 0, make.text(), make.maybe_text(), {}};
  for (std::size_t k = make.pick(5); k > 0; --k) {
    std::optional<std::uint64_t> end;
    if (make.pick(2) == 0) end = make.pick(100000);
    s.lyrics.lines.push_back(LyricLine{make.pick(100000), end, make.text()});
  }
  s.system.cpu_percent = make.a_float();
  s.system.memory_percent = make.a_float();
  s.system.memory_used_bytes = make.pick(1u << 30);
  if (make.pick(2) == 0) s.system.cpu_temperature_celsius = make.a_float();
  if (make.pick(2) == 0) s.system.gpu_temperature_celsius = make.a_float();
  if (make.pick(2) == 0) s.system.battery_percent = make.a_float();
  if (make.pick(2) == 0) s.system.battery_is_charging = make.pick(2) == 0;
  s.system.power_source = make.maybe_text();
  s.system.updated_at = make.text();
  s.obs = {make.pick(2) == 0, make.pick(2) == 0, make.maybe_text(), make.pick(2) == 0,
           make.pick(2) == 0};
  for (std::size_t k = make.pick(3); k > 0; --k) {
    std::optional<bool> connected;
    if (make.pick(2) == 0) connected = make.pick(2) == 0;
    s.devices.push_back(records::Device{make.text(), make.text(), make.text(), make.text(),
                                        make.maybe_text(), connected, make.maybe_text()});
  }
  return s;
}

TEST(SnapshotText, DirectTextEqualsTheTextOfTheValueOnRandomSnapshots) {
  TextMaker make(20261215);
  for (int round = 0; round < 400; ++round) {
    const records::StateSnapshot snapshot = random_snapshot(make);
    std::optional<std::string> token;
    if (round % 2 == 0) token = make.text();
    const std::string direct = snapshot_message_text(snapshot, token);
    const std::string through_value = to_compact_text(snapshot_message(snapshot, token));
    ASSERT_EQ(direct, through_value) << "round " << round;
  }
}

// The direct writer is generic: maps, pairs and word enumerations take the same text too.
struct Gauge {
  std::map<std::string, std::uint32_t> totals;
  std::pair<double, double> focus;
  std::optional<std::int32_t> offset;
  std::optional<std::string> note;
};

}  // namespace
}  // namespace tessarix::state

template <>
inline constexpr auto tessarix::records::record_of<tessarix::state::Gauge> =
    tessarix::records::record("Gauge", field("totals", &tessarix::state::Gauge::totals),
                              field("focus", &tessarix::state::Gauge::focus),
                              field("offset", &tessarix::state::Gauge::offset),
                              field("note", &tessarix::state::Gauge::note).leave_out_when_absent());

namespace tessarix::state {
namespace {

TEST(SnapshotText, DirectTextCoversMapsPairsAndNulls) {
  Gauge gauge{
      {{"b\"", 2}, {"a", 1}, {"\xc3\xa9", 3}, {"B", 0}}, {1.0, -0.0}, std::nullopt, std::nullopt};
  EXPECT_EQ(records::to_json_value_text(gauge),
            R"({"focus":[1.0,-0.0],"offset":null,"totals":{"B":0,"a":1,"b\"":2,"é":3}})");
  EXPECT_EQ(records::to_json_value_text(gauge), to_compact_text(records::to_json_value(gauge)));
  gauge.offset = -5;
  gauge.note = std::string(40, 'x') + "\x1b";
  EXPECT_EQ(records::to_json_value_text(gauge), to_compact_text(records::to_json_value(gauge)));

  // Appending continues the text already in the buffer.
  std::string out = "prefix:";
  records::append_json_value_text(out, std::vector<LyricLine>{LyricLine{1, 2, "a"}});
  EXPECT_EQ(out, R"(prefix:[{"endMs":2,"startMs":1,"text":"a"}])");
}

}  // namespace
}  // namespace tessarix::state
