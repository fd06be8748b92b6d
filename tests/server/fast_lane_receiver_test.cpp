// The fast lane: header rules, both protocol versions, replay windows, body decoding, and the
// receiver on loopback against sessions placed in the state's table.
#include "server/lanes/fast_lane_receiver.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "gamepad/gamepad_worker.h"
#include "platform/standin/recording_gamepad_bus.h"
#include "platform/standin/recording_input_injector.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "state/client_events.h"
#include "state/companion_data.h"
#include "trackpad_lanes_fixture.h"

namespace tessarix::server {
namespace {

namespace ts = transport_security;
using testing::LaneClient;
using testing::TrackpadLanesTest;

const std::string kSessionOwner(64, 'c');

state::FastLaneSession make_session(std::uint8_t seed, const std::string& owner,
                                    state::SteadyInstant expires) {
  state::FastLaneSession s;
  for (std::size_t k = 0; k < 16; ++k) s.id[k] = static_cast<std::uint8_t>(seed + k);
  for (std::size_t k = 0; k < 32; ++k) s.key[k] = static_cast<std::uint8_t>(seed * 3 + k);
  s.nonce_prefix = {static_cast<std::uint8_t>(seed), 2, 3, 4};
  s.owner_token = owner;
  s.expires_at = expires;
  return s;
}

std::vector<std::uint8_t> trackpad_body(float dx, float dy, std::uint8_t fingers = 1,
                                        std::uint8_t flag = 0) {
  std::vector<std::uint8_t> body;
  for (float v : {dx, dy}) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) body.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  body.push_back(fingers);
  body.push_back(flag);
  return body;
}

std::vector<std::uint8_t> gamepad_body(std::uint16_t buttons, std::int16_t lx, std::uint8_t lt) {
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(buttons),
                                    static_cast<std::uint8_t>(buttons >> 8)};
  for (std::int16_t v : {lx, std::int16_t{32767}, std::int16_t{0}, std::int16_t{-32768}}) {
    body.push_back(static_cast<std::uint8_t>(v));
    body.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
  }
  body.push_back(lt);
  body.push_back(0);
  return body;
}

std::optional<std::uint64_t> seq_of(const FastLaneMessage& message) {
  if (const auto* controller = std::get_if<gamepad::ControllerState>(&message)) {
    return controller->seq;
  }
  if (const auto* touch = std::get_if<trackpad::TouchContact>(&message)) return touch->seq;
  return std::visit(
      [](const auto& event) -> std::optional<std::uint64_t> {
        if constexpr (requires { event.seq; }) {
          return event.seq;
        } else {
          return std::nullopt;
        }
      },
      std::get<trackpad::TrackpadEvent>(message));
}

class FastLaneOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions_.push_back(make_session(1, kSessionOwner, now_ + std::chrono::seconds(1800)));
  }

  std::vector<std::uint8_t> seal(std::uint8_t version, std::uint8_t kind, std::uint64_t seq,
                                 const std::vector<std::uint8_t>& body) {
    const auto& s = sessions_.front();
    auto sealed = cipher_.seal(version, kind, s.id, seq, body, {s.key, s.nonce_prefix});
    EXPECT_TRUE(sealed);
    return {sealed->bytes.begin(), sealed->bytes.begin() + static_cast<long>(sealed->size)};
  }

  std::optional<OpenedFastLaneDatagram> open(const std::vector<std::uint8_t>& datagram) {
    return opener_.open(sessions_, now_, datagram);
  }

  std::optional<FastLaneMessage> message_of(const std::vector<std::uint8_t>& datagram) {
    auto opened = open(datagram);
    if (!opened) return std::nullopt;
    return std::move(opened->message);
  }

  state::SteadyInstant now_ = std::chrono::steady_clock::time_point(std::chrono::hours(24));
  state::FastLaneSessions sessions_;
  ts::FastLaneCipher cipher_ = std::move(*ts::FastLaneCipher::create());
  FastLaneOpener opener_ = std::move(*FastLaneOpener::create());
};

