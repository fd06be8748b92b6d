// The link client: where a stored link connects, the three messages it builds, the merging of
// queued pointer texts, the handling of what the other computer sends, and the link task against
// a real TLS websocket server on loopback (link_peer.py on python3's websockets) with throw-away
// certificates made by the openssl command. Fingerprints are read back with the openssl command,
// not our code.
#include "computer_link/link_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "computer_link/arrangement_store.h"
#include "computer_link/computer_link_store.h"
#include "computer_link/pinned_tls_client.h"
#include "mesh_fixture.h"
#include "peer_programs.h"
#include "platform/spawned_process.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "test_files.h"

namespace tessarix::computer_link::link_client_test {
namespace {

using namespace std::chrono_literals;
using records::ComputerLayout;
using records::ComputerPlacement;
using records::DisplayTopology;
using records::JsonArray;
using records::JsonObject;
using records::JsonValue;
using records::StoredComputerLink;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::SpawnedProcess;
using testing_support::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kPython = "/usr/bin/python3";

constexpr std::string_view kLocalId = "pc-local-0123456789abcdef";
constexpr std::string_view kLocalName = "Desk PC";
constexpr std::string_view kLinkId = "mac-0123456789abcdef";
constexpr std::string_view kLinkName = "Studio Mac";
const std::string kToken = "token-" + std::string(32, 'k');

// What a waiting test gives an outside process (the peer, the task's threads) at most.
constexpr auto kPatience = 10s;

using mesh_testing::topology;

ComputerPlacement placement(std::string id, double x, bool enabled = true) {
  return ComputerPlacement{.id = id,
                           .name = "Placed " + id,
                           .x = x,
                           .y = 0,
                           .width = 1,
                           .height = 1,
                           .enabled = enabled};
}

StoredComputerLink link_to(std::string address, std::string fingerprint) {
  return StoredComputerLink{.id = std::string(kLinkId),
                            .name = std::string(kLinkName),
                            .address = std::move(address),
                            .fingerprint = std::move(fingerprint),
                            .token = kToken};
}

JsonValue parsed(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  if (!value) throw std::logic_error("not JSON: " + std::string(text));
  return std::move(*value);
}

std::string type_of(std::string_view text) {
  auto value = records::parse_json_value_text(text);
  if (!value) return {};
  return std::string(records::text_member_or_empty(*value, "type"));
}

std::string pointer(std::string computer_id, int x) {
  return records::to_compact_text(JsonValue(JsonObject{{"type", "computer.pointer"},
                                                       {"computerId", JsonValue(computer_id)},
                                                       {"x", x / 10.0},
                                                       {"y", 0.5}}));
}

std::string routed_pointer(std::string target_id, std::string computer_id, int x) {
  return records::to_compact_text(
      JsonValue(JsonObject{{"type", "computer.route"},
                           {"targetId", JsonValue(target_id)},
                           {"event", JsonValue(JsonObject{{"type", "computer.pointer"},
                                                          {"computerId", JsonValue(computer_id)},
                                                          {"x", x / 10.0},
                                                          {"y", 0.5}})}}));
}

std::string key_text(std::string computer_id) {
  return records::to_compact_text(JsonValue(JsonObject{{"type", "computer.key"},
                                                       {"computerId", JsonValue(computer_id)},
                                                       {"key", "a"},
                                                       {"down", true},
                                                       {"keycode", 65}}));
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- where a link connects

TEST(LinkEndpointTest, AnIpAddressGivesTheUrlAndAnythingElseNothing) {
  const auto v4 = link_endpoint("192.0.2.10", "T");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->url, "wss://192.0.2.10:4180/ws?token=T");
  EXPECT_EQ(v4->host, "192.0.2.10");
  EXPECT_EQ(v4->target, "/ws?token=T");
  EXPECT_EQ(v4->port, 4180);

  const auto v6 = link_endpoint("fe80::1", "T");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->url, "wss://[fe80::1]:4180/ws?token=T");
  EXPECT_EQ(v6->address, "fe80::1");

  EXPECT_EQ(link_endpoint("192.0.2.10", "T", 5000)->url, "wss://192.0.2.10:5000/ws?token=T");

  for (const char* address : {"studio.local", "", "192.0.2.10:4180", "[fe80::1]", "fe80::1%eth0",
                              "256.1.1.1", " 192.0.2.10", "localhost"}) {
    EXPECT_EQ(link_endpoint(address, "T"), std::nullopt) << address;
  }
}

TEST(LinkEndpointTest, ATokenIsCarriedAsItIsUnlessItCouldBreakTheRequestLine) {
  EXPECT_EQ(link_endpoint("10.0.0.2", "aZ09-_.~+/=%")->target, "/ws?token=aZ09-_.~+/=%");
  EXPECT_EQ(link_endpoint("10.0.0.2", "a b\r\nHost: x#\"<>'\x7f\xc3\xa9")->target,
            "/ws?token=a%20b%0D%0AHost:%20x%23%22%3C%3E%27%7F%C3%A9");
}

// ---- the messages the task builds

TEST(LinkMessagesTest, EachMessageIsCompactWithItsKeysInByteOrder) {
  const DisplayTopology displays = topology(1920);
  const ComputerLayout layout{.computers = {placement("mac", 1)}};
  const std::string topology_text =
      R"({"height":1080.0,"monitors":[{"height":1080.0,"id":1,"kind":"external",)"
      R"("pixelHeight":1080,"pixelWidth":1920,"primary":true,"width":1920.0,"x":0.0,"y":0.0}],)"
      R"("supportsMacosGestures":false,"width":1920.0})";
  const std::string layout_text =
      R"({"computers":[{"enabled":true,"height":1.0,"id":"mac","name":"Placed mac",)"
      R"("width":1.0,"x":1.0,"y":0.0}]})";

  EXPECT_EQ(client_hello_text("pc-1", "Desk \"PC\"", displays, layout),
            R"({"computerId":"pc-1","computerName":"Desk \"PC\"","layout":)" + layout_text +
                R"(,"platform":"computer","topology":)" + topology_text +
                R"(,"type":"client.hello"})");
  EXPECT_EQ(computer_layout_text("pc-1", "Desk", layout),
            R"({"computerId":"pc-1","computerName":"Desk","layout":)" + layout_text +
                R"(,"type":"computer.layout"})");
  EXPECT_EQ(displays_get_text(displays),
            R"({"topology":)" + topology_text + R"(,"type":"computer.displays.get"})");
  EXPECT_EQ(computer_layout_text("pc-1", "Desk", {}),
            R"({"computerId":"pc-1","computerName":"Desk","layout":{"computers":[]},)"
            R"("type":"computer.layout"})");
}

