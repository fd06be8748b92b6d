// The computer-link family of client messages through the real dispatcher, over a companion state
// of stand-ins whose computer-control slot holds a real link: linked computers "alpha" and "echo"
// connected to this computer's server, "bravo" routed through alpha and "quebec" through echo,
// outgoing sessions to "tango", "delta" and "november" (connected) and "uniform" (down). What the
// handlers did is read where it lands: the input applier and the held-input release (both
// recording), the client event channel, the sessions' outgoing texts, the control-target channel
// and standard error.
#include "computer_link/computer_messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computer_link/arrangement_geometry.h"
#include "computer_link/computer_control.h"
#include "computer_link/computer_link.h"
#include "computer_link/display_topology.h"
#include "computer_link/link_state.h"
#include "mesh_fixture.h"
#include "platform/standin/scripted_displays.h"
#include "platform/standin/scripted_input_capture.h"
#include "records/json_writer.h"
#include "dispatch/dispatcher.h"
#include "server/server_state_fixture.h"
#include "state/companion_state.h"

namespace tessarix::computer_link::computer_messages_test {
namespace {

using namespace std::chrono_literals;
using mesh_testing::parse;
using mesh_testing::placement;
using mesh_testing::topology;
using records::ComputerLayout;
using records::JsonObject;
using records::JsonValue;
using Lines = std::vector<std::string>;

const std::string kMe(mesh_testing::kThisDesktop);
const std::string kPhone(64, 'p');
const std::string kAlphaToken(64, 'a');
const std::string kEchoToken(64, 'e');
// A computer paired with this one whose link is not connected: a "computer" device without an
// inbound link, so it has no sender id.
const std::string kLoneToken(64, 'l');
constexpr std::string_view kGestureRefused = "Native Mac gestures require a Mac destination";

std::string compact(std::string_view text) {
  return records::to_compact_text(parse(text));
}

std::string rejected_input(std::string_view reason) {
  return std::string(kComputerInputRejected) + std::string(reason);
}

// The "computer.displays" reply as it goes out on the client event channel.
std::string displays_reply(const std::string& token, const records::DisplayTopology& displays) {
  return "event " + records::to_compact_text(JsonValue(JsonObject{
                        {"type", JsonValue("computer.displays")},
                        {"targetToken", JsonValue(token)},
                        {"topology", records::display_topology_to_value(displays)},
                    }));
}

struct InputRecorder {
  std::mutex mutex;
  // Held-input label and compact text of every input that reached the applier.
  std::vector<std::pair<std::string, std::string>> applied;
  std::vector<std::string> released;
  // What the applier answers; none applies the input.
  std::optional<std::string> refusal;
};

class ComputerMessagesTest : public server::testing::ServerStateTest {
 protected:
  void SetUp() override {
    ServerStateTest::SetUp();
    add_computer_message_handlers(*messages_);
    pair_device(kPhone, "android");
    pair_device(kAlphaToken, "computer");
    pair_device(kEchoToken, "computer");
    pair_device(kLoneToken, "computer");
    events_.emplace(state().events.subscribe());
  }

  // The link in the computer-control slot, with the computers of the file's opening comment.
  void install_link(ComputerLayout layout = {}) {
    auto store = std::make_shared<ComputerLinkStore>(
        std::nullopt, std::vector<records::StoredComputerLink>{}, std::nullopt, nullptr);
    layout_ = std::make_shared<ComputerLayoutStore>(folder_.path() / "computer-layout.json",
                                                    std::move(layout), std::nullopt);
    links_ = new_computer_links_runtime(
        std::move(store), layout_,
        ComputerLinkWiring{
            .start_link_task = [](LinkTaskStart) -> std::unique_ptr<LinkTaskHandle> {
              return std::make_unique<mesh_testing::NoTask>();
            },
            .release_held_input =
                [recorder = recorder_](std::string_view key) {
                  std::lock_guard lock(recorder->mutex);
                  recorder->released.emplace_back(key);
                },
            .desktop_id = kMe,
            .display_name = std::string(mesh_testing::kThisName),
            .clock = clock_,
            .local_topology = [] { return topology(2560, 1440); },
            .apply_remote_input = [recorder = recorder_](
                                      const JsonValue& message,
                                      std::string_view key) -> std::expected<void, std::string> {
              std::lock_guard lock(recorder->mutex);
              recorder->applied.emplace_back(std::string(key), records::to_compact_text(message));
              if (recorder->refusal) return std::unexpected(*recorder->refusal);
              return {};
            },
        });
    // The messages never reach the capture: one over a scripted source stands in.
    const ComputerCapture capture = new_computer_capture(
        links_.layout, links_,
        ComputerCaptureWiring{.source = std::make_shared<platform::ScriptedInputCapture>(),
                              .input = nullptr,
                              .handlers = {},
                              .clock = nullptr});
    state::register_computer_event_relay(state(),
                                         std::make_shared<ComputerLink>(links_, nullptr, capture));
    control_targets_.emplace(take_control_target_receiver(links_));
    inbound("alpha", kAlphaToken);
    inbound("echo", kEchoToken);
    route("bravo", "alpha");
    route("quebec", "echo");
    session("tango", true);
    session("delta", true);
    session("november", true);
    session("uniform", false);
  }