TEST(FastLaneSequence, WindowRules) {
  ts::ReplayWindow w;
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, 0));
  EXPECT_FALSE(ts::accept_fast_lane_sequence(w, 0));
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, 100));
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, 37));   // 63 below the highest
  EXPECT_FALSE(ts::accept_fast_lane_sequence(w, 37));  // replayed
  EXPECT_FALSE(ts::accept_fast_lane_sequence(w, 36));  // 64 below: too old
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, 99));
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, 1000));  // a jump of more than 64 clears the mask
  EXPECT_FALSE(ts::accept_fast_lane_sequence(w, 100));
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, 999));
  EXPECT_TRUE(ts::accept_fast_lane_sequence(w, UINT64_MAX));
  EXPECT_FALSE(ts::accept_fast_lane_sequence(w, UINT64_MAX));
}

TEST_F(FastLaneOpenerTest, HeaderRulesRefuseBeforeAnyLookup) {
  auto v3 = seal(3, 1, 5, trackpad_body(1, 2));
  ASSERT_EQ(v3.size(), 56u);
  auto v4 = seal(4, 8, 5, gamepad_body(0, 0, 0));
  ASSERT_EQ(v4.size(), 62u);
  std::vector<std::vector<std::uint8_t>> refused;
  auto changed = [&](std::vector<std::uint8_t> d, std::size_t at, std::uint8_t v) {
    d[at] = v;
    refused.push_back(std::move(d));
  };
  changed(v3, 4, 2);    // format version
  changed(v3, 3, '2');  // "QMT2" is not a fast-lane tag
  for (std::uint8_t kind : {0, 4, 5, 6, 10, 255}) changed(v3, 5, kind);
  changed(v3, 5, 8);  // a kind-8 datagram is 58 bytes
  changed(v4, 5, 9);  // no touch on version 4
  auto longer = v3;
  longer.push_back(0);
  refused.push_back(longer);
  refused.emplace_back(v3.begin(), v3.begin() + 45);
  refused.emplace_back();
  for (const auto& d : refused) {
    EXPECT_FALSE(ts::read_fast_lane_header(d)) << d.size();
    EXPECT_FALSE(open(d));
  }
  EXPECT_TRUE(ts::read_fast_lane_header(v3));
  EXPECT_TRUE(ts::read_fast_lane_header(v4));
}

TEST_F(FastLaneOpenerTest, BothVersionsOpenAndAnswer) {
  struct Case {
    std::uint8_t version;
    std::uint8_t kind;
    std::string_view tag;
    std::uint8_t nonce_mark;
  };
  for (const Case c : {Case{3, 2, "QMA3", 0x80}, Case{4, 2, "QMA4", 0}, Case{3, 8, "QMG3", 0xC0},
                       Case{4, 8, "QMG4", 0}, Case{3, 9, "QMT5", 0xA0}}) {
    const std::uint64_t seq = 0x0102030405060708ull + c.kind + c.version;
    const auto body = c.kind == 8   ? gamepad_body(1, 0, 0)
                      : c.kind == 9 ? trackpad_body(0.5f, 1.0f, 255, 3)
                                    : trackpad_body(3, 4);
    auto opened = open(seal(c.version, c.kind, seq, body));
    ASSERT_TRUE(opened) << c.tag;
    EXPECT_EQ(opened->token, kSessionOwner);
    const auto& r = opened->reply;
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(r.data()), 4), c.tag);
    EXPECT_EQ(r[4], 1);
    EXPECT_TRUE(std::equal(r.begin() + 5, r.begin() + 21, sessions_.front().id.begin()));
    for (std::size_t k = 0; k < 8; ++k)
      EXPECT_EQ(r[21 + k], static_cast<std::uint8_t>(seq >> (8 * k)));
    EXPECT_EQ(seq_of(opened->message), seq);
  }
}

TEST_F(FastLaneOpenerTest, ReplaysAndForgeriesAreRefused) {
  const auto first = seal(3, 2, 7, trackpad_body(1, 1));
  EXPECT_TRUE(open(first));
  EXPECT_FALSE(open(first));
  // The same number once on each stream.
  EXPECT_TRUE(open(seal(3, 8, 7, gamepad_body(0, 0, 0))));
  EXPECT_TRUE(open(seal(3, 9, 7, trackpad_body(0, 0, 0, 0))));
  // Version 4 shares the stream's window.
  EXPECT_FALSE(open(seal(4, 2, 7, trackpad_body(1, 1))));

  for (std::uint8_t version : {3, 4}) {
    auto forged = seal(version, 2, 50 + version, trackpad_body(1, 1));
    forged[35] ^= 0x01;  // inside the ciphertext
    EXPECT_FALSE(open(forged));
    forged[35] ^= 0x01;
    forged[forged.size() - 1] ^= 0x80;  // the tag or authenticator
    EXPECT_FALSE(open(forged));
    forged[forged.size() - 1] ^= 0x80;
    EXPECT_TRUE(open(forged));  // a forgery did not use up the number
  }
  auto foreign = seal(3, 2, 90, trackpad_body(1, 1));
  foreign[6] ^= 0xFF;  // an unknown session
  EXPECT_FALSE(open(foreign));
}

