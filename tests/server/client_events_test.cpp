// Client event delivery: the per-client decision over its table of routing rules, the trackpad
// hold-back and its expiry on a ManualClock, the trackpad-mode switch, and the broadcast channel
// as the sessions see it (order, one shared text, a slow subscriber lagging alone).
#include "state/client_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "records/json_reader.h"
#include "records/record.h"
#include "server_state_fixture.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/workers.h"

namespace tessarix::server {
namespace {

using namespace std::chrono_literals;
using runtime::ReceiveStatus;

const std::string kPhoneA(64, 'a');
const std::string kPhoneB(64, 'b');
const std::string kNobody(64, 'c');

class ClientEventsTest : public testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    pair_device(kPhoneA);
    pair_device(kPhoneB);
  }

  bool deliver(const std::string& token, const std::string& event) {
    return state::should_deliver_to_client(state(), token, event);
  }
};

enum class Client { phone_a, phone_b, desktop, unknown };

struct DeliveryCase {
  const char* name;
  std::string event;
  Client client;
  bool expected;
  bool phone_a_in_trackpad_mode = false;
  bool recent_trackpad_activity = false;
  bool clipboard_sharing = false;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) {
  *out << c.name;
}

class DeliveryTable : public ClientEventsTest, public ::testing::WithParamInterface<DeliveryCase> {
 protected:
  std::string token_of(Client client) {
    switch (client) {
      case Client::phone_a:
        return kPhoneA;
      case Client::phone_b:
        return kPhoneB;
      case Client::desktop:
        return desktop_token_;
      case Client::unknown:
        return kNobody;
    }
    return {};
  }
};

TEST_P(DeliveryTable, DecidesAsTheRoutingRulesSay) {
  const DeliveryCase& c = GetParam();
  state::set_clipboard_consent(*state().clipboard, c.clipboard_sharing);
  if (c.phone_a_in_trackpad_mode) state().trackpad_clients->lock()->insert(kPhoneA);
  if (c.recent_trackpad_activity) state::note_trackpad_activity(state());
  EXPECT_EQ(deliver(token_of(c.client), c.event), c.expected);
}

std::string targeted(const std::string& token) {
  return R"({"targetToken":")" + token + R"(","type":"x"})";
}

std::string patch(const std::string& parts) {
  return R"({"state":)" + parts + R"(,"type":"state.patch"})";
}

