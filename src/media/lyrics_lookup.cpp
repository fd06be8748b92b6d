// Local lyrics files, the LRCLIB lookup and its cache file.
#include "media/lyrics_lookup.h"

#include <glib.h>

#include <array>
#include <boost/beast/http/status.hpp>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "media/synced_lyrics.h"
#include "media/text_rules.h"
#include "records/fetched_records.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "state/broadcast.h"
#include "state/companion_data.h"
#include "state/config_folder.h"
#include "state/snapshot.h"

namespace tessarix::media {
namespace {

namespace fs = std::filesystem;

bool is_reserved_device_name(std::string_view name) {
  // The part before the first dot decides: "con.lrc" is as reserved as "con".
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view reserved : kFixed) {
    if (base == reserved) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '0' && base[3] <= '9';
}

bool is_refused_byte(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\' || byte == ':' || byte == '*' ||
         byte == '?' || byte == '"' || byte == '<' || byte == '>' || byte == '|';
}

// Cuts at most `limit` bytes without splitting a UTF-8 character.
std::string cut_at_character(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::optional<std::string> read_lyrics_file(const fs::path& folder, const fs::path& file) {
  if (!is_inside_folder(folder, file)) return std::nullopt;
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error || size > kMaxLyricsFileBytes) return std::nullopt;
  auto bytes = runtime::read_whole_file(file, kMaxLyricsFileBytes);
  if (!bytes) return std::nullopt;
  if (!g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::string path_text(const fs::path& path) {
  const std::string raw = path.string();
  // Invalid UTF-8 in a folder name is replaced rather than refused, so every track gets a folder.
  if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) return raw;
  gchar* fixed = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
  std::string text(fixed);
  g_free(fixed);
  return text;
}

}  // namespace

LyricsFolders default_lyrics_folders() {
  LyricsFolders folders;
  if (const auto config = state::config_dir()) folders.cache = *config / kLyricsFolderName;
  std::error_code error;
  const fs::path working = fs::current_path(error);
  if (!error) folders.working = working / kLyricsFolderName;
  return folders;
}

std::optional<std::string> lyrics_lookup_key(std::string_view title,
                                             const std::optional<std::string>& artist,
                                             const std::optional<std::string>& album,
                                             std::optional<std::uint64_t> duration_ms) {
  const std::string t = normalize_lookup_text(title);
  if (t.empty()) return std::nullopt;
  const std::string a = artist ? normalize_lookup_text(*artist) : std::string();
  const std::string b = album ? normalize_lookup_text(*album) : std::string();
  const std::uint64_t seconds = duration_ms.value_or(0) / 1000;
  return t + '|' + a + '|' + b + '|' + std::to_string(seconds);
}

std::string clean_name_component(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    cleaned += is_refused_byte(static_cast<unsigned char>(c)) ? '_' : c;
  }
  // Leading dots make hidden files and "." / ".."; trailing dots and blanks vanish on Windows.
  const std::size_t first = cleaned.find_first_not_of('.');
  cleaned.erase(0, first == std::string::npos ? cleaned.size() : first);
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  cleaned = cut_at_character(std::move(cleaned), kMaxLyricsNameBytes);
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  if (cleaned.empty()) return "_";
  if (is_reserved_device_name(cleaned)) cleaned.insert(0, 1, '_');
  return cleaned;
}

bool is_inside_folder(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error) return false;
  const fs::path target = fs::weakly_canonical(path, error);
  if (error) return false;
  auto base_part = base.begin();
  auto target_part = target.begin();
  for (; base_part != base.end(); ++base_part, ++target_part) {
    // weakly_canonical keeps a final empty element for a trailing separator.
    if (base_part->empty()) continue;
    if (target_part == target.end() || *base_part != *target_part) return false;
  }
  return target_part != target.end();  // strictly inside: the folder itself is no file
}

records::LyricsState not_found_lyrics() {
  return records::LyricsState{
      .is_available = false, .status = std::string(kLyricsNotFound), .source = {}, .lines = {}};
}

records::LyricsState loading_lyrics() {
  return records::LyricsState{
      .is_available = false, .status = std::string(kLyricsLoading), .source = {}, .lines = {}};
}