  void inbound(const std::string& id, const std::string& token) {
    links_.inbound->lock()->insert_or_assign(id, InboundComputer{.name = "Inbound " + id,
                                                                 .device_token = token,
                                                                 .connection_id = "connection-1",
                                                                 .topology = topology(1920)});
  }
  void route(const std::string& id, const std::string& via) {
    links_.relay->lock()->insert_or_assign(
        id, RelayRoute{.via = via, .name = "Routed " + id, .topology = topology(1280), .hops = 2});
  }
  void session(const std::string& id, bool connected) {
    auto [sender, receiver] = make_link_outgoing_channel();
    links_.sessions->lock()->insert_or_assign(
        id, LinkSession{
                .outgoing = std::move(sender),
                .connected = std::make_shared<std::atomic<bool>>(connected),
                .topology = std::make_shared<SessionTopology>("computer display", topology(1920)),
                .task = nullptr});
    outgoing_.insert_or_assign(id, std::move(receiver));
  }

  // Runs one dispatch to its end; answers the lines it wrote on standard error.
  Lines dispatch(const std::string& token, const std::string& text, bool is_usb = false) {
    ::testing::internal::CaptureStderr();
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, server::handle_client_message(state(), token, text, is_usb), boost::asio::use_future);
    io.run();
    std::istringstream written(::testing::internal::GetCapturedStderr());
    done.get();
    Lines lines;
    for (std::string line; std::getline(written, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  // Everything that left since the last call: "event <text>" for the client event channel, then
  // "<id> <text>" for each session's outgoing texts.
  Lines traffic() {
    Lines sent;
    while (true) {
      auto received = events_->try_receive();
      if (received.status == runtime::ReceiveStatus::lagged) continue;
      if (received.status != runtime::ReceiveStatus::message) break;
      sent.push_back("event " + received.message->text);
    }
    for (auto& [id, receiver] : outgoing_) {
      while (auto text = receiver.try_receive()) sent.push_back(id + " " + *text);
    }
    return sent;
  }

  std::vector<std::pair<std::string, std::string>> applied() {
    std::lock_guard lock(recorder_->mutex);
    return std::exchange(recorder_->applied, {});
  }
  Lines released() {
    std::lock_guard lock(recorder_->mutex);
    return std::exchange(recorder_->released, {});
  }
  void refuse_input_with(std::optional<std::string> refusal) {
    std::lock_guard lock(recorder_->mutex);
    recorder_->refusal = std::move(refusal);
  }
  std::vector<ControlTarget> control_targets() {
    return mesh_testing::drain_control_targets(*control_targets_);
  }
  std::optional<ControlOwner> owner() { return links_.control->lock()->owner; }
  // Nobody in control and nobody refused, nothing recorded.
  void forget_control() {
    *links_.control->lock() = ControlState{};
    (void)applied();
    (void)released();
    (void)control_targets();
    (void)traffic();
  }

  std::shared_ptr<InputRecorder> recorder_ = std::make_shared<InputRecorder>();
  std::optional<runtime::BroadcastReceiver<records::ClientEvent>> events_;
  std::optional<ControlTargetReceiver> control_targets_;
  std::map<std::string, LinkOutgoingReceiver> outgoing_;
  std::shared_ptr<ComputerLayoutStore> layout_;
  ComputerConnections links_;
};

const std::string kKeyMembers = R"("type":"computer.key","keycode":65,"key":"a","down":true)";

std::string key_from(std::string_view computer_id_member = "") {
  return "{" + kKeyMembers + std::string(computer_id_member) + "}";
}

TEST_F(ComputerMessagesTest, InputIsTheSendersOwnOrOfAComputerRoutedThroughIt) {
  install_link();
  const ControlOwner alpha_own{.computer_id = "alpha", .held_input_key = kAlphaToken};
  const ControlOwner bravo_relayed{.computer_id = "bravo", .held_input_key = "remote:bravo"};
  struct Case {
    const char* name;
    const std::string& token;
    std::string text;
    bool is_usb;
    // The source (as the new owner) and the label the input reached the applier with.
    std::optional<ControlOwner> admitted;
  };
  const std::vector<Case> cases = {
      {"no computerId", kAlphaToken, key_from(), false, alpha_own},
      {"its own id", kAlphaToken, key_from(R"(,"computerId":"alpha")"), false, alpha_own},
      {"an id that is no text", kAlphaToken, key_from(R"(,"computerId":7)"), false, alpha_own},
      {"over a cable", kAlphaToken, key_from(), true, alpha_own},
      {"relayed", kAlphaToken, key_from(R"(,"computerId":"bravo")"), false, bravo_relayed},
      {"relayed over a cable", kAlphaToken, key_from(R"(,"computerId":"bravo")"), true,
       bravo_relayed},
      {"unreachable", kAlphaToken, key_from(R"(,"computerId":"charlie")"), false, std::nullopt},
      {"routed through echo", kAlphaToken, key_from(R"(,"computerId":"quebec")"), false,
       std::nullopt},
      {"a neighbour not routed through alpha", kAlphaToken, key_from(R"(,"computerId":"tango")"),
       false, std::nullopt},
      {"echo for alpha", kEchoToken, key_from(R"(,"computerId":"alpha")"), false, std::nullopt},
      {"a phone", kPhone, key_from(), false, std::nullopt},
      {"a phone naming alpha", kPhone, key_from(R"(,"computerId":"alpha")"), false, std::nullopt},
      {"a computer without an inbound link", kLoneToken, key_from(), false, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    forget_control();
    EXPECT_TRUE(dispatch(test.token, test.text, test.is_usb).empty());
    const auto got = applied();
    EXPECT_EQ(owner(), test.admitted);
    if (test.admitted) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].first, test.admitted->held_input_key);
      // The whole message, its "computerId" as sent.
      EXPECT_EQ(got[0].second, compact(test.text));
    } else {
      EXPECT_TRUE(got.empty());
    }
    EXPECT_TRUE(traffic().empty());
  }

