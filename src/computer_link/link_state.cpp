// The link's live state: the sessions' outgoing channel, reachability, the views over the maps and
// the start, stop and reset of the link sessions.
#include "computer_link/link_state.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "runtime/clock.h"
#include "runtime/fatal.h"

namespace tessarix::computer_link {

namespace detail {

struct OutgoingState {
  explicit OutgoingState(std::size_t limit) : capacity(limit) {}

  std::mutex mutex;
  std::deque<std::string> queue;
  const std::size_t capacity;
  bool senders_gone = false;
  bool receiver_gone = false;
  std::function<void()> waker;
};

// Shared by every copy of a sender: the last copy to go closes the channel for the receiver.
struct OutgoingSenders {
  explicit OutgoingSenders(std::shared_ptr<OutgoingState> channel) : state(std::move(channel)) {}
  OutgoingSenders(const OutgoingSenders&) = delete;
  OutgoingSenders& operator=(const OutgoingSenders&) = delete;
  ~OutgoingSenders() {
    std::function<void()> wake;
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
      wake.swap(state->waker);
    }
    if (wake) wake();
  }

  std::shared_ptr<OutgoingState> state;
};

}  // namespace detail

namespace {

constexpr std::string_view kLinkTaskStarterMissing = "computer link task starter missing";

// A copy of a computer id that needs no heap for an id of the length the link admits, so that the
// reachability question allocates nothing.
class IdCopy {
 public:
  explicit IdCopy(std::string_view id) : size_(id.size()) {
    if (id.size() <= inline_.size()) {
      std::ranges::copy(id, inline_.begin());
      return;
    }
    spilled_.assign(id);
  }
  std::string_view view() const {
    if (size_ <= inline_.size()) return {inline_.data(), size_};
    return spilled_;
  }

 private:
  std::array<char, kMaxComputerIdBytes> inline_;
  std::string spilled_;
  std::size_t size_;
};

// An inbound computer, or a session whose websocket is up; two locks, one after the other.
bool is_direct_neighbour(const ComputerConnections& links, std::string_view id) {
  {
    auto inbound = links.inbound->lock();
    if (inbound->contains(id)) return true;
  }
  auto sessions = links.sessions->lock();
  const auto found = sessions->find(id);
  return found != sessions->end() && found->second.connected->load();
}

void send_on_control_target(const ComputerConnections& links, ControlTarget target) {
  auto sender = links.control_target->lock();
  // Nobody subscribed yet: the message is lost, as the watcher only cares about what follows.
  if (*sender) (*sender)->send(std::move(target));
}

}  // namespace

// ---- the outgoing channel
// ------------------------------------------------------------------------

LinkOutgoingSender::LinkOutgoingSender(std::shared_ptr<detail::OutgoingSenders> senders)
    : senders_(std::move(senders)) {}

std::expected<void, OutgoingRefusal> LinkOutgoingSender::try_send(std::string text) const {
  detail::OutgoingState& state = *senders_->state;
  std::function<void()> wake;
  {
    std::lock_guard lock(state.mutex);
    if (state.receiver_gone) return std::unexpected(OutgoingRefusal::closed);
    if (state.queue.size() >= state.capacity) return std::unexpected(OutgoingRefusal::full);
    state.queue.push_back(std::move(text));
    wake.swap(state.waker);
  }
  if (wake) wake();
  return {};
}

bool LinkOutgoingSender::is_closed() const {
  std::lock_guard lock(senders_->state->mutex);
  return senders_->state->receiver_gone;
}

LinkOutgoingReceiver::LinkOutgoingReceiver(std::shared_ptr<detail::OutgoingState> state)
    : state_(std::move(state)) {}

LinkOutgoingReceiver& LinkOutgoingReceiver::operator=(LinkOutgoingReceiver&& other) noexcept {
  if (this == &other) return *this;
  close();
  state_ = std::move(other.state_);
  return *this;
}

LinkOutgoingReceiver::~LinkOutgoingReceiver() {
  close();
}

void LinkOutgoingReceiver::close() {
  if (!state_) return;
  std::deque<std::string> discarded;
  std::function<void()> waker;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  discarded.swap(state_->queue);
  waker.swap(state_->waker);
}

std::expected<std::string, OutgoingEmpty> LinkOutgoingReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) {
    return std::unexpected(state_->senders_gone ? OutgoingEmpty::closed : OutgoingEmpty::empty);
  }
  std::string text = std::move(state_->queue.front());
  state_->queue.pop_front();
  return text;
}

void LinkOutgoingReceiver::notify_when_ready(std::function<void()> wake) {
  if (!wake) return cancel_notify();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty() && !state_->senders_gone) {
      state_->waker = std::move(wake);
      return;
    }
    state_->waker = nullptr;
  }
  wake();
}

void LinkOutgoingReceiver::cancel_notify() {
  std::function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  dropped.swap(state_->waker);
}

std::size_t LinkOutgoingReceiver::discard_waiting() {
  std::deque<std::string> discarded;
  {
    std::lock_guard lock(state_->mutex);
    discarded.swap(state_->queue);
  }
  return discarded.size();
}

