// The gate, the shell's own module commands and the hand-over to the program's dispatcher, each
// call answered exactly once.
#include "shell/shell_bridge.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "commands/command_arguments.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace tessarix::shell {
namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kAppVersion = "plugin:app|version";

std::string not_an_object_text(std::string_view name) {
  return commands::invalid_arguments_text(name, "the arguments are not a JSON object");
}

std::string argument_text(std::string_view name, std::string_view key, std::string_view wanted) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
         "`: expected " + std::string(wanted);
}

// The argument object of a module command: empty text is an object without keys.
std::expected<records::JsonObject, std::string> module_arguments(std::string_view name,
                                                                 std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return records::JsonObject();
  if (auto breach = commands::argument_bound_breach(text)) {
    return std::unexpected(commands::invalid_arguments_text(name, *breach));
  }
  auto value = records::parse_json_value_text(text);
  if (!value) {
    return std::unexpected(commands::invalid_arguments_text(name, value.error().to_string()));
  }
  if (records::JsonObject* object = value->as_object()) return std::move(*object);
  return std::unexpected(not_an_object_text(name));
}

// The dispatcher reads the argument text itself; here only its first character is looked at, so
// that a call whose arguments are no object never reaches a command.
bool opens_an_object(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos || text[first] == '{';
}

// Shared by the reply handed to the dispatcher and the bridge's own not-found answer: whichever
// comes first is the one the page hears.
class AnswerOnce {
 public:
  explicit AnswerOnce(commands::CommandReply::Sink done) : done_(std::move(done)) {}
  void answer(commands::CommandAnswer answer) {
    if (answered_.exchange(true)) return;
    done_(std::move(answer));
  }

 private:
  commands::CommandReply::Sink done_;
  std::atomic<bool> answered_{false};
};

}  // namespace

ShellBridge::ShellBridge(const ShellContext& context, ProgramDispatcher dispatcher)
    : context_(context), dispatcher_(std::move(dispatcher)) {}

void ShellBridge::invoke(BridgeCall call, commands::CommandReply::Sink done) {
  switch (
      gate_call(context_.access, call.name, call.origin, call.window_label, call.webview_label)) {
    case GateDecision::refused:
      done(std::unexpected(refusal_text(call.name)));
      return;
    case GateDecision::module_command:
      done(run_module_command(call));
      return;
    case GateDecision::program_command:
      break;
  }
  if (!opens_an_object(call.arguments)) {
    done(std::unexpected(not_an_object_text(call.name)));
    return;
  }
  auto once = std::make_shared<AnswerOnce>(std::move(done));
  std::string name = call.name;
  commands::CommandReply reply(
      [once](commands::CommandAnswer answer) { once->answer(std::move(answer)); });
  const bool taken = dispatcher_(
      commands::ShellCall{std::move(call.name), std::move(call.arguments), std::move(reply)});
  if (!taken) once->answer(std::unexpected(commands::command_not_found(name)));
}

std::size_t ShellBridge::listener_count() const {
  std::lock_guard lock(listeners_lock_);
  return listeners_.size();
}

commands::CommandAnswer ShellBridge::run_module_command(const BridgeCall& call) {
  auto arguments = module_arguments(call.name, call.arguments);
  if (!arguments) return std::unexpected(std::move(arguments.error()));

  if (call.name == kAppVersion) return records::write_json_string_value(context_.identity.version);

  if (call.name == kListen) {
    const std::string* event = records::text_member(*arguments, "event");
    if (event == nullptr) return std::unexpected(argument_text(call.name, "event", "a string"));
    const records::JsonValue* handler = arguments->find("handler");
    if (handler == nullptr || !handler->is_number()) {
      return std::unexpected(argument_text(call.name, "handler", "a number"));
    }
    std::lock_guard lock(listeners_lock_);
    if (listeners_.size() >= kListenerLimit) {
      return std::unexpected("too many event listeners: at most " + std::to_string(kListenerLimit) +
                             " at once");
    }
    const std::uint64_t id = next_listener_id_++;
    listeners_.push_back({id, *event, call.window_label});
    return std::to_string(id);
  }

  if (call.name == kUnlisten) {
    const std::string* event = records::text_member(*arguments, "event");
    if (event == nullptr) return std::unexpected(argument_text(call.name, "event", "a string"));
    const records::JsonValue* id_value = arguments->find("eventId");
    const std::uint64_t* id = id_value != nullptr ? id_value->as_u64() : nullptr;
    if (id == nullptr) {
      return std::unexpected(argument_text(call.name, "eventId", "a non-negative integer"));
    }
    // Removing a listener that is already gone is no error: a page may unlisten twice.
    std::lock_guard lock(listeners_lock_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id && l.event == *event; });
    return std::string("null");
  }

  // The shell here carries only the module commands the interface uses.
  return std::unexpected(commands::command_not_found(call.name));
}

std::string bridge_reply_json(const commands::CommandAnswer& answer) {
  std::string out;
  if (answer) {
    out.reserve(answer->size() + 7);
    out += "{\"ok\":";
    out += *answer;
  } else {
    out += "{\"error\":";
    records::write_json_escaped_string(out, answer.error());
  }
  out += '}';
  return out;
}

}  // namespace tessarix::shell