TEST(LinkMessagesTest, OnlyAUsableTopologyIsTaken) {
  EXPECT_EQ(take_valid_topology(std::nullopt), std::nullopt);
  EXPECT_EQ(take_valid_topology(topology(1920)), topology(1920));
  DisplayTopology no_monitor = topology(1920);
  no_monitor.monitors.clear();
  EXPECT_EQ(take_valid_topology(no_monitor), std::nullopt);
  EXPECT_EQ(take_valid_topology(topology(40000)), std::nullopt);
}

// ---- merging queued pointer texts

struct MergeCase {
  std::string name;
  std::string first;
  std::vector<std::string> queued;
  PointerWrites expected;
  std::vector<std::string> left;
};

std::vector<std::string> drain(LinkOutgoingReceiver& queue) {
  std::vector<std::string> texts;
  for (auto text = queue.try_receive(); text; text = queue.try_receive()) texts.push_back(*text);
  return texts;
}

TEST(LatestPointerMessageTest, OnlyAnUninterruptedRunOfOneRouteCollapses) {
  const std::string a1 = pointer("a", 1), a2 = pointer("a", 2), a3 = pointer("a", 3),
                    a4 = pointer("a", 4), b1 = pointer("b", 1), key = key_text("a");
  const std::string routed_a = routed_pointer("t", "a", 5), routed_a2 = routed_pointer("t", "a", 6);
  const std::vector<MergeCase> cases = {
      {"run then key, later pointer stays", a1, {a2, a3, key, a4}, {a3, key}, {a4}},
      {"nothing queued", a1, {}, {a1, std::nullopt}, {}},
      {"a key is written alone and the queue is not read", key, {a2}, {key, std::nullopt}, {a2}},
      {"another route ends the run", a1, {b1, a2}, {a1, b1}, {a2}},
      {"routed pointers merge among themselves",
       routed_a,
       {routed_a2},
       {routed_a2, std::nullopt},
       {}},
      {"a routed pointer never merges with a plain one", a1, {routed_a}, {a1, routed_a}, {}},
      {"text that is no JSON ends the run",
       a1,
       {"computer.pointer", a2},
       {a1, "computer.pointer"},
       {a2}},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_link_outgoing_channel(16);
    for (const auto& text : c.queued) ASSERT_TRUE(sender.try_send(text));
    EXPECT_EQ(latest_pointer_message(c.first, receiver), c.expected) << c.name;
    EXPECT_EQ(drain(receiver), c.left) << c.name;
  }
}

TEST(LatestPointerMessageTest, AClosedQueueEndsTheRun) {
  auto [sender, receiver] = make_link_outgoing_channel(16);
  ASSERT_TRUE(sender.try_send(pointer("a", 2)));
  { auto gone = std::move(sender); }
  EXPECT_EQ(latest_pointer_message(pointer("a", 1), receiver),
            (PointerWrites{.now = pointer("a", 2), .then = std::nullopt}));
}

// ---- what the other computer sends, without a socket

struct AppliedInput {
  JsonValue message;
  std::string holder;
};

class LinkTextTest : public testing::Test {
 protected:
  LinkTextTest() {
    auto links = std::make_shared<ComputerLinkStore>(
        std::nullopt, std::vector<StoredComputerLink>{}, std::nullopt, nullptr);
    auto arrangement = std::make_shared<ComputerLayoutStore>(
        std::nullopt,
        ComputerLayout{.computers = {placement(std::string(kLinkId), 1), placement("pc2", -1)}},
        std::nullopt);
    connections_ = new_computer_links_runtime(
        std::move(links), std::move(arrangement),
        {.start_link_task = [](LinkTaskStart) -> std::unique_ptr<LinkTaskHandle> {
           throw std::logic_error("no task is started here");
         },
         .release_held_input = {},
         .desktop_id = std::string(kLocalId),
         .display_name = std::string(kLocalName),
         .clock = nullptr,
         .local_topology = [] { return topology(1920); },
         .apply_remote_input = [this](const JsonValue& message,
                                      std::string_view holder) -> std::expected<void, std::string> {
           applied_.push_back({message, std::string(holder)});
           if (refuse_input_) return std::unexpected(std::string("the desktop said no"));
           return {};
         }});
    link_ = link_to("10.0.0.2", std::string(64, 'a'));
    link_queue_.emplace(add_session(link_.id));
  }