  // Every type of the group takes the same way.
  for (const char* type : {"computer.pointer", "computer.button", "computer.scroll", "computer.key",
                           "computer.media", "computer.gesture"}) {
    SCOPED_TRACE(type);
    forget_control();
    const std::string text = R"({"type":")" + std::string(type) + R"(","computerId":"bravo"})";
    EXPECT_TRUE(dispatch(kAlphaToken, text).empty());
    EXPECT_EQ(applied(),
              (std::vector<std::pair<std::string, std::string>>{{"remote:bravo", compact(text)}}));
  }
}

TEST_F(ComputerMessagesTest, AdmittedInputTheInjectionRefusesIsLoggedWithItsText) {
  install_link();
  const std::string gesture = R"({"type":"computer.gesture","gesture":"swipe","fingers":3})";
  refuse_input_with(std::string(kGestureRefused));
  EXPECT_EQ(dispatch(kAlphaToken, gesture), Lines{rejected_input(kGestureRefused)});
  EXPECT_EQ(applied().size(), 1u);
  EXPECT_EQ(owner()->computer_id, "alpha");
  EXPECT_TRUE(traffic().empty()) << "nothing goes back to the computer";

  // Whatever the injection answers is what the line says.
  refuse_input_with("Invalid computer keycode");
  EXPECT_EQ(dispatch(kAlphaToken, key_from()), Lines{rejected_input("Invalid computer keycode")});

  // Bravo takes control over; alpha, refused for a while, never reaches the injection and so
  // has nothing logged.
  refuse_input_with(std::nullopt);
  EXPECT_TRUE(dispatch(kAlphaToken, key_from(R"(,"computerId":"bravo")")).empty());
  EXPECT_EQ(owner()->computer_id, "bravo");
  (void)applied();
  (void)traffic();
  refuse_input_with(std::string(kGestureRefused));
  EXPECT_TRUE(dispatch(kAlphaToken, gesture).empty());
  EXPECT_TRUE(applied().empty());

  clock_->advance(kControlRefusal + 1ms);
  EXPECT_EQ(dispatch(kAlphaToken, gesture), Lines{rejected_input(kGestureRefused)});
}

TEST_F(ComputerMessagesTest, RoutesGoOnlyToAnotherReachableEnabledComputerWithTheSourceNamed) {
  install_link(ComputerLayout{{placement("alpha", 1), placement("bravo", 2), placement("tango", 3),
                               placement("uniform", 4), placement("quebec", 5),
                               placement("delta", 6, 0, false), placement(kMe, 7)}});
  // This computer never stands in its own tables; here it does, routed through alpha and placed,
  // so that only its own-id check keeps an event for it off the wire.
  route(kMe, "alpha");
  (void)traffic();

  const auto envelope = [](const std::string& target, const std::string& event) {
    return R"({"type":"computer.route","targetId":")" + target + R"(","event":)" + event + "}";
  };
  const std::string pointer = R"({"type":"computer.pointer","x":0.5,"y":0.5})";
  const std::string alpha_pointer =
      R"({"type":"computer.pointer","x":0.5,"y":0.5,"computerId":"alpha"})";
  struct Case {
    const char* name;
    const std::string& token;
    std::string text;
    Lines sent;
  };
  const std::vector<Case> cases = {
      {"pointer named after the sender",
       kAlphaToken,
       envelope("tango", pointer),
       {"tango " + compact(alpha_pointer)}},
      {"an id that is no text replaced",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.pointer","x":0.5,"y":0.5,"computerId":[1]})"),
       {"tango " + compact(alpha_pointer)}},
      {"relayed source kept",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.key","keycode":65,"computerId":"bravo"})"),
       {"tango " + compact(R"({"type":"computer.key","keycode":65,"computerId":"bravo"})")}},
      {"control naming its source",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.control.takeover","computerId":"alpha"})"),
       {"tango " + compact(R"({"type":"computer.control.takeover","computerId":"alpha"})")}},
      {"through echo in an envelope",
       kAlphaToken,
       envelope("quebec", pointer),
       {"event " + compact(R"({"type":"computer.route","targetId":"quebec","event":)" +
                           alpha_pointer + R"(,"targetToken":")" + kEchoToken + R"("})")}},
      {"to this computer", kAlphaToken, envelope(kMe, pointer), {}},
      {"to the sender", kAlphaToken, envelope("alpha", pointer), {}},
      {"to the relayed source",
       kAlphaToken,
       envelope("bravo", R"({"type":"computer.pointer","computerId":"bravo"})"),
       {}},
      {"to a session that is down", kAlphaToken, envelope("uniform", pointer), {}},
      {"to an unknown computer", kAlphaToken, envelope("charlie", pointer), {}},
      {"disabled in the arrangement", kAlphaToken, envelope("delta", pointer), {}},
      {"not in the arrangement", kAlphaToken, envelope("november", pointer), {}},
      {"no inner type", kAlphaToken, envelope("tango", R"({"x":0.5})"), {}},
      {"inner type no text", kAlphaToken, envelope("tango", R"({"type":5})"), {}},
      {"event no object", kAlphaToken, envelope("tango", R"("computer.pointer")"), {}},
      {"peers", kAlphaToken, envelope("tango", R"({"type":"computer.peers","peers":[]})"), {}},
      {"a route in a route", kAlphaToken, envelope("tango", envelope("november", pointer)), {}},
      {"layout", kAlphaToken, envelope("tango", R"({"type":"computer.layout"})"), {}},
      {"displays question",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.displays.get"})"),
       {}},
      {"takeover without computerId",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.control.takeover"})"),
       {}},
      {"release without computerId",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.control.release"})"),
       {}},
      {"control whose id is no text",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.control.takeover","computerId":7})"),
       {}},
      {"a source alpha may not speak for",
       kAlphaToken,
       envelope("tango", R"({"type":"computer.pointer","computerId":"quebec"})"),
       {}},
      {"no targetId", kAlphaToken, R"({"type":"computer.route","event":)" + pointer + "}", {}},
      {"targetId no text",
       kAlphaToken,
       R"({"type":"computer.route","targetId":3,"event":)" + pointer + "}",
       {}},
      {"no event", kAlphaToken, R"({"type":"computer.route","targetId":"tango"})", {}},
      {"from a phone", kPhone, envelope("tango", pointer), {}},
      {"from a computer without an inbound link", kLoneToken, envelope("tango", pointer), {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_TRUE(dispatch(test.token, test.text).empty());
    EXPECT_EQ(traffic(), test.sent);
  }
  EXPECT_TRUE(applied().empty()) << "a route is never applied here";

  // Every type of the input group and both control types are relayed.
  for (const char* type :
       {"computer.pointer", "computer.button", "computer.scroll", "computer.key", "computer.media",
        "computer.gesture", "computer.control.release", "computer.control.takeover"}) {
    SCOPED_TRACE(type);
    const std::string event = R"({"type":")" + std::string(type) + R"(","computerId":"bravo"})";
    EXPECT_TRUE(dispatch(kAlphaToken, envelope("tango", event)).empty());
    EXPECT_EQ(traffic(), Lines{"tango " + compact(event)});
  }
}