INSTANTIATE_TEST_SUITE_P(
    ClientEvents, DeliveryTable,
    ::testing::Values(
        DeliveryCase{"TargetReachesItsClient", targeted(kPhoneA), Client::phone_a, true},
        DeliveryCase{"TargetSkipsOthers", targeted(kPhoneA), Client::phone_b, false},
        DeliveryCase{"TargetSkipsTheDesktop", targeted(kPhoneA), Client::desktop, false},
        DeliveryCase{"TargetOfNoSessionReachesNobody", targeted(kNobody), Client::phone_a, false},
        DeliveryCase{"TargetThatIsNoTextCountsAsAbsent", R"({"targetToken":7,"type":"x"})",
                     Client::phone_a, true},
        DeliveryCase{"DesktopOnlyReachesTheDesktop",
                     R"({"desktopOnly":true,"targetToken":")" + kPhoneA + R"(","type":"x"})",
                     Client::desktop, true},
        DeliveryCase{"DesktopOnlySkipsThePhoneItTargets",
                     R"({"desktopOnly":true,"targetToken":")" + kPhoneA + R"(","type":"x"})",
                     Client::phone_a, false},
        DeliveryCase{"DesktopOnlySkipsUnknownTokens", R"({"desktopOnly":true,"type":"x"})",
                     Client::unknown, false},
        DeliveryCase{"DesktopOnlyFalseIsAbsent", R"({"desktopOnly":false,"type":"x"})",
                     Client::phone_a, true},
        DeliveryCase{"DesktopOnlyAsTextIsAbsent", R"({"desktopOnly":"true","type":"x"})",
                     Client::phone_a, true},
        DeliveryCase{"ClipboardWithoutConsentSkipsPhones", R"({"type":"clipboard.update"})",
                     Client::phone_a, false},
        DeliveryCase{"ClipboardWithoutConsentSkipsTheDesktop",
                     R"({"desktopOnly":true,"type":"clipboard.update"})", Client::desktop, false},
        DeliveryCase{"ClipboardWithConsentIsDelivered", R"({"type":"clipboard.update"})",
                     Client::phone_a, true, false, false, true},
        DeliveryCase{"UnregisteredTokenGetsNothing", R"({"type":"x"})", Client::unknown, false},
        DeliveryCase{"TextThatIsNoJsonReachesRegisteredClients", "not json {", Client::phone_a,
                     true},
        DeliveryCase{"TextThatIsNoJsonSkipsUnknownTokens", "not json {", Client::unknown, false},
        DeliveryCase{"JsonThatIsNoObjectIsDelivered", "[1,2]", Client::phone_a, true},
        // Client A in trackpad mode.
        DeliveryCase{"TrackpadSystemOnlyNeverDelivered", patch(R"({"system":{}})"), Client::phone_a,
                     false, true},
        DeliveryCase{"TrackpadMusicHeldBackWhileActive", patch(R"({"music":{}})"), Client::phone_a,
                     false, true, true},
        DeliveryCase{"TrackpadLyricsHeldBackWhileActive", patch(R"({"lyrics":{}})"),
                     Client::phone_a, false, true, true},
        DeliveryCase{"TrackpadMusicDeliveredWhenIdle", patch(R"({"music":{}})"), Client::phone_a,
                     true, true},
        DeliveryCase{"TrackpadMusicAndSystemHeldBackWhileActive",
                     patch(R"({"music":{},"system":{}})"), Client::phone_a, false, true, true},
        DeliveryCase{"TrackpadMusicAndSystemDeliveredWhenIdle",
                     patch(R"({"music":{},"system":{}})"), Client::phone_a, true, true},
        DeliveryCase{"TrackpadMusicAndProfilesAlwaysDelivered",
                     patch(R"({"music":{},"profiles":[]})"), Client::phone_a, true, true, true},
        DeliveryCase{"TrackpadEmptyPatchNotDelivered", patch("{}"), Client::phone_a, false, true},
        DeliveryCase{"TrackpadPatchWithoutObjectNotDelivered", patch("5"), Client::phone_a, false,
                     true},
        DeliveryCase{"TrackpadOtherEventsDelivered", R"({"type":"pairing.success"})",
                     Client::phone_a, true, true, true},
        DeliveryCase{"TrackpadNonJsonDelivered", "{oops", Client::phone_a, true, true, true},
        DeliveryCase{"OtherClientsGetSystemPatches", patch(R"({"system":{}})"), Client::phone_b,
                     true, true, true}),
    [](const ::testing::TestParamInfo<DeliveryCase>& param_info) { return param_info.param.name; });

TEST_F(ClientEventsTest, MediaAndMetricsPatchesAreOnlyMusicLyricsAndSystem) {
  const auto parts = [](const std::string& text) {
    return *records::parse_json_value_text(text)->as_object();
  };
  EXPECT_FALSE(state::is_media_or_metrics_patch(parts("{}")));
  EXPECT_TRUE(state::is_media_or_metrics_patch(parts(R"({"music":1})")));
  EXPECT_TRUE(state::is_media_or_metrics_patch(parts(R"({"lyrics":1,"music":1,"system":1})")));
  EXPECT_FALSE(state::is_media_or_metrics_patch(parts(R"({"music":1,"obs":1})")));
  EXPECT_FALSE(state::is_media_or_metrics_patch(parts(R"({"devices":[]})")));
}