  LinkOutgoingReceiver add_session(const std::string& id) {
    auto [sender, receiver] = make_link_outgoing_channel(64);
    connections_.sessions->lock()->insert_or_assign(
        id, LinkSession{.outgoing = std::move(sender),
                        .connected = std::make_shared<std::atomic<bool>>(true),
                        .topology = std::make_shared<SessionTopology>("computer display"),
                        .task = nullptr});
    return std::move(receiver);
  }

  LinkTextOutcome handle(const JsonObject& message) {
    return handle_link_text(connections_, link_, records::to_compact_text(JsonValue(message)));
  }

  std::optional<DisplayTopology> link_topology() {
    auto sessions = connections_.sessions->lock();
    return *sessions->at(link_.id).topology->lock();
  }

  ComputerConnections connections_;
  StoredComputerLink link_;
  std::optional<LinkOutgoingReceiver> link_queue_;
  std::vector<AppliedInput> applied_;
  bool refuse_input_ = false;
};

TEST_F(LinkTextTest, ATextForALinkWhoseRecordIsGoneEndsTheConnection) {
  const JsonObject displays{{"type", "computer.displays"},
                            {"topology", records::display_topology_to_value(topology(2560))}};
  EXPECT_EQ(handle(displays), LinkTextOutcome::handled);
  connections_.sessions->lock()->erase(link_.id);
  EXPECT_EQ(handle(displays), LinkTextOutcome::session_gone);
  EXPECT_EQ(handle_link_text(connections_, link_, "not json"), LinkTextOutcome::session_gone);
}

TEST_F(LinkTextTest, DisplaysAreTakenOnlyWhenUsable) {
  EXPECT_EQ(handle_link_text(connections_, link_, "{not json"), LinkTextOutcome::handled);
  JsonObject displays{{"type", "computer.displays"},
                      {"topology", records::display_topology_to_value(topology(40000))}};
  EXPECT_EQ(handle(displays), LinkTextOutcome::handled);
  EXPECT_EQ(link_topology(), std::nullopt);
  displays.insert("topology", JsonValue("wide"));
  handle(displays);
  EXPECT_EQ(link_topology(), std::nullopt);
  displays.insert("topology", records::display_topology_to_value(topology(2560)));
  handle(displays);
  EXPECT_EQ(link_topology(), topology(2560));
}

TEST_F(LinkTextTest, AnArrangementFromAnyOtherComputerIdIsIgnored) {
  const ComputerLayout before = clone_computer_layout(connections_);
  const JsonValue shared =
      records::computer_layout_to_value(ComputerLayout{.computers = {placement("pc3", 1)}});
  std::string upper(kLinkId);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& claimed : {JsonValue("pc2"), JsonValue(upper), JsonValue(7), JsonValue()}) {
    JsonObject message{{"type", "computer.layout"}, {"layout", shared}};
    if (!claimed.is_null()) message.insert("computerId", claimed);
    EXPECT_EQ(handle(message), LinkTextOutcome::handled);
    EXPECT_EQ(clone_computer_layout(connections_), before);
  }
}

TEST_F(LinkTextTest, ARouteIsRelayedOnlyToAnotherEnabledReachableComputer) {
  LinkOutgoingReceiver pc2 = add_session("pc2");
  LinkOutgoingReceiver pc3 = add_session("pc3");  // reachable, but not in the arrangement
  const auto route = [](std::string target, JsonObject event) {
    return JsonObject{{"type", "computer.route"},
                      {"targetId", JsonValue(std::move(target))},
                      {"event", JsonValue(std::move(event))}};
  };
  const JsonObject media{{"type", "computer.media"}, {"command", "play"}};

  handle(route(std::string(kLocalId), media));
  handle(route("pc3", media));
  handle(route("pc2", JsonObject{{"type", "computer.peers"}}));
  JsonObject from_itself = media;
  from_itself.insert("computerId", JsonValue("pc2"));  // pc2 is no computer behind the link
  handle(route("pc2", from_itself));
  JsonObject to_source = media;
  to_source.insert("computerId", JsonValue(std::string(kLinkId)));
  handle(route(std::string(kLinkId), to_source));
  handle(JsonObject{{"type", "computer.route"}, {"event", JsonValue(media)}});
  EXPECT_THAT(drain(pc2), testing::IsEmpty());
  EXPECT_THAT(drain(pc3), testing::IsEmpty());

  handle(route("pc2", media));
  const auto forwarded = drain(pc2);
  ASSERT_EQ(forwarded.size(), 1u);
  JsonObject expected = media;
  expected.insert("computerId", JsonValue(std::string(kLinkId)));
  EXPECT_EQ(parsed(forwarded[0]), JsonValue(expected));
}

TEST_F(LinkTextTest, InputIsHandedOnUnderTheSourcesHolderKey) {
  handle(JsonObject{{"type", "computer.pointer"}, {"x", 0.5}, {"y", 0.5}});
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].holder, "remote:" + std::string(kLinkId));
  EXPECT_EQ(records::text_member_or_empty(applied_[0].message, "type"), "computer.pointer");

  // A computer the link does not speak for.
  handle(JsonObject{{"type", "computer.key"}, {"computerId", "pc9"}});
  EXPECT_EQ(applied_.size(), 1u);
  handle(JsonObject{{"type", "computer.unknown"}});
  handle(JsonObject{{"type", JsonValue(3)}});
  EXPECT_EQ(applied_.size(), 1u);

  refuse_input_ = true;
  testing::internal::CaptureStderr();
  handle(JsonObject{{"type", "computer.button"}, {"button", "left"}, {"down", true}});
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logged, std::string(kReverseInputRejected) + "the desktop said no\n");
  ASSERT_EQ(applied_.size(), 2u);
}