TEST_F(FastLaneOpenerTest, ExpiredSessionsArePurged) {
  const auto datagram = seal(3, 2, 1, trackpad_body(1, 1));
  now_ += std::chrono::seconds(1799);
  EXPECT_TRUE(open(datagram));
  now_ += std::chrono::seconds(1);
  EXPECT_FALSE(open(seal(3, 2, 2, trackpad_body(1, 1))));
  EXPECT_TRUE(sessions_.empty());
}

TEST_F(FastLaneOpenerTest, BodiesBecomeMessages) {
  using namespace trackpad;
  const float above = std::nextafter(10000.0f, 20000.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr std::uint64_t kSeq = 0;  // stands for the datagram's own number
  struct Case {
    std::uint8_t kind;
    std::vector<std::uint8_t> body;
    std::optional<FastLaneMessage> message;  // none: refused
  };
  const std::vector<Case> cases = {
      {1, trackpad_body(1.5, -2, 2),
       TrackpadEvent(Contact{true, std::uint8_t{2}, 1.5, -2.0, kSeq})},
      {2, trackpad_body(10000, 0, 0),
       TrackpadEvent(Move{10000.0, 0.0, std::nullopt, std::nullopt, kSeq})},
      {3, trackpad_body(0, 1, 2, 2), TrackpadEvent(Scroll{0.0, 1.0, std::nullopt, false, kSeq})},
      {7, trackpad_body(0, 0), TrackpadEvent(SystemGesture{TrackpadGesture::space_right, kSeq})},
      {7, trackpad_body(-0.5, 0), TrackpadEvent(SystemGesture{TrackpadGesture::space_left, kSeq})},
      {8, gamepad_body(0x9001, -32768, 255), gamepad::ControllerState{}},
      {9, trackpad_body(1, 0, 255, 3), TouchContact{"cancel", 1.0, 0.0, 1.0, std::nullopt, kSeq}},
      {2, trackpad_body(above, 0), std::nullopt},
      {2, trackpad_body(0, nan), std::nullopt},
      {7, trackpad_body(std::numeric_limits<float>::infinity(), 0), std::nullopt},
      {2, trackpad_body(0, 0, 1, 1), std::nullopt},  // a flag on a move
      {3, trackpad_body(0, 0, 1, 3), std::nullopt},
      {9, trackpad_body(1.01f, 0, 1, 0), std::nullopt},
      {9, trackpad_body(-0.01f, 0, 1, 0), std::nullopt},
      {9, trackpad_body(0, 0, 1, 4), std::nullopt},
  };
  // Every record of the table carries kSeq where the datagram's number belongs.
  const auto numbered = [](FastLaneMessage message, std::uint64_t seq) {
    if (auto* touch = std::get_if<TouchContact>(&message)) touch->seq = seq;
    if (auto* event = std::get_if<TrackpadEvent>(&message)) {
      std::visit(
          [&](auto& e) {
            if constexpr (requires { e.seq; }) e.seq = seq;
          },
          *event);
    }
    return message;
  };
  std::uint64_t seq = 1000;
  for (const auto& c : cases) {
    ++seq;
    const auto datagram = seal(3, c.kind, seq, c.body);
    const auto message = message_of(datagram);
    ASSERT_EQ(message.has_value(), c.message.has_value()) << int(c.kind) << " " << seq;
    if (message && std::holds_alternative<gamepad::ControllerState>(*message)) {
      EXPECT_TRUE(std::holds_alternative<gamepad::ControllerState>(*c.message));
    } else if (message) {
      EXPECT_EQ(*message, numbered(*c.message, seq)) << int(c.kind) << " " << seq;
    }
    if (!c.message) {
      // An authentic body out of range still used up its number.
      auto stream = c.kind == 9 ? 9 : 2;
      EXPECT_FALSE(
          open(seal(3, static_cast<std::uint8_t>(stream), seq, trackpad_body(0, 0, 0, 0))));
    }
  }
}

// The button names of a "gamepad.state" in the order of the datagram's button bits, lowest
// first: the Xbox 360 button word, with Share ("reserved") in the bit the word leaves unused.
constexpr std::array<std::string_view, 16> kButtonNamesByBit = {
    "dpad_up", "dpad_down",  "dpad_left",   "dpad_right",  "start",
    "back",    "left_stick", "right_stick", "left_bumper", "right_bumper",
    "guide",   "reserved",   "a",           "b",           "x",
    "y"};

// The "gamepad.state" a phone sends over its websocket for the input of gamepad_body(buttons,
// lx, lt): the reference that the fast lane's typed reading is held to.
records::JsonObject websocket_form(std::uint64_t seq, std::uint16_t buttons, std::int16_t lx,
                                   std::uint8_t lt) {
  records::JsonArray names;
  for (std::size_t bit = 0; bit < kButtonNamesByBit.size(); ++bit) {
    if ((buttons >> bit) & 1u) names.emplace_back(kButtonNamesByBit[bit]);
  }
  const double left_x = lx < 0 ? lx / 32768.0 : lx / 32767.0;
  return records::JsonObject{{"type", "gamepad.state"},
                             {"seq", records::JsonValue(seq)},
                             {"buttons", std::move(names)},
                             {"leftX", left_x},
                             {"leftY", 1.0},
                             {"rightX", 0.0},
                             {"rightY", -1.0},
                             {"leftTrigger", lt / 255.0},
                             {"rightTrigger", 0.0}};
}

TEST_F(FastLaneOpenerTest, ControllerBodiesReadAsTheirWebsocketMessageWould) {
  // The receiver reads a controller body straight into its state; that state must be the one
  // the controller reads from the same input's websocket message, bit for bit, or the two roads
  // drive differently.
  struct Input {
    std::uint16_t buttons;
    std::int16_t lx;
    std::uint8_t lt;
  };
  std::vector<Input> inputs = {
      {0, 0, 0},         {0xFFFF, -32768, 255}, {0x0800, 1, 1},  // Share alone
      {0x1104, -1, 128}, {0xF7FF, 16384, 127},
  };
  for (std::uint16_t bit = 1; bit != 0; bit = static_cast<std::uint16_t>(bit << 1)) {
    inputs.push_back({bit, static_cast<std::int16_t>(bit), 3});
  }
  ts::FastLaneHeader header;
  header.kind = 8;
  header.stream = ts::FastLaneStream::gamepad;
  header.body_length = 12;
  std::uint64_t seq = 500;
  for (const auto& input : inputs) {
    header.seq = ++seq;
    const auto body = gamepad_body(input.buttons, input.lx, input.lt);
    const auto message = websocket_form(seq, input.buttons, input.lx, input.lt);
    auto from_json = gamepad::read_controller_state(message);
    ASSERT_TRUE(from_json) << from_json.error();
    const auto typed = fast_lane_controller_state(header, body);
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, *from_json) << records::to_compact_text(records::JsonValue(message));

    auto opened = open(seal(3, 8, seq, body));
    ASSERT_TRUE(opened);
    const auto* state = std::get_if<gamepad::ControllerState>(&opened->message);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(*state, *typed);
  }

  // One input against the websocket text itself.
  header.seq = 7;
  const auto text = records::parse_json_value_text(
      R"({"buttons":["dpad_up","reserved","a","y"],"leftTrigger":1.0,"leftX":-1.0,)"
      R"("leftY":1.0,"rightTrigger":0.0,"rightX":0.0,"rightY":-1.0,"seq":7,)"
      R"("type":"gamepad.state"})");
  ASSERT_TRUE(text);
  const auto from_text = gamepad::read_controller_state(*text->as_object());
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*fast_lane_controller_state(header, gamepad_body(0x9801, -32768, 255)), *from_text);
  for (std::size_t size : {0u, 11u, 13u}) {
    EXPECT_FALSE(fast_lane_controller_state(header, std::vector<std::uint8_t>(size)));
  }
}