TEST_F(ComputerMessagesTest, PeersAreLearnedOnlyFromALinkedComputer) {
  install_link();
  const auto peers = [](const std::string& id) {
    return R"({"type":"computer.peers","peers":[{"id":")" + id +
           R"(","name":"Far","hops":1,"topology":)" +
           records::to_compact_text(records::display_topology_to_value(topology(1280))) + "}]}";
  };
  EXPECT_TRUE(dispatch(kAlphaToken, peers("xray")).empty());
  {
    auto relay = links_.relay->lock();
    const auto learned = relay->find("xray");
    ASSERT_NE(learned, relay->end());
    EXPECT_EQ(learned->second.via, "alpha");
  }

  EXPECT_TRUE(dispatch(kPhone, peers("yankee")).empty());
  EXPECT_TRUE(dispatch(kLoneToken, peers("yankee")).empty());
  EXPECT_FALSE(links_.relay->lock()->contains("yankee"));
}

TEST_F(ComputerMessagesTest, AnArrangementIsTakenOnlyUnderTheSendersOwnId) {
  install_link(ComputerLayout{{placement("alpha", 1)}});
  const auto layout = [](const std::string& members, const ComputerLayout& shared) {
    return R"({"type":"computer.layout")" + members + R"(,"layout":)" +
           records::to_compact_text(records::computer_layout_to_value(shared)) + "}";
  };
  const ComputerLayout with_me{{placement(kMe, 1)}};
  const ComputerLayout before = clone_computer_layout(links_);
  struct Case {
    const char* name;
    const std::string& token;
    std::string text;
  };
  const std::vector<Case> ignored = {
      {"one letter off", kAlphaToken,
       layout(R"(,"computerId":"alphb","computerName":"Desk alpha")", with_me)},
      {"the id in another case", kAlphaToken,
       layout(R"(,"computerId":"Alpha","computerName":"Desk alpha")", with_me)},
      {"a relayed computer's id", kAlphaToken,
       layout(R"(,"computerId":"bravo","computerName":"Desk bravo")", with_me)},
      {"no computerId", kAlphaToken, layout(R"(,"computerName":"Desk alpha")", with_me)},
      {"computerId no text", kAlphaToken,
       layout(R"(,"computerId":1,"computerName":"Desk alpha")", with_me)},
      {"no computerName", kAlphaToken, layout(R"(,"computerId":"alpha")", with_me)},
      {"computerName no text", kAlphaToken,
       layout(R"(,"computerId":"alpha","computerName":5)", with_me)},
      {"no layout", kAlphaToken,
       R"({"type":"computer.layout","computerId":"alpha","computerName":"Desk alpha"})"},
      {"unreadable layout", kAlphaToken,
       R"({"type":"computer.layout","computerId":"alpha","computerName":"Desk alpha",)"
       R"("layout":{"computers":7}})"},
      {"from a phone", kPhone,
       layout(R"(,"computerId":"alpha","computerName":"Desk alpha")", with_me)},
      {"echo under alpha's id", kEchoToken,
       layout(R"(,"computerId":"alpha","computerName":"Desk alpha")", with_me)},
  };
  for (const auto& test : ignored) {
    SCOPED_TRACE(test.name);
    EXPECT_TRUE(dispatch(test.token, test.text).empty());
    EXPECT_EQ(clone_computer_layout(links_), before);
    EXPECT_TRUE(traffic().empty());
  }

  // The arrangement's own refusal is logged.
  EXPECT_EQ(
      dispatch(kAlphaToken, layout(R"(,"computerId":"alpha","computerName":"Desk alpha")",
                                   ComputerLayout{{placement("zulu", 1)}})),
      Lines{std::string(kSharedArrangementRejected) + std::string(kSharedArrangementMissesUs)});
  EXPECT_EQ(clone_computer_layout(links_), before);

  // Alpha has this computer on its right, so alpha stands on this computer's left.
  EXPECT_TRUE(
      dispatch(kAlphaToken, layout(R"(,"computerId":"alpha","computerName":"Desk alpha")", with_me))
          .empty());
  const ComputerLayout after = clone_computer_layout(links_);
  ASSERT_EQ(after.computers.size(), 1u);
  EXPECT_EQ(after.computers[0].id, "alpha");
  EXPECT_EQ(after.computers[0].x, -1);
}

