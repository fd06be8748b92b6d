// One desktop command call as the shell delivers it (its name, its JSON argument object and the
// one-shot answer channel) and the answer's two forms. What a call does is the command table's.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tessarix::commands {

// Resolved: the JSON text of the command's value ("null" for a command without one). Rejected:
// the error text, which the shell hands to the page as a JSON string.
using CommandAnswer = std::expected<std::string, std::string>;

// The answer of a call whose task was dropped before it answered (the runtime stopped under it):
// the caller still hears once instead of waiting for ever.
inline constexpr std::string_view kCommandCancelled =
    "the command was cancelled before it answered";

// The one-shot answer channel. The first answer goes to the sink; later ones are dropped. A reply
// destroyed without an answer answers kCommandCancelled, unless it was abandoned on purpose (the
// restart, whose process ends instead).
class CommandReply {
 public:
  using Sink = std::function<void(CommandAnswer)>;

  explicit CommandReply(Sink sink) : sink_(std::move(sink)) {}
  CommandReply(CommandReply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  CommandReply& operator=(CommandReply&&) = delete;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply() {
    if (sink_) answer(std::unexpected(std::string(kCommandCancelled)));
  }

  void answer(CommandAnswer answer) {
    if (!sink_) return;
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(answer));
  }
  // Lets go of the channel without answering.
  void abandon() { sink_ = nullptr; }

 private:
  Sink sink_;
};

struct ShellCall {
  std::string name;
  // The JSON text of the argument object; empty counts as an object without keys.
  std::string arguments;
  CommandReply reply;
};

// The shell's own rejection of a call that no command handles.
inline std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace tessarix::commands