std::optional<records::LyricsState> find_local_lyrics(const std::optional<std::string>& title,
                                                      const std::optional<std::string>& artist,
                                                      const std::optional<std::string>& album,
                                                      const LyricsFolders& folders) {
  const auto trimmed_title = trimmed_or_none(title);
  if (!trimmed_title) return std::nullopt;
  const std::string t = clean_name_component(normalize_lookup_text(*trimmed_title));
  const auto trimmed_artist = trimmed_or_none(artist);
  const auto trimmed_album = trimmed_or_none(album);
  std::optional<std::string> a;
  std::optional<std::string> b;
  if (trimmed_artist) a = clean_name_component(normalize_lookup_text(*trimmed_artist));
  if (trimmed_album) b = clean_name_component(normalize_lookup_text(*trimmed_album));

  std::vector<fs::path> names;
  if (a) names.emplace_back(*a + " - " + t + ".lrc");
  if (a && b) names.push_back(fs::path(*a) / *b / (t + ".lrc"));
  names.emplace_back(t + ".lrc");

  for (const auto& folder : {folders.cache, folders.working}) {
    if (!folder) continue;
    for (const fs::path& name : names) {
      const fs::path candidate = *folder / name;
      const auto text = read_lyrics_file(*folder, candidate);
      if (!text) continue;
      auto lines = parse_synced_lyrics(*text);
      if (!lines) continue;
      return records::LyricsState{.is_available = true,
                                  .status = std::string(kLyricsAvailable),
                                  .source = path_text(candidate),
                                  .lines = std::move(*lines)};
    }
  }
  return std::nullopt;
}

std::string lrclib_address(std::string_view base, const LyricsLookupRequest& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("track_name", request.title);
  if (request.artist) pairs.emplace_back("artist_name", *request.artist);
  if (request.album) pairs.emplace_back("album_name", *request.album);
  if (request.duration_ms) {
    // Rounded to the nearest whole second, a tie to the even neighbour (the default mode).
    const double seconds = std::rint(static_cast<double>(*request.duration_ms) / 1000.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", seconds);
    pairs.emplace_back("duration", text);
  }
  return std::string(base) + "/api/get?" + form_encode(pairs);
}

std::string status_line_text(long status) {
  namespace http = boost::beast::http;
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  if (status < 0 || status > 999 || known == http::status::unknown) {
    return std::to_string(status) + " <unknown status code>";
  }
  return std::to_string(status) + ' ' + std::string(http::obsolete_reason(known));
}

records::LyricsState lookup_lrclib_lyrics(const LyricsLookupRequest& request,
                                          const MediaServices& services,
                                          const LyricsFolders& folders) {
  const auto response =
      fetch_url(lrclib_address(services.lyrics_base, request), services.lyrics_limits);
  if (!response) return not_found_lyrics();
  if (response->status == 404) return not_found_lyrics();
  if (response->status < 200 || response->status > 299) {
    runtime::log("LRCLIB lookup failed for " + runtime::log_escaped(request.title) + ": HTTP " +
                 status_line_text(response->status));
    return not_found_lyrics();
  }
  const auto reply = records::parse_lyrics_response(response->body);
  if (!reply) return not_found_lyrics();
  if (reply->instrumental.value_or(false) || !reply->synced_lyrics) return not_found_lyrics();
  const std::string_view text = trim_white_space(*reply->synced_lyrics);
  if (text.empty()) return not_found_lyrics();
  auto lines = parse_synced_lyrics(text);
  if (!lines) return not_found_lyrics();
  store_lyrics_cache(request, text, folders);
  return records::LyricsState{.is_available = true,
                              .status = std::string(kLyricsAvailable),
                              .source = std::string(kLrclibSource),
                              .lines = std::move(*lines)};
}

void store_lyrics_cache(const LyricsLookupRequest& request, std::string_view text,
                        const LyricsFolders& folders) {
  if (!folders.cache) return;
  // The cache, and the configuration folder above it when it is missing, are the user's alone.
  if (!runtime::make_private_folder(*folders.cache)) return;
  const std::string t = clean_name_component(normalize_lookup_text(request.title));
  const std::string name =
      request.artist ? clean_name_component(normalize_lookup_text(*request.artist)) + " - " + t : t;
  const fs::path file = *folders.cache / (name + ".lrc");
  if (!is_inside_folder(*folders.cache, file)) {
    runtime::log("failed to cache lyrics at " + runtime::log_escaped(path_text(file)) +
                 ": the name leaves the lyrics folder");
    return;
  }
  if (auto written = runtime::write_file_directly(file, text); !written) {
    runtime::log("failed to cache lyrics at " + runtime::log_escaped(path_text(file)) + ": " +
                 runtime::io_error_text(written.error()));
  }
}

bool apply_lyrics_outcome(const state::CompanionState& state, const LyricsLookupRequest& request,
                          const records::LyricsState& outcome) {
  records::LyricsState stored;
  {
    auto data = state.state->lock();
    const records::MusicState& music = data->snapshot.music;
    const auto key =
        music.title
            ? lyrics_lookup_key(trim_white_space(*music.title), trimmed_or_none(music.artist),
                                trimmed_or_none(music.album), music.duration_ms)
            : std::nullopt;
    // The track moved on while the lookup ran: its outcome belongs to nobody.
    if (!key || *key != request.key) return false;
    if (data->snapshot.lyrics == outcome) return false;
    data->snapshot.lyrics = outcome;
    stored = data->snapshot.lyrics;
  }
  records::JsonObject part;
  part.insert("lyrics", records::to_json_value(stored));
  state::broadcast_json(state, state::patch_message(std::move(part)));
  return true;
}

}  // namespace tessarix::media