std::pair<LinkOutgoingSender, LinkOutgoingReceiver> make_link_outgoing_channel(
    std::size_t capacity) {
  auto state = std::make_shared<detail::OutgoingState>(std::max<std::size_t>(capacity, 1));
  return {LinkOutgoingSender(std::make_shared<detail::OutgoingSenders>(state)),
          LinkOutgoingReceiver(state)};
}

// ---- the record
// ----------------------------------------------------------------------------------

ComputerConnections new_computer_links_runtime(std::shared_ptr<ComputerLinkStore> links,
                                               std::shared_ptr<ComputerLayoutStore> layout,
                                               ComputerLinkWiring wiring) {
  if (!wiring.start_link_task) runtime::stop_program(kLinkTaskStarterMissing);
  if (!wiring.clock) wiring.clock = runtime::system_clock();
  using runtime::NamedLock;
  return ComputerConnections{
      .links = std::move(links),
      .layout = std::move(layout),
      .update = std::make_shared<NamedLock<std::monostate>>("computer update"),
      .sessions = std::make_shared<NamedLock<LinkSessions>>("computer sessions"),
      .inbound = std::make_shared<NamedLock<InboundComputers>>("computer inbound"),
      .relay = std::make_shared<NamedLock<RelayRoutes>>("computer relay"),
      .broadcaster =
          std::make_shared<NamedLock<std::optional<ClientEventSender>>>("computer broadcaster"),
      .control = std::make_shared<NamedLock<ControlState>>("computer control"),
      .control_target = std::make_shared<NamedLock<std::optional<ControlTargetSender>>>(
          "computer fallback",
          runtime::make_broadcast_channel<ControlTarget>(kControlTargetCapacity)),
      .wiring = std::make_shared<const ComputerLinkWiring>(std::move(wiring)),
  };
}

runtime::NamedLock<std::monostate>::Guard lock_computer_update(const ComputerConnections& links) {
  return links.update->lock();
}

void set_computer_broadcaster(const ComputerConnections& links, ClientEventSender sender) {
  std::optional<ClientEventSender> previous;
  auto stored = links.broadcaster->lock();
  previous = std::exchange(*stored, std::move(sender));
}

ControlTargetReceiver take_control_target_receiver(const ComputerConnections& links) {
  auto sender = links.control_target->lock();
  if (!*sender) runtime::stop_program(kComputerFallbackChannelMissing);
  return (*sender)->subscribe();
}

void signal_local_control(const ComputerConnections& links) {
  send_on_control_target(links, std::nullopt);
}

void send_control_target(const ComputerConnections& links, std::string_view id) {
  send_on_control_target(links, std::string(id));
}

// ---- reachability and views
// ----------------------------------------------------------------------

bool is_computer_reachable(const ComputerConnections& links, std::string_view id) {
  if (is_direct_neighbour(links, id)) return true;
  std::optional<IdCopy> via;
  {
    auto relay = links.relay->lock();
    const auto found = relay->find(id);
    if (found == relay->end()) return false;
    via.emplace(found->second.via);
  }
  return is_direct_neighbour(links, via->view());
}

std::map<std::string, bool> computer_connection_states(const ComputerConnections& links) {
  std::map<std::string, bool> states;
  {
    auto sessions = links.sessions->lock();
    for (const auto& [id, session] : *sessions)
      states.insert_or_assign(id, session.connected->load());
  }
  {
    auto inbound = links.inbound->lock();
    for (const auto& [id, computer] : *inbound) states.insert_or_assign(id, true);
  }
  std::vector<std::string> routed = records::collect_relay_destinations(*links.relay->lock());
  // After the relay lock is let go: the reachability question takes it again.
  for (std::string& id : routed) {
    const bool reachable = is_computer_reachable(links, id);
    states.insert_or_assign(std::move(id), reachable);
  }
  return states;
}

std::optional<records::DisplayTopology> topology_of_computer(const ComputerConnections& links,
                                                             std::string_view id) {
  {
    auto inbound = links.inbound->try_lock_unpoisoned();
    if (!inbound) return std::nullopt;
    const auto found = (*inbound)->find(id);
    if (found != (*inbound)->end()) return found->second.topology;
  }
  {
    auto sessions = links.sessions->try_lock_unpoisoned();
    if (!sessions) return std::nullopt;
    const auto found = (*sessions)->find(id);
    if (found != (*sessions)->end()) {
      auto cell = found->second.topology->try_lock_unpoisoned();
      if (!cell) return std::nullopt;
      if (**cell) return ***cell;
    }
  }
  auto relay = links.relay->try_lock_unpoisoned();
  if (!relay) return std::nullopt;
  const auto found = (*relay)->find(id);
  if (found == (*relay)->end()) return std::nullopt;
  return found->second.topology;
}

std::map<std::string, records::DisplayTopology> collect_display_topologies(
    const ComputerConnections& links) {
  // Copies, one lock at a time: the map locks are never held together.
  const RelayRoutes relay = *links.relay->lock();
  const records::ComputerSessions sessions = computer_session_views(*links.sessions->lock());
  auto inbound = links.inbound->lock();
  return records::collect_reachable_topologies(relay, sessions, *inbound);
}