TEST_F(ComputerMessagesTest, TheDisplaysQuestionOfAComputerIsAnsweredToItAlone) {
  install_link();
  const auto question = [](const std::string& members) {
    return R"({"type":"computer.displays.get")" + members + "}";
  };
  const std::string new_topology =
      R"(,"topology":)" +
      records::to_compact_text(records::display_topology_to_value(topology(1280, 720)));
  const auto stored = [this] { return links_.inbound->lock()->at("alpha").topology; };

  // An unreadable or absent topology keeps the stored one, and the answer goes all the same.
  for (const std::string& members :
       {std::string(R"(,"topology":"wide")"), std::string(R"(,"topology":{"width":"x"})"),
        std::string(R"(,"topology":null)"), std::string()}) {
    SCOPED_TRACE(members);
    EXPECT_TRUE(dispatch(kAlphaToken, question(members)).empty());
    EXPECT_EQ(stored(), topology(1920));
    EXPECT_EQ(traffic(), Lines{displays_reply(kAlphaToken, topology(2560, 1440))});
  }

  // A readable one is stored; the answer still carries this computer's displays.
  EXPECT_TRUE(dispatch(kAlphaToken, question(new_topology)).empty());
  EXPECT_EQ(stored(), topology(1280, 720));
  Lines replies;
  for (const auto& sent : traffic()) {
    if (sent.find(R"("type":"computer.displays")") != std::string::npos) replies.push_back(sent);
  }
  EXPECT_EQ(replies, Lines{displays_reply(kAlphaToken, topology(2560, 1440))});

  // Any "computer" device is answered, a linked one or not; a phone is not.
  EXPECT_TRUE(dispatch(kLoneToken, question(new_topology)).empty());
  EXPECT_EQ(traffic(), Lines{displays_reply(kLoneToken, topology(2560, 1440))});
  EXPECT_TRUE(dispatch(kPhone, question(new_topology)).empty());
  EXPECT_TRUE(traffic().empty());
}