TEST_F(LinkTextTest, ATakeoverByTheLinkHandsControlBackHere) {
  auto watcher = take_control_target_receiver(connections_);
  handle(JsonObject{{"type", "computer.control.takeover"}, {"computerId", "pc9"}});
  handle(JsonObject{{"type", "computer.control.takeover"}});
  EXPECT_EQ(watcher.try_receive().status, runtime::ReceiveStatus::empty);
  handle(JsonObject{{"type", "computer.control.takeover"}, {"computerId", JsonValue(link_.id)}});
  const auto target = watcher.try_receive();
  ASSERT_EQ(target.status, runtime::ReceiveStatus::message);
  EXPECT_EQ(*target.message, std::nullopt);
}

// ---- throw-away certificates and the peer

using testing_peers::run_quietly;

struct Certificate {
  fs::path certificate;
  fs::path key;
  std::string fingerprint;  // 64 lower-case digits, as the openssl command prints them
};

std::optional<Certificate> make_certificate(const fs::path& folder, const std::string& name) {
  Certificate made{folder / (name + ".pem"), folder / (name + ".key"), {}};
  if (run_quietly({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                   "-nodes", "-keyout", made.key.string(), "-out", made.certificate.string(),
                   "-days", "30", "-subj", "/CN=" + name}) != 0) {
    return std::nullopt;
  }
  const fs::path out = folder / (name + ".fingerprint");
  if (run_quietly({kOpenssl, "x509", "-in", made.certificate.string(), "-noout", "-fingerprint",
                   "-sha256", "-out", out.string()}) != 0) {
    return std::nullopt;
  }
  const std::string line = testing_support::contents_of(out);
  const auto equals = line.find('=');
  if (equals == std::string::npos) return std::nullopt;
  for (const char c : line.substr(equals + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      made.fingerprint += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (made.fingerprint.size() != 64) return std::nullopt;
  return made;
}

// What the peer recorded, one JSON object a line.
class PeerLog {
 public:
  explicit PeerLog(fs::path file) : file_(std::move(file)) {}

  std::vector<JsonValue> events() const {
    std::vector<JsonValue> events;
    const std::string contents = testing_support::contents_of(file_);
    std::size_t start = 0;
    for (std::size_t end = contents.find('\n'); end != std::string::npos;
         start = end + 1, end = contents.find('\n', start)) {
      auto event = records::parse_json_value_text(contents.substr(start, end - start));
      if (event) events.push_back(std::move(*event));
    }
    return events;
  }
  std::vector<JsonValue> events(std::string_view kind) const {
    std::vector<JsonValue> found;
    for (auto& event : events()) {
      if (records::text_member_or_empty(event, "event") == kind) found.push_back(std::move(event));
    }
    return found;
  }
  std::vector<std::string> texts(std::uint64_t connection) const {
    std::vector<std::string> texts;
    for (const auto& event : events("text")) {
      if (*event.get("connection")->as_u64() == connection)
        texts.emplace_back(*records::text_member(event, "text"));
    }
    return texts;
  }
  std::vector<std::string> types(std::uint64_t connection) const {
    std::vector<std::string> types;
    for (const auto& text : texts(connection)) types.push_back(type_of(text));
    return types;
  }
  std::size_t count(std::string_view kind) const { return events(kind).size(); }
  // The peer's time of the first event of `kind` on `connection`.
  std::optional<double> time_of(std::string_view kind, std::uint64_t connection) const {
    for (const auto& event : events(kind)) {
      if (*event.get("connection")->as_u64() == connection) return *event.get("at")->as_f64();
    }
    return std::nullopt;
  }

 private:
  fs::path file_;
};

struct Peer {
  SpawnedProcess process;
  std::uint16_t port;
  PeerLog log;
};

using testing_peers::port_after;

// The script: one list of steps per connection (see link_peer.py).
using Steps = std::vector<JsonObject>;

JsonObject expect(std::string_view type) {
  return {{"expect", JsonValue(type)}};
}
JsonObject send(std::string text) {
  return {{"send", JsonValue(std::move(text))}};
}
JsonObject binary(std::string text) {
  return {{"binary", JsonValue(std::move(text))}};
}
JsonObject ping() {
  return {{"ping", true}};
}
JsonObject close_link() {
  return {{"close", true}};
}

std::string displays_text(const DisplayTopology& topology) {
  return records::to_compact_text(JsonValue(JsonObject{
      {"type", "computer.displays"}, {"topology", records::display_topology_to_value(topology)}}));
}

// The texts the test puts into the link's queue to steer the peer.
std::string cue(std::string_view name) {
  return records::to_compact_text(JsonValue(JsonObject{{"type", JsonValue(name)}}));
}

// Whether the connection from this process to the loopback port has Nagle's algorithm off; none
// when this process holds no such connection.
std::optional<bool> no_delay_of_connection_to(std::uint16_t port) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    int value = 0;
    socklen_t value_length = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &value_length) != 0) continue;
    return value != 0;
  }
  return std::nullopt;
}

