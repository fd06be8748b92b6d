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

std::string not_an_object_text(std::string_view name) {
  return commands::invalid_arguments_text(name, "the arguments are not a JSON object");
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
    : context_(context), dispatcher_(std::move(dispatcher)), modules_(context) {}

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

commands::CommandAnswer ShellBridge::run_module_command(const BridgeCall& call) {
  auto arguments = module_arguments(call.name, call.arguments);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  return modules_.run(call.name, *arguments, CallingWindow{call.window_label, call.webview_label});
}

std::string bridge_reply_json(const commands::CommandAnswer& answer) {
  std::string out;
  if (answer) {
    out.reserve(answer->size() + 7);
    out += "{\"ok\":";
    // A command without a value may answer nothing at all; the page still needs JSON.
    out += answer->empty() ? std::string_view("null") : std::string_view(*answer);
  } else {
    out += "{\"error\":";
    records::write_json_escaped_string(out, answer.error());
  }
  out += '}';
  return out;
}

}  // namespace tessarix::shell
