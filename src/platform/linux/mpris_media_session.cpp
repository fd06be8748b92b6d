// The MPRIS backend: the current player is the first playing one among the bus names with the
// MPRIS prefix (in name order), else the first of them. Each GLib object is owned by one RAII
// handle; every call has the same time limit.
#include "platform/linux/mpris_media_session.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarix::platform {
namespace {

constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

struct VariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
  void operator()(GDBusConnection* connection) const { g_object_unref(connection); }
};

std::optional<std::string> text_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    return std::string(g_variant_get_string(value, nullptr));
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) {
    const guint64 raw = g_variant_get_uint64(value);
    return raw > static_cast<guint64>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(raw);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  return std::nullopt;
}

// xesam:artist is a list of names; some players send one string instead.
std::optional<std::string> artists_of(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    gsize count = 0;
    const gchar** names = g_variant_get_strv(value, &count);
    std::string joined;
    for (gsize i = 0; i < count; ++i) {
      if (!joined.empty()) joined += ", ";
      joined += names[i];
    }
    g_free(names);
    if (count == 0) return std::nullopt;
    return joined;
  }
  return text_of(value);
}

Variant lookup(GVariant* dictionary, const char* key) {
  if (dictionary == nullptr) return nullptr;
  return Variant(g_variant_lookup_value(dictionary, key, nullptr));
}

// Only local files: a cover on the network would mean a request on every refresh.
std::optional<MediaThumbnail> read_art(const std::string& address) {
  if (!address.starts_with("file://")) return std::nullopt;
  gchar* file_name = g_filename_from_uri(address.c_str(), nullptr, nullptr);
  if (file_name == nullptr) return std::nullopt;
  const std::string path(file_name);
  g_free(file_name);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > kMaxThumbnailBytes) return std::nullopt;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
  if (!file) return std::nullopt;
  std::string bytes(size, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  if (bytes.empty()) return std::nullopt;
  return MediaThumbnail{.bytes = std::move(bytes), .mime_type = {}};
}

}  // namespace

struct MprisMediaSession::Connection {
  std::unique_ptr<GDBusConnection, ObjectDeleter> bus;

  Variant call(const char* destination, const char* path, const char* interface, const char* method,
               GVariant* parameters, const GVariantType* reply_type) {
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), destination, path, interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kMprisCallTimeoutMs, nullptr, &raw_error);
    const Error error(raw_error);
    return Variant(reply);
  }

  std::vector<std::string> player_names() {
    std::vector<std::string> names;
    const Variant reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
             nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return names;
    const Variant list(g_variant_get_child_value(reply.get(), 0));
    gsize count = 0;
    const gchar** all = g_variant_get_strv(list.get(), &count);
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(all[i]).starts_with(kMprisPrefix)) names.emplace_back(all[i]);
    }
    g_free(all);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The player interface's properties as a{sv}; none when the player does not answer.
  Variant player_properties(const std::string& name) {
    const Variant reply =
        call(name.c_str(), kMprisPath, "org.freedesktop.DBus.Properties", "GetAll",
             g_variant_new("(s)", kPlayerInterface), G_VARIANT_TYPE("(a{sv})"));
    if (!reply) return nullptr;
    return Variant(g_variant_get_child_value(reply.get(), 0));
  }

  struct Player {
    std::string name;
    Variant properties;
  };

  std::optional<Player> current_player() {
    std::optional<Player> first;
    for (const std::string& name : player_names()) {
      Variant properties = player_properties(name);
      if (!properties) continue;
      const Variant status = lookup(properties.get(), "PlaybackStatus");
      if (text_of(status.get()).value_or("") == "Playing") {
        return Player{name, std::move(properties)};
      }
      if (!first) first = Player{name, std::move(properties)};
    }
    return first;
  }
};

MprisMediaSession::MprisMediaSession(std::unique_ptr<Connection> connection,
                                     std::shared_ptr<SystemVolume> volume_source)
    : connection_(std::move(connection)), volume_source_(std::move(volume_source)) {}

MprisMediaSession::~MprisMediaSession() = default;

std::shared_ptr<MprisMediaSession> MprisMediaSession::connect(
    std::string bus_address, std::shared_ptr<SystemVolume> volume_source) {
  GError* raw_error = nullptr;
  GDBusConnection* bus = nullptr;
  if (bus_address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  } else {
    bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error);
  }
  const Error error(raw_error);
  if (bus == nullptr) return nullptr;
  // The session bus going away must not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  auto connection = std::make_unique<Connection>();
  connection->bus.reset(bus);
  return std::shared_ptr<MprisMediaSession>(
      new MprisMediaSession(std::move(connection), std::move(volume_source)));
}

std::optional<NowPlaying> MprisMediaSession::now_playing() {
  auto player = connection_->current_player();
  if (!player) return std::nullopt;
  GVariant* properties = player->properties.get();
  const Variant metadata = lookup(properties, "Metadata");

  NowPlaying playing;
  playing.title = text_of(lookup(metadata.get(), "xesam:title").get());
  playing.artist = artists_of(lookup(metadata.get(), "xesam:artist").get());
  playing.album = text_of(lookup(metadata.get(), "xesam:album").get());
  playing.is_playing =
      text_of(lookup(properties, "PlaybackStatus").get()).value_or("") == "Playing";
  const auto length = integer_of(lookup(metadata.get(), "mpris:length").get());
  if (length) {
    const auto position = integer_of(lookup(properties, "Position").get());
    playing.timeline =
        MediaTimeline{.start_us = 0, .end_us = *length, .position_us = position.value_or(0)};
  }
  if (const auto art = text_of(lookup(metadata.get(), "mpris:artUrl").get())) {
    playing.thumbnail = read_art(*art);
  }
  playing.source = player->name.substr(kMprisPrefix.size());
  return playing;
}

bool MprisMediaSession::transport(TransportCommand command) {
  auto player = connection_->current_player();
  if (!player) return false;
  const char* method = "PlayPause";
  const char* permission = "CanPause";
  switch (command) {
    case TransportCommand::play_pause:
      method = "PlayPause";
      permission = "CanPause";
      break;
    case TransportCommand::next:
      method = "Next";
      permission = "CanGoNext";
      break;
    case TransportCommand::previous:
      method = "Previous";
      permission = "CanGoPrevious";
      break;
  }
  // A player that says it cannot is not asked; one that says nothing is.
  const Variant allowed = lookup(player->properties.get(), permission);
  if (allowed && g_variant_is_of_type(allowed.get(), G_VARIANT_TYPE_BOOLEAN) &&
      !g_variant_get_boolean(allowed.get())) {
    return false;
  }
  const Variant reply = connection_->call(player->name.c_str(), kMprisPath, kPlayerInterface,
                                          method, nullptr, nullptr);
  return reply != nullptr;
}

std::optional<VolumeLevel> MprisMediaSession::volume() {
  return volume_source_ ? volume_source_->volume() : std::nullopt;
}

bool MprisMediaSession::set_volume(VolumeLevel level) {
  return volume_source_ && volume_source_->set_volume(level);
}

}  // namespace tessarix::platform
