// The update check: versions, manifest rules and the libcurl fetch. One easy handle per check
// (checks are rare: the web interface asks now and then), its C handles owned by RAII types.
#include "commands/update_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "platform/windows_components.h"
#include "runtime/ascii_text.h"

namespace tessarix::commands {
namespace {

constexpr std::size_t kLongestPublishedAt = 64;

// ---- versions ---------------------------------------------------------------------------------

bool is_identifier_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> version_number(std::string_view text) {
  if (!is_all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros when asked.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> parts;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_character)) return std::nullopt;
    if (numbers_strict && is_all_digits(part) && part.size() > 1 && part.front() == '0') {
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_all_digits(a);
  const bool b_numeric = is_all_digits(b);
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a_numeric) {
    // Equal numbers of different lengths (leading zeros, build metadata only) order by length.
    const std::string_view a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (const auto by_length = a_digits.size() <=> b_digits.size(); by_length != 0)
      return by_length;
    if (const auto by_digits = a_digits <=> b_digits; by_digits != 0) return by_digits;
    return a.size() <=> b.size();
  }
  return a <=> b;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (const auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

// ---- the fetch ----------------------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks learn while the response arrives.
struct Transfer {
  std::string body;
  long status = 0;  // of the response whose head is being read; 0 before any head
  std::optional<std::uint64_t> announced_length;
  bool status_refused = false;
  bool too_large = false;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// A status or an announced length that the checks refuse ends the transfer at the end of the
// head, before any byte of the body is read.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    const std::string_view code =
        space == std::string_view::npos
            ? ""
            : runtime::trim_ascii_space(line.substr(space + 1)).substr(0, 3);
    long status = 0;
    std::from_chars(code.data(), code.data() + code.size(), status);
    transfer->status = status;
    transfer->announced_length.reset();
    return bytes;
  }
  if (starts_with_ignoring_case(line, "content-length:")) {
    const std::string_view value = runtime::trim_ascii_space(line.substr(15));
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc{} && end == value.data() + value.size())
      transfer->announced_length = length;
    return bytes;
  }
  if (!runtime::trim_ascii_space(line).empty()) return bytes;
  // The end of a head. Interim and redirect answers carry no manifest.
  if (transfer->status < 200 || (transfer->status >= 300 && transfer->status < 400)) return bytes;
  if (transfer->status >= 400) {
    transfer->status_refused = true;
    return 0;
  }
  if (transfer->announced_length && *transfer->announced_length > kLargestManifest) {
    transfer->too_large = true;
    return 0;
  }
  return bytes;
}

// The cap holds while the body arrives, whatever the head announced.
std::size_t read_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > kLargestManifest) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

std::string status_error_text(long status, const std::string& address) {
  const std::string_view kind = status < 500 ? "client error" : "server error";
  return "HTTP status " + std::string(kind) + " (" + std::to_string(status) + ") for url (" +
         address + ")";
}

std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

UpdateSettings update_settings_from_environment() {
  UpdateSettings settings;
  settings.endpoint = guide_sites_of_build().maker_site;
  if (std::string endpoint = environment_text("TESSARIX_UPDATE_SERVICE"); !endpoint.empty()) {
    settings.endpoint = std::move(endpoint);
  }
  while (settings.endpoint.ends_with('/')) settings.endpoint.pop_back();
  if (std::string ca_file = environment_text("TESSARIX_UPDATE_CA_FILE"); !ca_file.empty()) {
    settings.ca_file = std::move(ca_file);
  }
  return settings;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre_release = identifiers(text.substr(dash + 1), true);
    if (!pre_release) return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, dash);
  }
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = version_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *numbers[i] = *number;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return version;
}

std::strong_ordering compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above each of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare_identifier_lists(a.pre_release, b.pre_release); order != 0) {
    return order;
  }
  return compare_identifier_lists(a.build, b.build);
}

records::ReleasePlatform detect_packaged_app(platform::WindowsComponents& windows) {
  return windows.is_store_package() ? records::ReleasePlatform::windows_store
                                    : records::ReleasePlatform::windows_standalone_x86;
}