// Standard error into a file for as long as it lives, so a test can read the task's log lines
// while the task runs.
class StderrFile {
 public:
  explicit StderrFile(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string contents() const { return testing_support::contents_of(file_); }
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    const std::string text = contents();
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// ---- the task on a real io_context

LinkClientOptions options_for(std::uint16_t port, std::chrono::milliseconds reconnect_delay = 150ms,
                              std::chrono::milliseconds displays_period = 3s) {
  return LinkClientOptions{
      .port = port, .reconnect_delay = reconnect_delay, .displays_period = displays_period};
}

// The link's state with the program's starter over an io_context of two threads. Sessions are
// put into the table the way connect_linked_computer puts them, but with texts already waiting
// when the task starts. `release_held_input` is the wiring's, called on the task's threads.
class LinkRig {
 public:
  explicit LinkRig(LinkClientOptions options, HeldInputRelease release_held_input = {})
      : options_(options) {
    auto links = std::make_shared<ComputerLinkStore>(
        std::nullopt, std::vector<StoredComputerLink>{}, std::nullopt, nullptr);
    auto arrangement = std::make_shared<ComputerLayoutStore>(
        std::nullopt, ComputerLayout{.computers = {placement(std::string(kLinkId), 1)}},
        std::nullopt);
    connections_ = new_computer_links_runtime(
        std::move(links), std::move(arrangement),
        {.start_link_task = make_link_task_starter(io_.get_executor(), options),
         .release_held_input = std::move(release_held_input),
         .desktop_id = std::string(kLocalId),
         .display_name = std::string(kLocalName),
         .clock = nullptr,
         .local_topology =
             [this] {
               ++topologies_read_;
               return topology(1920);
             },
         .apply_remote_input = {}});
    for (auto& thread : threads_) thread = std::thread([this] { io_.run(); });
  }
  ~LinkRig() {
    stop_sessions();
    if (!finish()) ADD_FAILURE() << "a link task did not stop";
  }
  LinkRig(const LinkRig&) = delete;
  LinkRig& operator=(const LinkRig&) = delete;

  struct Session {
    LinkOutgoingSender outgoing;
    std::shared_ptr<std::atomic<bool>> connected;
    std::shared_ptr<SessionTopology> topology;
  };

  // With `keep_handle`, the rig rather than the record holds the task's handle, so that taking
  // the record away leaves the task running. `before_task` sees the channel with `queued` in it
  // while nothing can have taken any of it yet.
  Session start(StoredComputerLink link, const std::vector<std::string>& queued = {},
                bool keep_handle = false,
                const std::function<void(const LinkOutgoingSender&)>& before_task = {}) {
    auto [sender, receiver] = make_link_outgoing_channel(kLinkOutgoingCapacity);
    for (const auto& text : queued) EXPECT_TRUE(sender.try_send(text));
    if (before_task) before_task(sender);
    Session session{sender, std::make_shared<std::atomic<bool>>(false),
                    std::make_shared<SessionTopology>("computer display")};
    const std::string id = link.id;
    auto task = connections_.wiring->start_link_task(LinkTaskStart{.link = std::move(link),
                                                                   .outgoing = std::move(receiver),
                                                                   .connected = session.connected,
                                                                   .topology = session.topology,
                                                                   .connections = connections_});
    if (keep_handle) kept_.push_back(std::move(task));
    connections_.sessions->lock()->insert_or_assign(
        id, LinkSession{.outgoing = std::move(sender),
                        .connected = session.connected,
                        .topology = session.topology,
                        .task = keep_handle ? nullptr : std::move(task)});
    return session;
  }

  // Runs the task body itself, not through the starter; `ended` is set when it returns.
  void run_directly(StoredComputerLink link, std::shared_ptr<std::atomic<bool>> ended) {
    auto [sender, receiver] = make_link_outgoing_channel(kLinkOutgoingCapacity);
    auto task = run_computer_link(
        LinkTaskStart{.link = std::move(link),
                      .outgoing = std::move(receiver),
                      .connected = std::make_shared<std::atomic<bool>>(false),
                      .topology = std::make_shared<SessionTopology>("computer display"),
                      .connections = connections_},
        options_);
    boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task),
                          [ended](std::exception_ptr) { ended->store(true); });
  }

  // Takes every record away (stopping the tasks whose handle it held) and lets go of the kept
  // handles.
  void stop_sessions() {
    LinkSessions removed;
    removed.swap(*connections_.sessions->lock());
    removed.clear();
    kept_.clear();
  }

  void remove_record(std::string_view id) {
    LinkSessions::node_type removed;
    auto sessions = connections_.sessions->lock();
    removed = sessions->extract(std::string(id));
  }

  // True when every task has ended and the io_context ran out of work within the patience.
  bool finish() {
    if (finished_) return true;
    finished_ = true;
    guard_.reset();
    const bool ended = wait_for([this] { return io_.stopped(); });
    if (!ended) io_.stop();
    for (auto& thread : threads_) thread.join();
    return ended;
  }