class FastLaneReceiverTest : public TrackpadLanesTest {
 protected:
  void SetUp() override {
    TrackpadLanesTest::SetUp();
    pair_device(kSessionOwner);
    const auto expires = clock_->steady_now() + std::chrono::seconds(1800);
    auto sessions = state().fast_lane_sessions->lock();
    sessions->push_back(make_session(1, kSessionOwner, expires));
    sessions->push_back(make_session(2, kSessionOwner, expires));
    session_ = sessions->front();
    lane_ = start_lane([](state::CompanionState s, boost::asio::ip::udp::socket socket) {
      return serve_fast_lane_datagrams(std::move(s), std::move(socket));
    });
  }

  std::vector<std::uint8_t> seal(std::uint8_t version, std::uint64_t seq, float dx,
                                 const state::FastLaneSession* s = nullptr) {
    if (s == nullptr) s = &session_;
    auto sealed =
        cipher_.seal(version, 2, s->id, seq, trackpad_body(dx, 0, 1, 0), {s->key, s->nonce_prefix});
    return {sealed->bytes.begin(), sealed->bytes.begin() + static_cast<long>(sealed->size)};
  }

  std::vector<std::uint8_t> seal_controller(std::uint8_t version, std::uint64_t seq,
                                            const std::vector<std::uint8_t>& body,
                                            const state::FastLaneSession& s) {
    auto sealed = cipher_.seal(version, 8, s.id, seq, body, {s.key, s.nonce_prefix});
    return {sealed->bytes.begin(), sealed->bytes.begin() + static_cast<long>(sealed->size)};
  }

