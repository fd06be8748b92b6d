// Who drives this computer: the authorisation of a source through its sender, hand-over with the
// 2-second refusal on the injected clock, the local user's take-back, a controller's release, and
// a long random interleaving of all of these with route changes, checked against a small model.
#include "computer_link/computer_control.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "computer_link/relay_routes.h"
#include "mesh_fixture.h"

namespace tessarix::computer_link::computer_control_test {
namespace {

using namespace std::chrono_literals;
using mesh_testing::parse;
using mesh_testing::stored;
using mesh_testing::type_of;
using records::JsonValue;

class ComputerControlTest : public mesh_testing::MeshTest {
 protected:
  // Sessions a and b up, d down; c inbound; r routed through a, q through c.
  void SetUp() override {
    build({stored("a"), stored("b"), stored("d")});
    session("a", true);
    session("b", true);
    session("d", false);
    inbound("c");
    route("r", "a");
    route("q", "c");
  }

  static JsonValue input(const std::string& source, int sequence = 0) {
    return parse(R"({"type":"computer.key","computerId":")" + source +
                 R"(","keycode":65,"key":"a","down":true,"seq":)" + std::to_string(sequence) + "}");
  }
  // What the dispatcher and the link task do with one input message from `sender`.
  bool deliver_input(const std::string& source, const std::string& sender, int sequence = 0) {
    if (!is_authorized_computer_source(links_, source, sender)) return false;
    const std::string key =
        (sender == "c" && source == "c") ? token_of("c") : remote_held_input_key(source);
    EXPECT_TRUE(handle_remote_computer_input(links_, source, key, input(source, sequence)));
    return true;
  }

  // Every "computer.control.takeover" sent anywhere since the last call, plain or in an
  // envelope, by the computer it went to (the envelope's target for a relayed one).
  std::multiset<std::string> takeovers() {
    std::multiset<std::string> found;
    const auto look = [&](const std::string& neighbour, const JsonValue& message) {
      if (type_of(message) == "computer.control.takeover") {
        EXPECT_EQ(records::text_member_or_empty(message, "computerId"), mesh_testing::kThisDesktop);
        found.insert(neighbour);
      }
      if (type_of(message) == "computer.route" &&
          type_of(*message.get("event")) == "computer.control.takeover") {
        found.insert(std::string(records::text_member_or_empty(message, "targetId")));
      }
    };
    for (const char* id : {"a", "b", "d"}) {
      for (const auto& message : sent_to_session(id)) look(id, message);
    }
    for (const auto& message : sent_to_inbound("c")) look("c", message);
    return found;
  }
};

TEST_F(ComputerControlTest, ASourceIsAuthorisedOnlyByItselfOrTheNeighbourOfItsRoute) {
  struct Case {
    const char* source;
    const char* sender;
    bool authorised;
  };
  const Case cases[] = {
      {"a", "a", true},  {"c", "c", true},   {"d", "d", true},     // a session need not be up
      {"r", "a", true},  {"q", "c", true},   {"r", "c", false},    // routed through another
      {"q", "a", false}, {"a", "b", false},  {"zz", "zz", false},  // not a neighbour
      {"r", "r", false}, {"zz", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_authorized_computer_source(links_, c.source, c.sender), c.authorised)
        << c.source << " through " << c.sender;
  }
}

TEST_F(ComputerControlTest, TakeOverReleasesTellsAndRefusesTheFormerOwnerForTwoSeconds) {
  (void)takeovers();
  EXPECT_TRUE(deliver_input("a", "a", 1));
  EXPECT_EQ(owner(), (ControlOwner{"a", "remote:a"}));
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(takeovers().empty());

  EXPECT_TRUE(deliver_input("c", "c", 2));
  EXPECT_EQ(owner(), (ControlOwner{"c", "device-c"}));
  EXPECT_EQ(released(), std::vector<std::string>{"remote:a"});
  EXPECT_EQ(takeovers(), std::multiset<std::string>{"a"});

  clock_->advance(1999ms);
  EXPECT_TRUE(deliver_input("a", "a", 3));  // authorised, but refused: dropped without a word
  EXPECT_EQ(owner(), (ControlOwner{"c", "device-c"}));
  clock_->advance(1ms);
  EXPECT_TRUE(deliver_input("a", "a", 4));
  EXPECT_EQ(owner(), (ControlOwner{"a", "remote:a"}));
  EXPECT_EQ(released(), std::vector<std::string>{"device-c"});
  EXPECT_EQ(takeovers(), std::multiset<std::string>{"c"});

  std::vector<std::string> applied_keys;
  for (const auto& [key, text] : applied()) applied_keys.push_back(key);
  EXPECT_EQ(applied_keys, (std::vector<std::string>{"remote:a", "device-c", "remote:a"}));
}