  const ComputerConnections& connections() const { return connections_; }
  int topologies_read() const { return topologies_read_.load(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(io_);
  LinkClientOptions options_;
  ComputerConnections connections_;
  std::vector<std::unique_ptr<LinkTaskHandle>> kept_;
  std::atomic<int> topologies_read_ = 0;
  std::array<std::thread, 2> threads_;
  bool finished_ = false;
};

class LinkTaskTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder("link-client");
    served_ = new std::optional<Certificate>(make_certificate(folder_->path(), "served"));
    other_ = new std::optional<Certificate>(make_certificate(folder_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete served_;
    delete other_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_TRUE(*served_ && *other_) << "cannot make the throw-away certificates";
  }

  static const Certificate& served() { return **served_; }
  static const Certificate& other() { return **other_; }

  // The peer with the served certificate, playing `script`, logging into a file of its own.
  std::optional<Peer> start_peer(const std::vector<Steps>& script) {
    JsonArray connections;
    for (const auto& steps : script) {
      JsonArray list;
      for (const auto& step : steps) list.emplace_back(step);
      connections.emplace_back(std::move(list));
    }
    const fs::path log = folder_->path() / ("peer-" + std::to_string(++peers_) + ".log");
    auto process = SpawnedProcess::start(
        {kPython, TESSARIX_LINK_PEER, served().certificate.string(), served().key.string(), kToken,
         records::to_compact_text(JsonValue(connections)), log.string()});
    if (!process) return std::nullopt;
    const auto port = port_after(process->first_line(), "PORT ");
    if (!port) return std::nullopt;
    return Peer{std::move(*process), *port, PeerLog(log)};
  }

  fs::path file(const std::string& name) const { return folder_->path() / name; }

 private:
  static inline TempFolder* folder_ = nullptr;
  static inline std::optional<Certificate>* served_ = nullptr;
  static inline std::optional<Certificate>* other_ = nullptr;
  static inline int peers_ = 0;
};

TEST_F(LinkTaskTest, OpensWithHelloThenLayoutThenAsksForTheDisplays) {
  auto peer = start_peer({{expect("computer.displays.get")}});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port));
  const auto session = rig.start(link_to("127.0.0.1", served().fingerprint));

  ASSERT_TRUE(wait_for([&] { return peer->log.texts(0).size() >= 3; }));
  EXPECT_TRUE(session.connected->load());
  const auto opened = peer->log.events("open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(*records::text_member(opened[0], "path"), "/ws?token=" + kToken);
  std::vector<std::string> header_names;
  for (const auto& header : *opened[0].get("headers")->as_array()) {
    std::string name = *(*header.as_array())[0].as_text();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    header_names.push_back(name);
  }
  EXPECT_THAT(header_names,
              testing::UnorderedElementsAre("host", "upgrade", "connection", "sec-websocket-key",
                                            "sec-websocket-version"));
  EXPECT_EQ(no_delay_of_connection_to(peer->port), std::optional<bool>(true));

  const auto texts = peer->log.texts(0);
  const JsonValue hello = parsed(texts[0]);
  EXPECT_EQ(hello,
            JsonValue(JsonObject{{"type", "client.hello"},
                                 {"platform", "computer"},
                                 {"computerId", JsonValue(kLocalId)},
                                 {"computerName", JsonValue(kLocalName)},
                                 {"topology", records::display_topology_to_value(topology(1920))},
                                 {"layout", records::computer_layout_to_value(
                                                clone_computer_layout(rig.connections()))}}));
  EXPECT_EQ(texts[1],
            computer_layout_text(kLocalId, kLocalName, clone_computer_layout(rig.connections())));
  EXPECT_EQ(texts[2], displays_get_text(topology(1920)));
}

TEST_F(LinkTaskTest, AsksForTheDisplaysEveryPeriodWithFreshReadings) {
  auto peer = start_peer({});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port, 150ms, 50ms));
  rig.start(link_to("127.0.0.1", served().fingerprint));
  ASSERT_TRUE(wait_for([&] {
    const auto types = peer->log.types(0);
    return std::count(types.begin(), types.end(), "computer.displays.get") >= 4;
  }));
  // One reading for the hello and one for each request.
  EXPECT_GE(rig.topologies_read(), 5);
  EXPECT_EQ(peer->log.count("open"), 1u);
}

TEST_F(LinkTaskTest, QueuedPointerRunsAreMergedAndEverythingElseKeepsItsOrder) {
  auto peer = start_peer({});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port));
  const std::vector<std::string> queued = {pointer("a", 1), pointer("a", 2), key_text("a"),
                                           pointer("a", 3), pointer("b", 1)};
  rig.start(link_to("127.0.0.1", served().fingerprint), queued);

  const auto written = [&] {
    std::vector<std::string> texts;
    for (auto& text : peer->log.texts(0)) {
      const std::string type = type_of(text);
      if (type == "computer.pointer" || type == "computer.key") texts.push_back(std::move(text));
    }
    return texts;
  };
  ASSERT_TRUE(wait_for([&] { return written().size() >= 4; }));
  EXPECT_EQ(written(), (std::vector<std::string>{pointer("a", 2), key_text("a"), pointer("a", 3),
                                                 pointer("b", 1)}));
  const auto types = peer->log.types(0);
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], "client.hello");
  EXPECT_EQ(types[1], "computer.layout");
}