  std::uint64_t reply_seq(const std::vector<std::uint8_t>& reply) {
    std::uint64_t seq = 0;
    for (std::size_t k = 8; k-- > 0;) seq = (seq << 8) | reply[21 + k];
    return seq;
  }

  state::FastLaneSession session_;
  ts::FastLaneCipher cipher_ = std::move(*ts::FastLaneCipher::create());
  boost::asio::ip::udp::endpoint lane_;
};

TEST_F(FastLaneReceiverTest, AnswersEachDatagramOnceAndQueuesItsEvent) {
  LaneClient client(lane_);
  const auto v3 = seal(3, 1, 4);
  client.send(v3);
  client.send(v3);  // the copy: no second reply, no second event
  client.send(seal(4, 2, 5));
  auto first = client.receive();
  ASSERT_EQ(first.size(), 45u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "QMA3");
  EXPECT_EQ(reply_seq(first), 1u);
  auto second = client.receive();
  ASSERT_EQ(second.size(), 45u);
  EXPECT_EQ(std::string(second.begin(), second.begin() + 4), "QMA4");
  EXPECT_EQ(reply_seq(second), 2u);

  for (double dx : {4.0, 5.0}) {
    auto event = next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->token, kSessionOwner);
    EXPECT_EQ(std::get<trackpad::Move>(event->event).dx, dx);
  }
  EXPECT_TRUE(no_more_events());
  EXPECT_TRUE(state::read_trackpad_activity(state()));
}

// The recording bus and injector of the fixture's wiring.
struct RecordingControllerDesktop {
  std::shared_ptr<platform::RecordingGamepadBus> bus;
  std::shared_ptr<platform::RecordingInputInjector> injector;
};

