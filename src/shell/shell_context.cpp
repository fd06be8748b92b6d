// The shell context from the program's constants, and its creation on a thread with room for it.
#include "shell/shell_context.h"

#include <charconv>
#include <optional>

#include "runtime/stack_thread.h"
#include "shell/page_serving.h"

namespace tessarix::shell {
namespace {

// Eight times the main thread's 1 MiB: the context is one deep constant record.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr std::string_view kContextThreadName = "shell-context";

// One dot-separated number of a version core: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> version_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The program's version is a plain major.minor.patch; a pre-release or build part is refused
// rather than half-read.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  const auto fail = [text] {
    return std::unexpected("the version \"" + std::string(text) + "\" is not a semantic version");
  };
  const std::size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return fail();
  const std::size_t second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return fail();
  const auto major = version_number(text.substr(0, first_dot));
  const auto minor = version_number(text.substr(first_dot + 1, second_dot - first_dot - 1));
  const auto patch = version_number(text.substr(second_dot + 1));
  if (!major || !minor || !patch) return fail();
  return SemanticVersion{*major, *minor, *patch};
}

// The development address is only carried, never loaded; it must still be an http(s) URL with a
// host, as the shell's settings require.
std::expected<void, std::string> check_development_url(std::string_view url) {
  std::string_view rest = url;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return std::unexpected("the development address " + std::string(url) + " is not an http URL");
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == ':') {
    return std::unexpected("the development address " + std::string(url) + " names no host");
  }
  return {};
}

}  // namespace

const WindowSettings* ShellContext::window(std::string_view label) const {
  for (const WindowSettings& settings : windows) {
    if (settings.label == label) return &settings;
  }
  return nullptr;
}

std::expected<ShellContext, std::string> build_shell_context(const EmbeddedFiles& files) {
  ShellContext context;
  context.windows.push_back(WindowSettings{});
  context.security_policy = std::string(kSecurityPolicy);
  auto version = parse_semantic_version(context.identity.version);
  if (!version) return std::unexpected(std::move(version.error()));
  context.identity.parsed_version = *version;
  if (auto url = check_development_url(context.development_url); !url) {
    return std::unexpected(std::move(url.error()));
  }
  auto access = build_command_access_list();
  if (!access) return std::unexpected(std::move(access.error()));
  context.access = std::move(*access);
  context.files = &files;
  context.icon = stored_window_icon();
  return context;
}

std::expected<ShellContext, std::string> build_shell_context_on_context_thread(
    const EmbeddedFiles& files) {
  std::optional<std::expected<ShellContext, std::string>> built;
  auto ran = runtime::run_on_thread_with_stack(kContextThreadName, kContextThreadStack,
                                               [&] { built = build_shell_context(files); });
  if (!ran) {
    return std::unexpected("could not start the shell context thread with its 8 MiB stack: " +
                           ran.error());
  }
  if (!*built) {
    return std::unexpected("the generated shell context failed during its creation: " +
                           built->error());
  }
  return std::move(**built);
}

}  // namespace tessarix::shell