TEST_F(LinkTaskTest, ACertificateThatIsNotThePinIsRetriedAndNothingIsSent) {
  auto peer = start_peer({});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port, 100ms));
  const StderrFile logged(file("fingerprint-stderr"));
  // A full queue: what waits when an attempt fails is thrown away, so there is room again.
  // Whether it is full is asked before the task starts: a first attempt that fails quickly would
  // already have made room.
  const std::vector<std::string> queued(kLinkOutgoingCapacity, key_text("a"));
  const auto session = rig.start(
      link_to("127.0.0.1", other().fingerprint), queued, false,
      [](const LinkOutgoingSender& sender) { EXPECT_FALSE(sender.try_send(key_text("b"))); });
  ASSERT_TRUE(wait_for([&] { return logged.lines().size() >= 3; }));
  EXPECT_TRUE(session.outgoing.try_send(key_text("b")));
  rig.stop_sessions();
  EXPECT_TRUE(rig.finish());

  const std::string prefix = std::string(kLinkUnavailablePrefix) + std::string(kLinkName) +
                             std::string(kLinkUnavailableMiddle);
  for (const auto& line : logged.lines()) {
    EXPECT_THAT(line, StartsWith(prefix));
    EXPECT_THAT(line, HasSubstr(kFingerprintChanged));
  }
  EXPECT_FALSE(session.connected->load());
  EXPECT_EQ(peer->log.count("open"), 0u);
  EXPECT_EQ(peer->log.count("text"), 0u);
}

TEST_F(LinkTaskTest, APinStoredInUpperCaseStillMatches) {
  auto peer = start_peer({});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port));
  std::string upper = served().fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto session = rig.start(link_to("127.0.0.1", upper));
  EXPECT_TRUE(wait_for([&] { return session.connected->load(); }));
}

TEST_F(LinkTaskTest, ARevokedTokenIsLoggedWithTheRefusal) {
  auto peer = start_peer({});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port, 100ms));
  const StderrFile logged(file("token-stderr"));
  StoredComputerLink link = link_to("127.0.0.1", served().fingerprint);
  link.token = "revoked-" + std::string(32, 'r');
  const auto session = rig.start(link);
  ASSERT_TRUE(wait_for([&] { return peer->log.count("refused") >= 2; }));
  ASSERT_TRUE(wait_for([&] { return logged.lines().size() >= 2; }));
  rig.stop_sessions();
  EXPECT_TRUE(rig.finish());
  EXPECT_THAT(logged.lines()[0], StartsWith(std::string(kLinkUnavailablePrefix)));
  EXPECT_THAT(logged.lines()[0], HasSubstr("401"));
  EXPECT_THAT(logged.contents(), testing::Not(HasSubstr(link.token)));
  EXPECT_FALSE(session.connected->load());
}

TEST_F(LinkTaskTest, AClosedConnectionIsOpenedAgainAfterTheDelay) {
  auto peer = start_peer({{expect("computer.layout"), close_link()}, {}});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port, 300ms));
  rig.start(link_to("127.0.0.1", served().fingerprint));
  ASSERT_TRUE(wait_for([&] { return peer->log.texts(1).size() >= 2; }));
  const auto closing = peer->log.time_of("closing", 0);
  const auto reopened = peer->log.time_of("open", 1);
  ASSERT_TRUE(closing && reopened);
  // The peer stamps "closing" before its close message leaves, and the task's connection can only
  // end once that message has arrived, so the whole delay lies between the two stamps, however
  // late a loaded peer gets round to noting the close handshake's end. The peer's clock and the
  // task's timer both run on the monotonic clock.
  EXPECT_GE(*reopened - *closing, 0.3);
  const auto types = peer->log.types(1);
  EXPECT_EQ(types[0], "client.hello");
  EXPECT_EQ(types[1], "computer.layout");
}

TEST_F(LinkTaskTest, PingsAndBinaryMessagesLeaveTheLinkAndItsEndEmptiesFlagAndTopology) {
  auto peer =
      start_peer({{expect("computer.layout"), binary("ignored"), ping(),
                   send(displays_text(topology(2560))), expect("test.close"), close_link()}});
  ASSERT_TRUE(peer);
  // The next attempt is far off, so the state between two connections can be looked at.
  LinkRig rig(options_for(peer->port, 60s));
  auto session = rig.start(link_to("127.0.0.1", served().fingerprint));
  ASSERT_TRUE(wait_for([&] { return *session.topology->lock() == topology(2560); }));
  EXPECT_TRUE(wait_for([&] { return peer->log.count("pong") == 1; }));
  EXPECT_TRUE(session.connected->load());
  EXPECT_EQ(peer->log.count("closed"), 0u);
  EXPECT_EQ(topology_of_computer(rig.connections(), kLinkId), topology(2560));

  ASSERT_TRUE(session.outgoing.try_send(cue("test.close")));
  ASSERT_TRUE(wait_for([&] { return !session.connected->load(); }));
  // The flag is the last thing the end of a connection clears.
  EXPECT_FALSE(session.topology->lock()->has_value());
  EXPECT_EQ(topology_of_computer(rig.connections(), kLinkId), std::nullopt);
  EXPECT_EQ(peer->log.count("open"), 1u);
}

TEST_F(LinkTaskTest, TextsQueuedBetweenConnectionsGoOutAfterTheNextOpening) {
  auto peer = start_peer({{expect("test.close"), close_link()}, {}});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port, 400ms));
  auto session = rig.start(link_to("127.0.0.1", served().fingerprint));
  ASSERT_TRUE(wait_for([&] { return session.connected->load(); }));
  ASSERT_TRUE(session.outgoing.try_send(cue("test.close")));
  ASSERT_TRUE(wait_for([&] { return !session.connected->load(); }));
  // Queued during the wait: they go out after the next connection's opening messages.
  ASSERT_TRUE(session.outgoing.try_send(key_text("b")));
  ASSERT_TRUE(wait_for([&] {
    const auto types = peer->log.types(1);
    return std::count(types.begin(), types.end(), "computer.key") == 1;
  }));
  const auto types = peer->log.types(1);
  EXPECT_EQ(types[0], "client.hello");
  EXPECT_EQ(types[1], "computer.layout");
}

