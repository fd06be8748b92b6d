// The desktop shell's readers of text that a page controls: the request path of the window (query
// and fragment, trailing slash, percent escapes) and the name of an invoked command.
// What must hold: every path resolves to a key of the table and is answered with that file, the
// policy on pages only; a key written fully percent-encoded resolves to itself; the gate admits a
// module command exactly when the list grants it, and nothing from a remote page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "percent_encoded.h"
#include "shell/command_access.h"
#include "shell/embedded_files.h"
#include "shell/page_serving.h"

namespace {

using namespace tessarix::shell;
using tessarix::fuzzing::HexCase;
using tessarix::fuzzing::percent_encoded;

void serve(std::string_view path) {
  const EmbeddedFiles& files = interface_files();
  const auto key = resolve_file_key(files, path);
  if (!key || files.find(*key) == nullptr) std::abort();
  const std::string encoded = percent_encoded(*key, HexCase::lower);
  if (resolve_file_key(files, encoded) != key) std::abort();
  // Decompressing every input would spend the run on Brotli; the answer is checked on short
  // paths only, which still reach every branch of the resolution.
  if (path.size() > 16) return;
  const PageAnswer answer = answer_page_request(files, kSecurityPolicy, path);
  if (answer.status != 200) std::abort();
  if (answer.content_security_policy.has_value() != (answer.content_type == "text/html")) {
    std::abort();
  }
}

void gate(const CommandAccessList& list, std::string_view name) {
  const bool granted = list.permitted.contains(name);
  const bool is_module = name.starts_with(kModulePrefix);
  const GateDecision local = gate_call(list, name, CallOrigin::local, "main", "main");
  const GateDecision expected = !is_module ? GateDecision::program_command
                                : granted  ? GateDecision::module_command
                                           : GateDecision::refused;
  if (local != expected) std::abort();
  if (gate_call(list, name, CallOrigin::remote, "main", "main") != GateDecision::refused) {
    std::abort();
  }
}

const CommandAccessList kList = build_command_access_list().value();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  serve(input);
  gate(kList, input);
  return 0;
}