records::ComputerSessions computer_session_views(const LinkSessions& sessions) {
  records::ComputerSessions views;
  for (const auto& [id, session] : sessions) {
    records::ComputerSession& view = views[id];
    view.connected = session.connected->load();
    if (auto cell = session.topology->try_lock_unpoisoned()) view.topology = **cell;
  }
  return views;
}

std::vector<records::LinkedComputer> computer_link_statuses(const ComputerConnections& links) {
  const std::vector<records::StoredComputerLink> stored = list_computer_links(*links.links);
  std::vector<records::LinkedComputer> rows = records::collect_linked_computers(stored);
  const auto is_stored = [&](std::string_view id) {
    return std::ranges::any_of(stored, [&](const auto& link) { return link.id == id; });
  };
  for (auto& placement : clone_computer_layout(links).computers) {
    if (is_stored(placement.id)) continue;
    const bool direct = links.inbound->lock()->contains(placement.id);
    rows.push_back(
        {.id = std::move(placement.id),
         .name = std::move(placement.name),
         .address = std::string(direct ? kConnectedDirectly : kSharedThroughLinkedComputer),
         .fingerprint = {}});
  }
  return rows;
}

std::optional<std::string> linked_computer_id_for_token(const ComputerConnections& links,
                                                        std::string_view token) {
  auto inbound = links.inbound->try_lock_unpoisoned();
  if (!inbound) return std::nullopt;
  const auto found = std::ranges::find_if(
      **inbound, [&](const auto& entry) { return entry.second.device_token == token; });
  if (found == (*inbound)->end()) return std::nullopt;
  return found->first;
}

bool is_enabled_in_layout(const ComputerConnections& links, std::string_view id) {
  return has_enabled_placement(*links.layout, id);
}

records::ComputerLayout clone_computer_layout(const ComputerConnections& links) {
  return arrangement_in_memory(*links.layout);
}

// ---- link sessions
// -------------------------------------------------------------------------------

void connect_linked_computer(const ComputerConnections& links, std::string_view id) {
  auto link = find_computer_link(*links.links, id);
  if (!link) return;
  remove_computer_session(links, id);

  auto [outgoing, receiver] = make_link_outgoing_channel(kLinkOutgoingCapacity);
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto topology = std::make_shared<SessionTopology>("computer display");
  std::string key = link->id;
  auto task = links.wiring->start_link_task(LinkTaskStart{.link = *std::move(link),
                                                          .outgoing = std::move(receiver),
                                                          .connected = connected,
                                                          .topology = topology,
                                                          .connections = links});
  LinkSession session{.outgoing = std::move(outgoing),
                      .connected = std::move(connected),
                      .topology = std::move(topology),
                      .task = std::move(task)};

  // A session that another start put there meanwhile is dropped (its task aborted) only after the
  // lock, declared below it, is let go: its task may be waiting for that very lock.
  std::optional<LinkSession> replaced;
  auto sessions = links.sessions->lock();
  const auto found = sessions->find(key);
  if (found == sessions->end()) {
    sessions->emplace(std::move(key), std::move(session));
    return;
  }
  replaced.emplace(std::exchange(found->second, std::move(session)));
}

void connect_all_linked_computers(const ComputerConnections& links) {
  for (const auto& link : list_computer_links(*links.links)) {
    connect_linked_computer(links, link.id);
  }
}

void remove_computer_session(const ComputerConnections& links, std::string_view id) {
  // Declared before the lock, so the lock is let go before the session's task is aborted.
  LinkSessions::node_type removed;
  auto sessions = links.sessions->lock();
  const auto found = sessions->find(id);
  if (found == sessions->end()) return;
  removed = sessions->extract(found);
}

void reset_computer_sessions(const ComputerConnections& links) {
  LinkSessions sessions;
  InboundComputers inbound;
  RelayRoutes relay;
  std::optional<ControlOwner> owner;
  sessions.swap(*links.sessions->lock());
  inbound.swap(*links.inbound->lock());
  relay.swap(*links.relay->lock());
  {
    auto control = links.control->lock();
    owner = std::exchange(control->owner, std::nullopt);
    control->refused_until.clear();
  }

  for (auto& [id, session] : sessions) {
    session.task.reset();
    release_held_input_under(links, remote_held_input_key(id));
  }
  for (const auto& [id, computer] : inbound) {
    release_held_input_under(links, computer.device_token);
    release_held_input_under(links, remote_held_input_key(id));
  }
  for (const auto& [id, route] : relay) release_held_input_under(links, remote_held_input_key(id));
  if (owner) release_held_input_under(links, owner->held_input_key);
  signal_local_control(links);
}

std::string remote_held_input_key(std::string_view computer_id) {
  std::string key(kRemoteHeldInputPrefix);
  key.append(computer_id);
  return key;
}

void release_held_input_under(const ComputerConnections& links, std::string_view held_input_key) {
  if (links.wiring->release_held_input) links.wiring->release_held_input(held_input_key);
}

}  // namespace tessarix::computer_link
