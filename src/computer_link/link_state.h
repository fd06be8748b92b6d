// The live state of the computer link on this computer (`ComputerConnections`): the outgoing link
// sessions to the stored links, the inbound computers, the routes through neighbours, who drives
// this computer's input and the channel that tells the local pointer where control went; who is
// reachable, the read-only views the desktop and the link's other parts take of it, and the start,
// stop and reset of the link sessions. The link task itself (the websocket to the other computer),
// admitting inbound computers, learning routes and deciding control are left to the rest of the
// link; they work on the shared cells declared here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "computer_link/arrangement_store.h"
#include "computer_link/computer_link_store.h"
#include "records/client_event.h"
#include "records/computer_link_records.h"
#include "records/record_lists.h"
#include "runtime/broadcast_channel.h"
#include "runtime/named_lock.h"

namespace tessarix::records {
class JsonValue;
}
namespace tessarix::runtime {
class Clock;
}

namespace tessarix::computer_link {

inline constexpr std::string_view kComputerFallbackChannelMissing =
    "computer fallback channel missing";
inline constexpr std::string_view kConnectedDirectly = "Connected directly";
inline constexpr std::string_view kSharedThroughLinkedComputer = "Shared through a linked computer";

// Texts waiting for one link session's websocket. The pointer path puts its texts here without
// waiting, so a stalled connection must lose texts rather than grow: 256 is a few seconds of
// pointer movement, far more than a healthy link ever has in flight.
inline constexpr std::size_t kLinkOutgoingCapacity = 256;
// Messages of the control-target channel a slow watcher may fall behind by; the watcher treats
// a lag as control having come home, so losing some costs nothing.
inline constexpr std::size_t kControlTargetCapacity = 16;
// Computer ids are other computers' desktop ids, never longer than this.
inline constexpr std::size_t kMaxComputerIdBytes = 128;
// The key under which a computer's held input is recorded when it arrives relayed or over an
// outgoing session: this prefix and the computer's id.
inline constexpr std::string_view kRemoteHeldInputPrefix = "remote:";

// ---- one link session's outgoing texts
// -----------------------------------------------------------

enum class OutgoingRefusal : std::uint8_t { full, closed };
enum class OutgoingEmpty : std::uint8_t { empty, closed };

namespace detail {
struct OutgoingState;
struct OutgoingSenders;
}  // namespace detail

class LinkOutgoingReceiver;

// Copyable: every copy sends into the same channel, and the receiver sees the channel closed once
// the last copy is gone. Never waits.
class LinkOutgoingSender {
 public:
  // Queues the text when there is room; a full or closed channel drops it.
  std::expected<void, OutgoingRefusal> try_send(std::string text) const;
  bool is_closed() const;

 private:
  friend std::pair<LinkOutgoingSender, LinkOutgoingReceiver> make_link_outgoing_channel(
      std::size_t capacity);
  explicit LinkOutgoingSender(std::shared_ptr<detail::OutgoingSenders> senders);
  std::shared_ptr<detail::OutgoingSenders> senders_;
};

// Move-only; the link task's end, used by one task at a time. Dropping it closes the channel for
// the senders and discards what is waiting. A moved-from receiver must not be used.
class LinkOutgoingReceiver {
 public:
  LinkOutgoingReceiver(LinkOutgoingReceiver&&) noexcept = default;
  LinkOutgoingReceiver& operator=(LinkOutgoingReceiver&& other) noexcept;
  LinkOutgoingReceiver(const LinkOutgoingReceiver&) = delete;
  LinkOutgoingReceiver& operator=(const LinkOutgoingReceiver&) = delete;
  ~LinkOutgoingReceiver();

  // The oldest waiting text; `closed` once every sender is gone and nothing waits.
  std::expected<std::string, OutgoingEmpty> try_receive();
  // Calls `wake` once, outside the channel's lock, as soon as try_receive would not answer
  // `empty`: at once on this thread when that holds already, else from the sending thread. A new
  // arming replaces the old one; the waker should hand the work to its own executor.
  void notify_when_ready(std::function<void()> wake);
  void cancel_notify();
  // Throws away what waits (the texts meant for a connection that has ended); answers how many.
  std::size_t discard_waiting();

