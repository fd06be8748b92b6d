// Everything the desktop shell must know before it opens its window, made once at start from
// constants of the program: who the application is, its one window "main", the pages' content
// security policy and embedded files, the window icon and the command access list. Read-only
// after start.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_access.h"
#include "shell/embedded_files.h"

namespace tessarix::shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct AppIdentity {
  std::string_view product_name = "Tessarix";
  std::string_view version = "0.1.17";
  SemanticVersion parsed_version;
  std::string_view identifier = "app.quillmarsh.desktop";
  std::string_view description = "Tessarix desktop companion";
  std::string_view package_name = "quillmarsh-desktop";
  std::string_view authors = "Tessarix";
};

// The window properties the program sets or relies on; the rest are the toolkit's defaults.
struct WindowSettings {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Tessarix";
  int width = 1180;  // inner size, logical pixels
  int height = 820;
  int min_width = 900;
  int min_height = 640;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool file_drop = true;  // files dropped onto the window are handled natively
  bool zoom_hotkeys = false;
  bool private_browsing = false;  // local storage persists between runs
};

// The 32 × 32 window icon: red, green, blue, straight alpha; rows from the top (4,096 bytes).
struct WindowIcon {
  int width = 32;
  int height = 32;
  std::span<const std::uint8_t> rgba;
};

// The icon stored in the program (generated from the embedded logo when the program is built).
WindowIcon stored_window_icon();

struct ShellContext {
  AppIdentity identity;
  std::vector<WindowSettings> windows;  // exactly one: "main"
  std::string security_policy;
  std::string development_url = "http://localhost:1420/";
  std::string frontend_folder = "../dist";
  std::array<std::string_view, 3> bundle_icons = {"icons/icon.png", "icons/icon.ico",
                                                  "icons/icon.icns"};
  const EmbeddedFiles* files = nullptr;  // referred to where they are stored, never copied
  WindowIcon icon;
  CommandAccessList access;

  const WindowSettings* window(std::string_view label) const;
};

// Builds the context around the embedded files; reads no file or variable. Fails only when a
// constant does not parse or a window pattern does not compile.
std::expected<ShellContext, std::string> build_shell_context(const EmbeddedFiles& files);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Fails when that
// thread cannot start, or with build_shell_context's failure.
std::expected<ShellContext, std::string> build_shell_context_on_context_thread(
    const EmbeddedFiles& files);

}  // namespace tessarix::shell