// The wiring's release of the link's held input runs on the task's thread just as the end of a
// connection clears the flag, the earliest moment anybody can see it false; here it queues a text
// into the session at that moment and notes what it saw.
struct QueueOnRelease {
  std::mutex mutex;
  std::optional<LinkRig::Session> session;
  std::vector<std::string> released;
  std::optional<bool> connected_when_released;
  bool queued = false;

  void operator()(std::string_view held_input_key) {
    std::lock_guard lock(mutex);
    released.emplace_back(held_input_key);
    if (!session) return;
    connected_when_released = session->connected->load();
    queued = session->outgoing.try_send(key_text("c")).has_value();
  }
};

TEST_F(LinkTaskTest, ATextQueuedTheMomentTheFlagFallsGoesOutAfterTheNextOpening) {
  auto peer = start_peer({{expect("test.close"), close_link()}, {}});
  ASSERT_TRUE(peer);
  auto on_release = std::make_shared<QueueOnRelease>();
  LinkRig rig(options_for(peer->port, 400ms),
              [on_release](std::string_view key) { (*on_release)(key); });
  auto session = rig.start(link_to("127.0.0.1", served().fingerprint));
  {
    std::lock_guard lock(on_release->mutex);
    on_release->session = session;
  }
  ASSERT_TRUE(wait_for([&] { return session.connected->load(); }));
  ASSERT_TRUE(session.outgoing.try_send(cue("test.close")));
  ASSERT_TRUE(wait_for([&] {
    const auto types = peer->log.types(1);
    return std::count(types.begin(), types.end(), "computer.key") == 1;
  }));
  {
    std::lock_guard lock(on_release->mutex);
    EXPECT_EQ(on_release->released, std::vector<std::string>{remote_held_input_key(kLinkId)});
    EXPECT_EQ(on_release->connected_when_released, std::optional<bool>(false));
    EXPECT_TRUE(on_release->queued);
  }
  const auto types = peer->log.types(1);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], "client.hello");
  EXPECT_EQ(types[1], "computer.layout");
  const auto first = peer->log.types(0);
  EXPECT_EQ(std::count(first.begin(), first.end(), "computer.key"), 0);
}

TEST_F(LinkTaskTest, ATextAfterTheRecordIsGoneEndsTheConnectionWithoutACloseMessage) {
  auto peer = start_peer({{expect("test.poke"), send(displays_text(topology(2560)))}, {}});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port, 60s));
  auto session = rig.start(link_to("127.0.0.1", served().fingerprint), {}, true);
  ASSERT_TRUE(wait_for([&] { return session.connected->load(); }));
  rig.remove_record(kLinkId);
  ASSERT_TRUE(session.outgoing.try_send(cue("test.poke")));
  ASSERT_TRUE(wait_for([&] { return peer->log.count("closed") == 1; }));
  EXPECT_EQ(*peer->log.events("closed")[0].get("code")->as_u64(), 1006u);
  EXPECT_TRUE(wait_for([&] { return !session.connected->load(); }));
  EXPECT_FALSE(session.topology->lock()->has_value());
}

TEST_F(LinkTaskTest, StoppingTheTaskDropsTheConnectionWithoutCleaningUp) {
  auto peer = start_peer({});
  ASSERT_TRUE(peer);
  LinkRig rig(options_for(peer->port));
  auto session = rig.start(link_to("127.0.0.1", served().fingerprint));
  ASSERT_TRUE(wait_for([&] { return session.connected->load(); }));
  rig.stop_sessions();
  EXPECT_TRUE(rig.finish());
  ASSERT_TRUE(wait_for([&] { return peer->log.count("closed") == 1; }));
  EXPECT_EQ(*peer->log.events("closed")[0].get("code")->as_u64(), 1006u);
  // Whoever stops the task takes the flag away with the record; the task leaves it alone.
  EXPECT_TRUE(session.connected->load());
}

TEST_F(LinkTaskTest, StoppingTheTaskEndsAHandshakeThatNeverAnswers) {
  auto mute = SpawnedProcess::start({kPython, TESSARIX_PINNED_TLS_PEER, "mute", "127.0.0.1"});
  ASSERT_TRUE(mute);
  const auto port = port_after(mute->first_line(), "PORT ");
  ASSERT_TRUE(port);
  LinkRig rig(options_for(*port));
  const StderrFile logged(file("mute-stderr"));
  rig.start(link_to("127.0.0.1", served().fingerprint));
  ASSERT_TRUE(wait_for([&] { return no_delay_of_connection_to(*port).has_value(); }));
  rig.stop_sessions();
  EXPECT_TRUE(rig.finish());
  EXPECT_EQ(logged.contents(), "");
}

TEST_F(LinkTaskTest, AHostNameEndsTheTaskWithoutAnAttempt) {
  LinkRig rig(options_for(4180));
  const StderrFile logged(file("name-stderr"));
  auto ended = std::make_shared<std::atomic<bool>>(false);
  rig.run_directly(link_to("studio.local", served().fingerprint), ended);
  EXPECT_TRUE(wait_for([&] { return ended->load(); }));
  EXPECT_TRUE(rig.finish());
  EXPECT_EQ(logged.contents(), "");
  EXPECT_EQ(rig.topologies_read(), 0);
}

}  // namespace
}  // namespace tessarix::computer_link::link_client_test