TEST_F(ClientEventsTest, TrackpadHoldBackEndsThreeSecondsAfterTheLastInput) {
  state().trackpad_clients->lock()->insert(kPhoneA);
  const std::string music = patch(R"({"music":{}})");

  state::note_trackpad_activity(state());
  EXPECT_FALSE(deliver(kPhoneA, music));
  clock_->advance(2999ms);
  EXPECT_FALSE(deliver(kPhoneA, music));

  // Input from any device moves the deadline again.
  state::note_trackpad_activity(state());
  clock_->advance(2999ms);
  EXPECT_FALSE(deliver(kPhoneA, music));

  clock_->advance(1ms);
  EXPECT_TRUE(deliver(kPhoneA, music));
  // The passed deadline was cleared by the reading.
  EXPECT_FALSE(state().trackpad_activity->lock()->has_value());
  EXPECT_FALSE(state::read_trackpad_activity(state()));
}

std::vector<std::string> drain(runtime::BroadcastReceiver<state::ClientEvent>& receiver) {
  std::vector<std::string> texts;
  while (true) {
    auto received = receiver.try_receive();
    if (received.status != ReceiveStatus::message) return texts;
    texts.push_back(received.message->text);
  }
}

TEST_F(ClientEventsTest, TrackpadModeOffSendsOneTargetedSnapshot) {
  auto events = state().events.subscribe();

  state::enter_trackpad_mode(state(), kPhoneA);
  EXPECT_TRUE(drain(events).empty());
  EXPECT_TRUE(state().trackpad_clients->lock()->contains(kPhoneA));
  EXPECT_EQ(*state().trackpad_activity->lock(),
            clock_->steady_now() + state::kTrackpadActivityHold);

  state::leave_trackpad_mode(state(), kPhoneA);
  EXPECT_EQ(ended_trackpad_clients_->receive(), kPhoneA);
  EXPECT_FALSE(state().trackpad_clients->lock()->contains(kPhoneA));
  EXPECT_FALSE(state().trackpad_activity->lock()->has_value());

  const auto texts = drain(events);
  ASSERT_EQ(texts.size(), 1u);
  const auto message = records::parse_json_value_text(texts[0]);
  ASSERT_TRUE(message);
  EXPECT_EQ(*message->get("type")->as_text(), "state.snapshot");
  EXPECT_EQ(*message->get("targetToken")->as_text(), kPhoneA);
  ASSERT_NE(message->get("state"), nullptr);
  EXPECT_EQ(*message->get("state"), records::to_json_value(state().state->lock()->snapshot));
  EXPECT_TRUE(deliver(kPhoneA, texts[0]));
  EXPECT_FALSE(deliver(kPhoneB, texts[0]));

  // Off again: the worker still lets go of the token, but there is nothing to catch up on.
  state::leave_trackpad_mode(state(), kPhoneA);
  EXPECT_EQ(ended_trackpad_clients_->receive(), kPhoneA);
  EXPECT_TRUE(drain(events).empty());
}

TEST_F(ClientEventsTest, ActivityDeadlineStaysUntilTheLastTrackpadClientLeaves) {
  state::enter_trackpad_mode(state(), kPhoneA);
  state::enter_trackpad_mode(state(), kPhoneB);

  state::leave_trackpad_mode(state(), kPhoneA);
  EXPECT_TRUE(state().trackpad_activity->lock()->has_value());

  state::leave_trackpad_mode(state(), kPhoneB);
  EXPECT_FALSE(state().trackpad_activity->lock()->has_value());
}