TEST_F(ComputerMessagesTest, AComputersHelloIsAnsweredWithOneDisplaysReply) {
  install_link();
  const std::string hello =
      R"({"type":"client.hello","computerId":"alpha","computerName":"Desk alpha"})";
  for (const std::string* token : {&kAlphaToken, &kLoneToken}) {
    EXPECT_TRUE(dispatch(*token, hello).empty());
    EXPECT_EQ(traffic(), Lines{displays_reply(*token, topology(2560, 1440))});
  }
  EXPECT_TRUE(dispatch(kPhone, R"({"type":"client.hello"})").empty());
  EXPECT_TRUE(traffic().empty());

  // Near names are not the family's types.
  for (const char* type : {"control.takeover", "computer.control", "computer.display",
                           "computer.gesture.get", "computer.display.control.release"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(dispatch(kAlphaToken, R"({"type":")" + std::string(type) + R"("})").empty());
    const auto sent = traffic();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("code":"unknown_message")"), std::string::npos) << sent[0];
  }
}

TEST_F(ComputerMessagesTest, ControlIsHandedBackOnlyForAComputerTheSenderSpeaksFor) {
  install_link();
  const ControlOwner bravo{.computer_id = "bravo", .held_input_key = "remote:bravo"};
  const auto control = [](const char* type, const std::string& id_member) {
    return R"({"type":"computer.control.)" + std::string(type) + "\"" + id_member + "}";
  };
  struct Case {
    const char* name;
    const std::string& token;
    std::string text;
    bool control_comes_here;
    // Bravo stays in control unless released, letting go of what it held.
    bool bravo_released;
  };
  const std::vector<Case> cases = {
      {"takeover by alpha", kAlphaToken, control("takeover", R"(,"computerId":"alpha")"), true,
       false},
      {"takeover for bravo", kAlphaToken, control("takeover", R"(,"computerId":"bravo")"), true,
       false},
      {"takeover for quebec", kAlphaToken, control("takeover", R"(,"computerId":"quebec")"), false,
       false},
      {"takeover without computerId", kAlphaToken, control("takeover", ""), false, false},
      {"takeover id no text", kAlphaToken, control("takeover", R"(,"computerId":7)"), false, false},
      {"takeover by echo for alpha", kEchoToken, control("takeover", R"(,"computerId":"alpha")"),
       false, false},
      {"takeover from a phone", kPhone, control("takeover", R"(,"computerId":"alpha")"), false,
       false},
      {"takeover from a computer without an inbound link", kLoneToken,
       control("takeover", R"(,"computerId":"alpha")"), false, false},
      {"release of bravo", kAlphaToken, control("release", R"(,"computerId":"bravo")"), false,
       true},
      {"release of alpha, who is not in control", kAlphaToken,
       control("release", R"(,"computerId":"alpha")"), false, false},
      {"release of charlie", kAlphaToken, control("release", R"(,"computerId":"charlie")"), false,
       false},
      {"release of bravo by echo", kEchoToken, control("release", R"(,"computerId":"bravo")"),
       false, false},
      {"release without computerId", kAlphaToken, control("release", ""), false, false},
      {"release from a phone", kPhone, control("release", R"(,"computerId":"bravo")"), false,
       false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    forget_control();
    links_.control->lock()->owner = bravo;
    EXPECT_TRUE(dispatch(test.token, test.text).empty());
    EXPECT_EQ(control_targets(), test.control_comes_here ? std::vector<ControlTarget>{std::nullopt}
                                                         : std::vector<ControlTarget>{});
    EXPECT_EQ(owner(), test.bravo_released ? std::nullopt : std::optional<ControlOwner>(bravo));
    EXPECT_EQ(released(), test.bravo_released ? Lines{"remote:bravo"} : Lines{});
    EXPECT_TRUE(traffic().empty());
  }
}

TEST_F(ComputerMessagesTest, WithoutALinkOnlyTheDisplaysExchangeIsAnswered) {
  auto displays = std::make_shared<platform::ScriptedDisplays>();
  wiring_->platform.displays = displays;
  const auto here = enumerate_display_topology(*displays, *injector_);

  const Lines link_messages = {
      key_from(),
      R"({"type":"computer.pointer","x":0.5,"y":0.5})",
      R"({"type":"computer.gesture"})",
      R"({"type":"computer.route","targetId":"tango","event":{"type":"computer.key"}})",
      R"({"type":"computer.peers","peers":[]})",
      R"({"type":"computer.layout","computerId":"alpha","computerName":"A",)"
      R"("layout":{"computers":[]}})",
      R"({"type":"computer.control.takeover","computerId":"alpha"})",
      R"({"type":"computer.control.release","computerId":"alpha"})",
  };
  for (const auto& text : link_messages) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(dispatch(kAlphaToken, text).empty());
    EXPECT_TRUE(traffic().empty());
  }

  const std::string readable =
      R"({"type":"computer.displays.get","topology":)" +
      records::to_compact_text(records::display_topology_to_value(topology(1280))) + "}";
  for (const std::string& text : {std::string(R"({"type":"computer.displays.get"})"), readable,
                                  std::string(R"({"type":"client.hello"})")}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(dispatch(kAlphaToken, text).empty());
    EXPECT_EQ(traffic(), Lines{displays_reply(kAlphaToken, here)});
    EXPECT_TRUE(dispatch(kPhone, text).empty());
    EXPECT_TRUE(traffic().empty());
  }
}

}  // namespace
}  // namespace tessarix::computer_link::computer_messages_test