std::expected<records::UpdateStatus, std::string> compare_update_versions(
    std::string_view installed, const records::ReleaseChannel& channel,
    records::ReleasePlatform platform, std::string_view published_at) {
  const auto current = parse_semantic_version(installed);
  if (!current) return std::unexpected(std::string("invalid installed version"));
  const auto latest = parse_semantic_version(channel.latest_version);
  if (!latest) return std::unexpected(std::string("invalid latest version"));
  const auto minimum = parse_semantic_version(channel.minimum_supported_version);
  if (!minimum) return std::unexpected(std::string("invalid minimum supported version"));
  if (compare_semantic_versions(*minimum, *latest) > 0) {
    return std::unexpected(std::string("minimum supported version exceeds latest version"));
  }
  return records::UpdateStatus{
      .current_version = std::string(installed),
      .latest_version = channel.latest_version,
      .minimum_supported_version = channel.minimum_supported_version,
      .channel = platform,
      .update_available = compare_semantic_versions(*current, *latest) < 0,
      .update_required = compare_semantic_versions(*current, *minimum) < 0,
      .published_at = std::string(published_at),
  };
}

std::expected<records::UpdateStatus, std::string> check_update_manifest(
    std::string_view bytes, records::ReleasePlatform platform, std::string_view installed) {
  const auto manifest = records::parse_update_manifest(bytes);
  if (!manifest)
    return std::unexpected("invalid update information: " + manifest.error().to_string());
  if (manifest->schema_version != 1) {
    return std::unexpected(std::string("unsupported update information version"));
  }
  if (manifest->published_at.empty() || manifest->published_at.size() > kLongestPublishedAt) {
    return std::unexpected(std::string("invalid update publication date"));
  }
  const records::ReleaseChannel& channel = platform == records::ReleasePlatform::windows_store
                                               ? manifest->channels.windows_store
                                               : manifest->channels.windows_standalone_x86;
  return compare_update_versions(installed, channel, platform, manifest->published_at);
}

std::expected<std::string, std::string> fetch_update_manifest(const UpdateSettings& settings,
                                                              std::string_view installed) {
  const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle)
    return std::unexpected(std::string("could not initialize update check: curl_easy_init failed"));
  CURL* curl = handle.get();
  const std::unique_ptr<curl_slist, HeaderListDeleter> headers(
      curl_slist_append(nullptr, "accept: application/json"));
  if (!headers)
    return std::unexpected(std::string("could not initialize update check: out of memory"));

  const std::string address = settings.endpoint + std::string(kManifestPath);
  const std::string user_agent = "Tessarix/" + std::string(installed);
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const long time_limit = static_cast<long>(settings.time_limit.count());

  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  // What the manifest says decides what the user installs: it comes over verified TLS or not at
  // all, redirects included.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  // Timers by signal are not thread-safe; several checks may run at once.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, time_limit);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, time_limit);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, read_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  if (transfer.status_refused) {
    return std::unexpected("update service returned an error: " +
                           status_error_text(transfer.status, address));
  }
  if (transfer.too_large) return std::unexpected(std::string(kManifestTooLarge));
  if (code != CURLE_OK) {
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (transfer.status == 0)
      return std::unexpected("could not retrieve update information: " + reason);
    return std::unexpected("could not read update information: " + reason);
  }
  return std::move(transfer.body);
}

std::expected<records::UpdateStatus, std::string> check_for_update(
    const UpdateSettings& settings, std::string_view installed,
    platform::WindowsComponents& windows) {
  const records::ReleasePlatform platform = detect_packaged_app(windows);
  const auto body = fetch_update_manifest(settings, installed);
  if (!body) return std::unexpected(body.error());
  return check_update_manifest(*body, platform, installed);
}

std::expected<void, std::string> open_update_destination(const LinkOpeners& openers,
                                                         const GuideSites& sites) {
  // A build that names no Store product has no Store page to send a packaged copy to.
  std::string target = openers.windows.is_store_package() && !sites.store_product_id.empty()
                           ? "ms-windows-store://pdp/?ProductId=" + sites.store_product_id
                           : sites.maker_site + "/#releases";
  return open_url_detached(openers, std::move(target), "update destination");
}

}  // namespace tessarix::commands
