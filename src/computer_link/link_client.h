// The link client: the one long-lived task per stored link that keeps an outgoing websocket over
// pinned TLS to the other computer, announces this computer, polls the other one's displays,
// writes what the rest of the link queues for that computer (merging runs of pointer moves),
// hands what comes back to the link's handlers, and after any failure connects again. The mesh
// operations it calls (topologies, arrangements, peers, routes, control, input) are the rest of
// the link's; starting and stopping the task is link_state's through the starter made here.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "computer_link/link_socket.h"
#include "computer_link/link_state.h"
#include "records/computer_link_records.h"

namespace tessarix::computer_link {

// After a failed attempt or the end of a connection, the next attempt comes this much later, for
// as long as the task runs: no back-off, no limit.
inline constexpr std::chrono::milliseconds kLinkReconnectDelay{2000};
// The other computer's displays are asked for this often (the first time as soon as the link
// stands); it is also the link's only periodic traffic, as the task sends no pings.
inline constexpr std::chrono::milliseconds kLinkDisplaysPeriod{3000};

// The log line of a failed attempt: prefix, link name, middle, error text.
inline constexpr std::string_view kLinkUnavailablePrefix = "[tessarix] computer link ";
inline constexpr std::string_view kLinkUnavailableMiddle = " unavailable: ";
inline constexpr std::string_view kReverseInputRejected =
    "[tessarix] reverse computer input rejected: ";

// How every link task of the program times its connections, and where it connects. What the
// tasks say of this computer (its id, name and displays) is the link's wiring.
struct LinkClientOptions {
  std::uint16_t port = kLinkPort;
  std::chrono::milliseconds reconnect_delay = kLinkReconnectDelay;
  std::chrono::milliseconds displays_period = kLinkDisplaysPeriod;
};

// ---- the messages the task writes
// ----------------------------------------------------------------

// Compact JSON, keys in byte order at every level. "client.hello" opens every connection,
// "computer.layout" follows it; "computer.displays.get" is the periodic request.
std::string client_hello_text(std::string_view local_id, std::string_view local_name,
                              const records::DisplayTopology& topology,
                              const records::ComputerLayout& layout);
std::string computer_layout_text(std::string_view local_id, std::string_view local_name,
                                 const records::ComputerLayout& layout);
std::string displays_get_text(const records::DisplayTopology& topology);

// ---- small rules shared with the dispatcher --------------------------------------------------

// The topology when is_valid_topology accepts it; none in, none out.
std::optional<records::DisplayTopology> take_valid_topology(
    std::optional<records::DisplayTopology> topology);

// What to write after taking `first` out of the queue: the newest text of the uninterrupted run
// of pointer texts for first's route that is waiting behind it, and the text that ended the run
// (another route's pointer, or any other text), which must be written right after. Only texts
// already queued are taken; a text without a pointer route leaves the queue untouched.
struct PointerWrites {
  std::string now;
  std::optional<std::string> then;
  friend bool operator==(const PointerWrites&, const PointerWrites&) = default;
};
PointerWrites latest_pointer_message(std::string first, LinkOutgoingReceiver& queue);

// ---- what the other computer sends -----------------------------------------------------------

enum class LinkTextOutcome : std::uint8_t {
  handled,       // applied, ignored or refused: the connection goes on
  session_gone,  // the link's record is no longer in the sessions: the connection ends
};

// One text message from the computer of `link`, under the update lock for the whole of its
// handling: the other computer's displays, an arrangement it shares, its peers, an event to relay,
// control handed back or released, and input with which it drives this computer. Text that is
// no JSON, or of a type the link does not take, is ignored without a word.
LinkTextOutcome handle_link_text(const ComputerConnections& connections,
                                 const records::StoredComputerLink& link, std::string_view text);

// ---- the task --------------------------------------------------------------------------------

// The task body: returns at once, without an attempt or a log line, when the link's address is
// not an IP address or its TLS configuration cannot be built (a wiring without this computer's
// topology source stops the program); otherwise it connects, serves and
// reconnects until it is stopped. Stopping it (cancelling the operation that runs it) runs none
// of the end-of-connection clean-up: whoever stops it takes the record away. Must run on a strand
// (or a single-threaded executor).
boost::asio::awaitable<void> run_computer_link(LinkTaskStart start, LinkClientOptions options);

// Runs each job on the executor once its delay has passed, on a timer of the job's own.
std::function<void(std::chrono::steady_clock::duration, std::function<void()>)> make_delayed_runner(
    boost::asio::any_io_executor executor);

// The program's link task starter: each task runs on a strand of its own over `executor`, and its
// handle stops it (from any thread, without waiting) when destroyed; the executor's context must
// outlive every handle. A task that fails with an exception (a broken invariant) is logged as
// "[tessarix] computer link task failed: " with the link's name.
LinkTaskStarter make_link_task_starter(boost::asio::any_io_executor executor,
                                       LinkClientOptions options);

}  // namespace tessarix::computer_link