TEST_F(ComputerControlTest, TheSameComputerSpeakingAnotherWayStaysOwnerUnderTheNewKey) {
  const JsonValue message = input("c");
  ASSERT_TRUE(handle_remote_computer_input(links_, "c", "device-c", message));
  ASSERT_TRUE(handle_remote_computer_input(links_, "c", "remote:c", message));
  EXPECT_EQ(owner(), (ControlOwner{"c", "remote:c"}));
  // What it held under the old key would otherwise stay down until its connection ends.
  EXPECT_EQ(released(), std::vector<std::string>{"device-c"});
  EXPECT_TRUE(takeovers().empty());
  EXPECT_EQ(applied().size(), 2u);
}

TEST_F(ComputerControlTest, TheLocalUserTakesControlBackFromWhoeverDrives) {
  EXPECT_FALSE(reclaim_local_control(links_));
  EXPECT_TRUE(takeovers().empty());
  EXPECT_TRUE(released().empty());

  ASSERT_TRUE(deliver_input("r", "a"));
  (void)takeovers();
  EXPECT_TRUE(reclaim_local_control(links_));
  EXPECT_EQ(owner(), std::nullopt);
  EXPECT_EQ(released(), std::vector<std::string>{"remote:r"});
  // Every computer the link reports as connected, the routed ones through their neighbours; d's
  // session is down.
  EXPECT_EQ(takeovers(), (std::multiset<std::string>{"a", "b", "c", "q", "r"}));
  clock_->advance(1500ms);
  ASSERT_TRUE(deliver_input("r", "a"));
  EXPECT_EQ(owner(), std::nullopt);
  clock_->advance(500ms);
  ASSERT_TRUE(deliver_input("r", "a"));
  EXPECT_EQ(owner(), (ControlOwner{"r", "remote:r"}));
}

TEST_F(ComputerControlTest, OnlyTheOwnerCanReleaseAndNoRefusalFollows) {
  ASSERT_TRUE(deliver_input("b", "b"));
  release_control_from(links_, "a");
  EXPECT_EQ(owner(), (ControlOwner{"b", "remote:b"}));
  EXPECT_TRUE(released().empty());
  release_control_from(links_, "b");
  EXPECT_EQ(owner(), std::nullopt);
  EXPECT_EQ(released(), std::vector<std::string>{"remote:b"});
  ASSERT_TRUE(deliver_input("b", "b"));
  EXPECT_EQ(owner(), (ControlOwner{"b", "remote:b"}));
  EXPECT_TRUE(takeovers().empty());
}

TEST_F(ComputerControlTest, AdmittedInputAnswersTheAppliersRefusalAndRefusedInputNothing) {
  auto wiring = *links_.wiring;
  wiring.apply_remote_input = [](const JsonValue&, std::string_view) {
    return std::expected<void, std::string>(std::unexpect, "Invalid computer keycode");
  };
  ComputerConnections refusing = links_;
  refusing.wiring = std::make_shared<const ComputerLinkWiring>(wiring);
  EXPECT_EQ(handle_remote_computer_input(refusing, "a", "remote:a", input("a")).error(),
            "Invalid computer keycode");
  // b takes over, so a is refused: nothing is applied and nothing is answered.
  EXPECT_FALSE(handle_remote_computer_input(refusing, "b", "remote:b", input("b")));
  EXPECT_TRUE(handle_remote_computer_input(refusing, "a", "remote:a", input("a")));

  wiring.apply_remote_input = {};
  ComputerConnections without = links_;
  without.wiring = std::make_shared<const ComputerLinkWiring>(wiring);
  EXPECT_EQ(handle_remote_computer_input(without, "b", "remote:b", input("b")).error(),
            kRemoteInputUnavailable);
}

// The rules of control once more, as plainly as they can be said, for the random run below.
struct ControlModel {
  std::optional<ControlOwner> owner;
  std::map<std::string, std::chrono::steady_clock::time_point> refused_until;
};

