// Request path to table key, the page policy with the build's hash sources, and the answer.
#include "shell/page_serving.h"

#include <array>

namespace tessarix::shell {
namespace {

constexpr std::string_view kScriptDirective = "script-src";
constexpr std::string_view kDirectiveSeparator = "; ";
constexpr std::string_view kPageKey = "/index.html";

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits is kept as the text it is: the webview sends what the page
// asked for, and a lookup of odd text simply misses.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      const int high = hex_digit_value(text[at + 1]);
      const int low = hex_digit_value(text[at + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    decoded += text[at];
  }
  return decoded;
}

}  // namespace

std::string policy_for_page(std::string_view policy, const EmbeddedFiles& files,
                            std::string_view page_key) {
  std::string sources;
  for (std::string_view source : files.script_hashes) (sources += ' ') += source;
  for (std::string_view source : files.page_sources(page_key)) (sources += ' ') += source;

  std::string out;
  out.reserve(policy.size() + sources.size());
  bool extended = false;
  std::size_t at = 0;
  while (at <= policy.size()) {
    std::size_t end = policy.find(kDirectiveSeparator, at);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view directive = policy.substr(at, end - at);
    if (at > 0) out += kDirectiveSeparator;
    out += directive;
    const std::string_view name = directive.substr(0, directive.find(' '));
    if (!extended && name == kScriptDirective) {
      out += sources;
      extended = true;
    }
    at = end + kDirectiveSeparator.size();
  }
  // A policy without a script directive gets one holding the hash sources alone.
  if (!extended && !sources.empty()) {
    if (!out.empty()) out += kDirectiveSeparator;
    (out += kScriptDirective) += sources;
  }
  return out;
}

std::optional<std::string_view> resolve_file_key(const EmbeddedFiles& files,
                                                 std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decoded(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string base = "/" + decoded;
  const std::array<std::string, 4> candidates = {base, base + ".html", base + "/index.html",
                                                 std::string(kPageKey)};
  for (const std::string& key : candidates) {
    if (const EmbeddedFile* file = files.find(key)) return file->key;
  }
  return std::nullopt;
}

PageAnswer answer_page_request(const EmbeddedFiles& files, std::string_view policy,
                               std::string_view request_path) {
  PageAnswer answer;
  const std::optional<std::string_view> key = resolve_file_key(files, request_path);
  const EmbeddedFile* file = key ? files.find(*key) : nullptr;
  if (file == nullptr) {
    answer.status = 404;
    answer.content_type = "text/plain";
    answer.body = "no interface file answers this path";
    return answer;
  }
  auto plain = decompress(*file);
  if (!plain) {
    answer.status = 500;
    answer.content_type = "text/plain";
    answer.body = std::move(plain.error());
    return answer;
  }
  answer.content_type = file->content_type;
  answer.body = std::move(*plain);
  if (file->content_type == content_type_for(kPageKey)) {
    answer.content_security_policy = policy_for_page(policy, files, file->key);
  }
  return answer;
}

}  // namespace tessarix::shell