TEST_F(ClientEventsTest, EverySubscriberGetsEveryEventInOrderAsOneSharedText) {
  std::vector<runtime::BroadcastReceiver<state::ClientEvent>> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(state().events.subscribe());

  for (int n = 0; n < 5; ++n) {
    state::broadcast_json(state(), records::JsonObject{{"n", n}, {"type", "x"}});
  }

  std::vector<const state::ClientEvent*> first_texts;
  for (auto& session : sessions) {
    for (int n = 0; n < 5; ++n) {
      auto received = session.try_receive();
      ASSERT_EQ(received.status, ReceiveStatus::message);
      EXPECT_EQ(received.message->text, R"({"n":)" + std::to_string(n) + R"(,"type":"x"})");
      if (n == 0) first_texts.push_back(received.message.get());
    }
    EXPECT_EQ(session.try_receive().status, ReceiveStatus::empty);
  }
  EXPECT_EQ(first_texts[0], first_texts[1]);
  EXPECT_EQ(first_texts[1], first_texts[2]);
}

// The writers decide from the summary that travels with the text; it must say
// exactly what reading the text back says, for every routing fact the decision and the pointer
// coalescing use.
TEST_F(ClientEventsTest, PublishedEventsCarryTheSummaryOfTheirText) {
  auto session = state().events.subscribe();
  const std::vector<std::string> events = {
      R"({"type":"clipboard.update","id":"x"})",
      R"({"desktopOnly":true,"targetToken":"t","type":"camera.status"})",
      R"({"desktopOnly":"yes","targetToken":5,"type":"error"})",
      R"({"state":{},"type":"state.patch"})",
      R"({"state":{"system":{}},"type":"state.patch"})",
      R"({"state":{"lyrics":{},"music":{}},"type":"state.patch"})",
      R"({"state":{"devices":[],"system":{}},"type":"state.patch"})",
      R"({"state":[],"type":"state.patch"})",
      R"({"computerId":"m1","targetToken":"k","type":"computer.pointer"})",
      R"({"event":{"computerId":"m2","type":"computer.pointer"},"targetId":"t","type":"computer.route"})",
      R"({"event":{"computerId":"m2","type":"computer.pointer"},"targetId":7,"type":"computer.route"})",
      R"([1,2])",
  };
  for (const auto& text : events) {
    state::broadcast_json(state(), *records::parse_json_value_text(text));
    auto received = session.try_receive();
    ASSERT_EQ(received.status, ReceiveStatus::message);
    const auto& carried = received.message->summary;
    const auto read_back = state::summarize_client_event_text(received.message->text);
    EXPECT_TRUE(carried.is_json) << text;
    EXPECT_EQ(carried, read_back) << text;
  }
  // A text finished elsewhere (the clipboard's) gets its facts read back from the text; text that
  // is not JSON still reaches the writers, as no JSON.
  (void)state().events.send(records::client_event_of_text("not json"));
  EXPECT_FALSE(session.try_receive().message->summary.is_json);
}

TEST_F(ClientEventsTest, ASlowSubscriberLagsWithoutHoldingBackTheOthers) {
  auto fast = state().events.subscribe();
  auto slow = state().events.subscribe();
  constexpr int kSent = static_cast<int>(state::kClientEventCapacity) + 72;

  std::vector<int> fast_seen;
  for (int n = 0; n < kSent; ++n) {
    state::broadcast_json(state(), records::JsonObject{{"n", n}});
    for (const auto& text : drain(fast)) {
      fast_seen.push_back(
          static_cast<int>(*records::parse_json_value_text(text)->get("n")->as_u64()));
    }
  }
  ASSERT_EQ(fast_seen.size(), static_cast<std::size_t>(kSent));
  for (int n = 0; n < kSent; ++n) EXPECT_EQ(fast_seen[n], n);

  auto lag = slow.try_receive();
  ASSERT_EQ(lag.status, ReceiveStatus::lagged);
  EXPECT_EQ(lag.missed, 72u);
  const auto rest = drain(slow);
  ASSERT_EQ(rest.size(), state::kClientEventCapacity);
  EXPECT_EQ(rest.front(), R"({"n":72})");
  EXPECT_EQ(rest.back(), R"({"n":)" + std::to_string(kSent - 1) + "}");
}

}  // namespace
}  // namespace tessarix::server