TEST_F(ComputerControlTest, RandomInterleavingsNeverLetARefusedOrUnauthorisedSourceThrough) {
  const std::vector<std::string> ids = {"a", "b", "c", "d", "r", "q", "x", "zz"};
  const std::vector<std::string> senders = {"a", "b", "c", "d", "r", "zz"};
  const std::vector<std::string> peer_ids = {"r", "q", "x"};
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SetUp();
    std::mt19937 random(seed);
    const auto pick = [&](const std::vector<std::string>& from) {
      return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    ControlModel model;
    (void)takeovers();
    (void)released();
    (void)applied();
    int applied_count = 0;

    for (int step = 0; step < 1500; ++step) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      const RelayRoutes table = *links_.relay->lock();
      const auto routed_via = [&](const std::string& id) -> std::optional<std::string> {
        const auto found = table.find(id);
        if (found == table.end()) return std::nullopt;
        return found->second.via;
      };
      const auto is_reachable = [&](const std::string& id) {
        if (id == "a" || id == "b" || id == "c") return true;
        const auto via = routed_via(id);
        return via && (*via == "a" || *via == "c");
      };
      // What every step may release: a lost owner, or one that control moved away from.
      std::vector<std::string> expected_released;
      std::multiset<std::string> expected_takeovers;
      const auto lose = [&](const std::string& id) {
        expected_released.push_back(remote_held_input_key(id));
        if (model.owner && model.owner->computer_id == id) {
          expected_released.push_back(model.owner->held_input_key);
          model.owner.reset();
        }
      };

      switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const std::string source = pick(ids);
          const std::string sender = pick(senders);
          const bool neighbour = sender == "a" || sender == "b" || sender == "c" || sender == "d";
          const bool authorised = neighbour && (source == sender || routed_via(source) == sender);
          const std::string key =
              (sender == "c" && source == "c") ? token_of("c") : remote_held_input_key(source);
          const auto now = clock_->steady_now();
          std::erase_if(model.refused_until, [&](const auto& e) { return e.second <= now; });
          const bool admitted = authorised && !model.refused_until.contains(source);
          if (admitted) {
            if (model.owner && model.owner->computer_id != source) {
              model.refused_until[model.owner->computer_id] = now + 2s;
              expected_released.push_back(model.owner->held_input_key);
              if (is_reachable(model.owner->computer_id)) {
                expected_takeovers.insert(model.owner->computer_id);
              }
            } else if (model.owner && model.owner->held_input_key != key) {
              expected_released.push_back(model.owner->held_input_key);
            }
            model.owner = ControlOwner{source, key};
          }
          EXPECT_EQ(deliver_input(source, sender, step), authorised);
          const auto reached = applied();
          if (admitted) {
            ASSERT_EQ(reached.size(), 1u);
            EXPECT_EQ(reached[0].first, key);
            EXPECT_EQ(reached[0].second, records::to_compact_text(input(source, step)));
            ++applied_count;
          } else {
            EXPECT_TRUE(reached.empty()) << source << " through " << sender;
          }
          break;
        }
        case 4:
          if (model.owner) {
            model.refused_until[model.owner->computer_id] = clock_->steady_now() + 2s;
            expected_released.push_back(model.owner->held_input_key);
            expected_takeovers = {"a", "b", "c"};
            for (const auto& [id, learned] : table) {
              if (is_reachable(id)) expected_takeovers.insert(id);
            }
          }
          EXPECT_EQ(reclaim_local_control(links_), model.owner.has_value());
          model.owner.reset();
          break;
        case 5: {
          const std::string id = pick(ids);
          if (model.owner && model.owner->computer_id == id) {
            expected_released.push_back(model.owner->held_input_key);
            model.owner.reset();
          }
          release_control_from(links_, id);
          break;
        }
        case 6:
        case 7: {
          // A neighbour publishes some of the far computers.
          const std::string from = random() % 2 ? "a" : "c";
          std::string text = R"({"type":"computer.peers","peers":[)";
          bool first = true;
          for (const auto& id : peer_ids) {
            if (random() % 2) continue;
            text += std::string(first ? "" : ",") + R"({"id":")" + id + R"(","hops":)" +
                    std::to_string(1 + random() % 2) + R"(,"topology":)" +
                    records::to_compact_text(
                        records::display_topology_to_value(mesh_testing::topology(800))) +
                    "}";
            first = false;
          }
          handle_computer_peers(links_, from, parse(text + "]}"));
          const RelayRoutes after = *links_.relay->lock();
          for (const auto& [id, learned] : table) {
            if (!after.contains(id)) lose(id);
          }
          break;
        }
        case 8: {
          const std::string via = random() % 2 ? "a" : "c";
          std::vector<std::string> expected_ids;
          for (const auto& [id, learned] : table) {
            if (learned.via == via) {
              expected_ids.push_back(id);
              lose(id);
            }
          }
          EXPECT_EQ(drop_relay_routes_via(links_, via), expected_ids);
          break;
        }
        case 9:
          clock_->advance(std::chrono::milliseconds(random() % 1500));
          break;
      }
      EXPECT_EQ(released(), expected_released);
      EXPECT_EQ(takeovers(), expected_takeovers);
      EXPECT_EQ(owner(), model.owner);
      if (HasFailure()) return;
    }
    // The run did exercise admission and hand-over, not only refusals.
    EXPECT_GT(applied_count, 50);
  }
}

}  // namespace
}  // namespace tessarix::computer_link::computer_control_test