TEST_F(FastLaneReceiverTest, ControllerDatagramsDriveTheControllerOfItsOwnerOnly) {
  const RecordingControllerDesktop desktop{controller_bus_, injector_};
  const std::string other(64, 'd');
  pair_device(other);
  const auto others_session =
      make_session(3, other, clock_->steady_now() + std::chrono::seconds(1800));
  state().fast_lane_sessions->lock()->push_back(others_session);
  ASSERT_TRUE(gamepad::wait_controller_ready(*state().gamepad, kSessionOwner));
  (void)desktop.bus->take();

  // a + dpad_left + left_bumper, with Share; left stick far left and down, half left trigger.
  const auto body = gamepad_body(0x1904, -32768, 128);
  LaneClient client(lane_);
  client.send(seal_controller(3, 1, body, others_session));
  client.send(seal_controller(4, 1, body, session_));
  // The loop finishes a datagram's handler before it takes the next one: the trackpad reply
  // means both controller states have been offered.
  client.send(seal(3, 1, 1));
  for (std::string_view tag : {"QMG3", "QMG4", "QMA3"}) {
    auto reply = client.receive();
    ASSERT_EQ(reply.size(), 45u) << tag;
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 4), tag);
  }
  // The owner asking again is answered after every state queued before it has been applied.
  ASSERT_TRUE(gamepad::wait_controller_ready(*state().gamepad, kSessionOwner));

  const std::vector<platform::ControllerReport> expected = {platform::ControllerReport{
      .buttons = 0x1104,
      .left_trigger = 128,
      .right_trigger = 0,
      .left_x = -32768,
      .left_y = 32767,
      .right_x = 0,
      .right_y = -32768,
  }};
  EXPECT_EQ(desktop.bus->take_reports(), expected);
  const std::vector<platform::KeyStroke> screenshot = {
      {.virtual_key = gamepad::kScreenshotVirtualKey, .down = true},
      {.virtual_key = gamepad::kScreenshotVirtualKey, .down = false}};
  EXPECT_EQ(desktop.injector->take_key_strokes(), screenshot);
  auto event = next_event();
  ASSERT_TRUE(event);
  EXPECT_TRUE(no_more_events());

  // The same state again is a replay: no reply, nothing applied.
  client.send(seal_controller(4, 1, body, session_));
  client.send(seal(3, 2, 1));
  auto reply = client.receive();
  ASSERT_EQ(reply.size(), 45u);
  EXPECT_EQ(reply_seq(reply), 2u);
  ASSERT_TRUE(gamepad::wait_controller_ready(*state().gamepad, kSessionOwner));
  EXPECT_TRUE(desktop.bus->take_reports().empty());
}

TEST_F(TrackpadLanesTest, RevokedOwnerLosesEverySession) {
  ts::FastLaneCipher cipher = std::move(*ts::FastLaneCipher::create());
  FastLaneOpener opener = std::move(*FastLaneOpener::create());
  const auto expires = clock_->steady_now() + std::chrono::seconds(1800);
  const auto mine = make_session(1, kSessionOwner, expires);
  const auto also_mine = make_session(2, kSessionOwner, expires);
  const std::string other_owner(64, 'd');
  pair_device(kSessionOwner);
  pair_device(other_owner);
  {
    auto sessions = state().fast_lane_sessions->lock();
    sessions->push_back(mine);
    sessions->push_back(also_mine);
    sessions->push_back(make_session(3, other_owner, expires));
  }
  auto datagram = [&](const state::FastLaneSession& s, std::uint64_t seq) {
    auto sealed = cipher.seal(3, 2, s.id, seq, trackpad_body(1, 1), {s.key, s.nonce_prefix});
    return std::vector<std::uint8_t>(sealed->bytes.begin(),
                                     sealed->bytes.begin() + static_cast<long>(sealed->size));
  };
  EXPECT_TRUE(accept_fast_lane_datagram(state(), opener, datagram(mine, 1)));
  state().state->lock()->registry.erase(kSessionOwner);
  EXPECT_FALSE(accept_fast_lane_datagram(state(), opener, datagram(mine, 2)));
  {
    auto sessions = state().fast_lane_sessions->lock();
    ASSERT_EQ(sessions->size(), 1u);
    EXPECT_EQ(sessions->front().owner_token, other_owner);
  }
  pair_device(kSessionOwner);  // pairing again does not bring the sessions back
  EXPECT_FALSE(accept_fast_lane_datagram(state(), opener, datagram(also_mine, 3)));
}

TEST_F(FastLaneReceiverTest, GarbageFloodDoesNotStopValidDatagrams) {
  LaneClient client(lane_);
  std::mt19937 random(11);
  for (std::uint64_t seq = 1; seq <= 20; ++seq) {
    for (int k = 0; k < 50; ++k) {
      std::vector<std::uint8_t> junk = seal(k % 2 == 0 ? 3 : 4, seq, 1);
      junk[random() % junk.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      if (k % 7 == 0) junk.resize(random() % 300);
      client.send(junk);
    }
    client.send(seal(3, seq, 1));
    auto reply = client.receive();
    ASSERT_EQ(reply.size(), 45u);
    EXPECT_EQ(reply_seq(reply), seq);
  }
  EXPECT_TRUE(client.nothing_waiting());
}

}  // namespace
}  // namespace tessarix::server