 private:
  friend std::pair<LinkOutgoingSender, LinkOutgoingReceiver> make_link_outgoing_channel(
      std::size_t capacity);
  explicit LinkOutgoingReceiver(std::shared_ptr<detail::OutgoingState> state);
  void close();
  std::shared_ptr<detail::OutgoingState> state_;
};

// A channel holding at most `capacity` texts (at least 1).
std::pair<LinkOutgoingSender, LinkOutgoingReceiver> make_link_outgoing_channel(
    std::size_t capacity = kLinkOutgoingCapacity);

// ---- the record
// ----------------------------------------------------------------------------------

// The other computer's displays as its link session last heard them; lock "computer display".
using SessionTopology = runtime::NamedLock<std::optional<records::DisplayTopology>>;

// A running link task. Destroying the handle aborts the task; it must not wait for the task to
// finish, since sessions are removed from inside the link's own handlers.
class LinkTaskHandle {
 public:
  virtual ~LinkTaskHandle() = default;
};

// One stored link that has a running link task.
struct LinkSession {
  LinkOutgoingSender outgoing;
  // Set by the link task once its websocket is up, cleared when that connection ends, after the
  // texts left waiting for it are thrown away: a text queued once it reads false is kept for the
  // next connection.
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<SessionTopology> topology;
  // Last, so that the task is aborted before the rest of the session goes.
  std::unique_ptr<LinkTaskHandle> task;
};

// The inbound computers and the routes are plain records, kept in the types whose walks the
// record lists define.
using records::InboundComputer;
using records::RelayRoute;

// The computer that drives this computer's input, and the key its held input is recorded under.
struct ControlOwner {
  std::string computer_id;
  std::string held_input_key;
  friend bool operator==(const ControlOwner&, const ControlOwner&) = default;
};

struct ControlState {
  std::optional<ControlOwner> owner;  // none while the local user has control
  // Input from a computer is refused until its instant.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> refused_until;
};

// Keyed by computer id; the maps never hold this computer's own id. Ordered so that every listing
// the desktop shows comes out the same way each time.
using LinkSessions = std::map<std::string, LinkSession, std::less<>>;
using records::InboundComputers;
using records::RelayRoutes;

// A computer id: that computer may no longer be reachable. None: control came back here.
using ControlTarget = std::optional<std::string>;
using ControlTargetSender = runtime::BroadcastSender<ControlTarget>;
using ControlTargetReceiver = runtime::BroadcastReceiver<ControlTarget>;
using ClientEventSender = runtime::BroadcastSender<records::ClientEvent>;

struct ComputerLinkWiring;

// Cheap to copy; every copy shares the same locked cells. Lock names in the comments; a broken
// lock stops the program with "<name> lock poisoned" unless an operation says otherwise.
//
// Lock order: "computer update" is outermost. Inside it the map locks are taken one at a time,
// except that a session's "computer display" lock is taken inside "computer sessions", and the
// arrangement's sync holds "computer inbound" and "computer relay" together with "computer links"
// inside them. Nothing takes "computer sessions" while holding "computer inbound" or "computer
// relay".
struct ComputerConnections {
  std::shared_ptr<ComputerLinkStore> links;     // "computer links"
  std::shared_ptr<ComputerLayoutStore> layout;  // "computer store error", "computer layout"
  std::shared_ptr<runtime::NamedLock<std::monostate>> update;     // "computer update"
  std::shared_ptr<runtime::NamedLock<LinkSessions>> sessions;     // "computer sessions"
  std::shared_ptr<runtime::NamedLock<InboundComputers>> inbound;  // "computer inbound"
  std::shared_ptr<runtime::NamedLock<RelayRoutes>> relay;         // "computer relay"
  // Empty until set_computer_broadcaster.
  std::shared_ptr<runtime::NamedLock<std::optional<ClientEventSender>>>
      broadcaster;                                            // "computer broadcaster"
  std::shared_ptr<runtime::NamedLock<ControlState>> control;  // "computer control"
  std::shared_ptr<runtime::NamedLock<std::optional<ControlTargetSender>>>
      control_target;  // "computer fallback"
  std::shared_ptr<const ComputerLinkWiring> wiring;
};

// What a new link task is started with: the stored link to connect to, the session's end of its
// outgoing texts, its flag and topology cell, and a clone of the state (whose `layout` is the
// arrangement store the task shares).
struct LinkTaskStart {
  records::StoredComputerLink link;
  LinkOutgoingReceiver outgoing;
  std::shared_ptr<std::atomic<bool>> connected;
  std::shared_ptr<SessionTopology> topology;
  ComputerConnections connections;
};

// Starts the task that keeps one link's websocket (the link client's run_computer_link).
using LinkTaskStarter = std::function<std::unique_ptr<LinkTaskHandle>(LinkTaskStart start)>;
// Lets go of every key and button held down under one held-input key.
using HeldInputRelease = std::function<void(std::string_view held_input_key)>;
// Applies one admitted input message of a linked computer on this computer; the key is the one
// its held keys and buttons are to be recorded under. Answers why the message was refused.
using RemoteInputApplier = std::function<std::expected<void, std::string>(
    const records::JsonValue& message, std::string_view held_input_key)>;
// Where this computer's monitors lie, as fresh as the source can tell (the same source the
// injection reads).
using TopologySource = std::function<records::DisplayTopology()>;

// Answered for admitted input when the wiring gives no way to apply it.
inline constexpr std::string_view kRemoteInputUnavailable =
    "Computer input cannot be applied on this computer";

// What the link's state is handed by the wiring rather than knowing itself.
struct ComputerLinkWiring {
  // Required: the desktop program's link client.
  LinkTaskStarter start_link_task;
  // Empty where this process injects no linked computer's input, so nothing can be held.
  HeldInputRelease release_held_input;
  // This computer as linked computers know it; read once at start-up.
  std::string desktop_id;
  std::string display_name;
  // The 2-second refusal of a computer that lost control reads it. Empty: the system clock.
  std::shared_ptr<runtime::Clock> clock;
  // This computer's displays, for sizing a newly admitted computer in the arrangement. Empty: a
  // new computer is sized 1 x 1.
  TopologySource local_topology;
  // Empty: admitted input is answered kRemoteInputUnavailable.
  RemoteInputApplier apply_remote_input;
};

// Built once at desktop start-up, after the stored links and the arrangement are loaded: no
// sessions, inbound computers or routes, no broadcaster, nobody in control and nobody refused,
// and a fresh control-target channel whose messages are lost until someone subscribes. A wiring
// without a link task starter stops the program.
ComputerConnections new_computer_links_runtime(std::shared_ptr<ComputerLinkStore> links,
                                               std::shared_ptr<ComputerLayoutStore> layout,
                                               ComputerLinkWiring wiring);

// Serialises the link's updates: every "computer.*" message the dispatcher handles, every text a
// link task handles, a linked computer's hello and the reset run under it.
runtime::NamedLock<std::monostate>::Guard lock_computer_update(const ComputerConnections& links);

// Replaces the stored sender of the client event channel.
void set_computer_broadcaster(const ComputerConnections& links, ClientEventSender sender);

// A new subscriber of the control-target channel; only messages sent from now on reach it.
ControlTargetReceiver take_control_target_receiver(const ComputerConnections& links);
// Tells the local pointer that control came back to this computer. Lost when nobody listens.
void signal_local_control(const ComputerConnections& links);
// Tells the local pointer that `id` may no longer be reachable. Lost when nobody listens.
void send_control_target(const ComputerConnections& links, std::string_view id);

// ---- reachability and views
// ----------------------------------------------------------------------

// True for an inbound computer, a computer whose session is connected, and a computer routed
// through either. A session that exists but is not connected does not count; a route is only as
// good as its first hop. Takes at most five locks, one at a time; allocates nothing.
bool is_computer_reachable(const ComputerConnections& links, std::string_view id);

// Every session with its connected flag, every inbound computer as true, and every routed
// computer as is_computer_reachable says, a later kind overwriting an earlier entry.
std::map<std::string, bool> computer_connection_states(const ComputerConnections& links);

// The displays of an inbound computer, else of a session that has heard them, else of a route.
// None when nothing is known or a lock on the way is broken.
std::optional<records::DisplayTopology> topology_of_computer(const ComputerConnections& links,
                                                             std::string_view id);

// Every known topology: routes, then connected sessions that have heard theirs, then inbound
// computers, each overwriting the one before. A session whose display lock is broken is skipped.
std::map<std::string, records::DisplayTopology> collect_display_topologies(
    const ComputerConnections& links);

// What the record lists read of each session: its connected flag and the displays its cell
// holds, read under the cell's own "computer display" lock. A broken cell lock reads as no
// displays, so the walks that need displays leave that session out. The caller holds the
// "computer sessions" lock.
records::ComputerSessions computer_session_views(const LinkSessions& sessions);

// The stored links in stored order, then every computer of the saved arrangement that is not a
// stored link, with kConnectedDirectly or kSharedThroughLinkedComputer as its address and no
// fingerprint.
std::vector<records::LinkedComputer> computer_link_statuses(const ComputerConnections& links);

// The inbound computer whose session has this device token; none also when the lock is broken.
std::optional<std::string> linked_computer_id_for_token(const ComputerConnections& links,
                                                        std::string_view token);

// True when the saved arrangement places `id` and has it enabled.
bool is_enabled_in_layout(const ComputerConnections& links, std::string_view id);
// The saved arrangement as held, without looking at the store's error (empty while one is set).
records::ComputerLayout clone_computer_layout(const ComputerConnections& links);

// ---- link sessions
// -------------------------------------------------------------------------------

// Starts (or restarts) the session of a stored link: the old session's task is aborted first.
// Nothing happens for an id without a stored link.
void connect_linked_computer(const ComputerConnections& links, std::string_view id);
// Every stored link, in stored order.
void connect_all_linked_computers(const ComputerConnections& links);
// Removes the session and aborts its task. Routes, held input and control follow only when the
// task's connection is torn down, or at the next reset.
void remove_computer_session(const ComputerConnections& links, std::string_view id);
// Empties sessions, inbound computers, routes, the owner and the refusals, releases everything
// held for any of them and hands control back to this computer. The caller holds the update lock.
void reset_computer_sessions(const ComputerConnections& links);

// "remote:" and the id.
std::string remote_held_input_key(std::string_view computer_id);
// Lets go of what is held under the key, through the wiring; nothing when it injects no input.
void release_held_input_under(const ComputerConnections& links, std::string_view held_input_key);

}  // namespace tessarix::computer_link
