// The chooser's toolkit half: requests are handed to the main loop, where the dialog is shown
// without a nested loop (its "response" answers), and icons are drawn from the icon theme.
#include "window/application_chooser.h"

#include <gtk/gtk.h>

#include <array>
#include <future>
#include <string>
#include <utility>

namespace tessarix::shell {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<std::optional<fs::path>, std::string>;

struct ChooseRequest {
  platform::FileChoice choice;
  std::promise<Answer> answer;
};

struct IconRequest {
  std::string name;
  int size = 0;
  std::promise<std::optional<std::vector<std::uint8_t>>> answer;
};

// The program's own window, when one is shown: the dialog stays above it.
GtkWindow* program_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

void add_filter(GtkFileChooser* chooser, const std::string& name,
                const std::vector<std::string>& patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name.c_str());
  for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // takes the filter's floating reference
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<ChooseRequest*>(data);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = fs::path(file);
      g_free(file);
    }
  }
  request->answer.set_value(std::move(chosen));
  delete request;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean show_chooser(gpointer data) {
  auto* request = static_cast<ChooseRequest*>(data);
  const platform::FileChoice& choice = request->choice;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      choice.title.c_str(), program_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!choice.folder.empty()) gtk_file_chooser_set_current_folder(chooser, choice.folder.c_str());
  for (const fs::path& place : choice.places) {
    gtk_file_chooser_add_shortcut_folder(chooser, place.c_str(), nullptr);
  }
  if (!choice.patterns.empty()) add_filter(chooser, choice.filter_name, choice.patterns);
  add_filter(chooser, "All files", {"*"});
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // A closed dialog answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_window_present(GTK_WINDOW(dialog));
  return G_SOURCE_REMOVE;
}

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

// Old entries name theme icons with their file's extension.
std::string theme_name(std::string name) {
  for (const std::string_view extension : {".png", ".svg", ".xpm"}) {
    if (name.ends_with(extension)) return name.substr(0, name.size() - extension.size());
  }
  return name;
}

gboolean draw_icon(gpointer data) {
  auto* request = static_cast<IconRequest*>(data);
  GError* error = nullptr;
  GdkPixbuf* drawn = nullptr;
  if (fs::path(request->name).is_absolute()) {
    drawn = gdk_pixbuf_new_from_file_at_size(request->name.c_str(), request->size, request->size,
                                             &error);
  } else {
    drawn =
        gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), theme_name(request->name).c_str(),
                                 request->size, GTK_ICON_LOOKUP_FORCE_SIZE, &error);
  }
  std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf(drawn);
  g_clear_error(&error);
  std::optional<std::vector<std::uint8_t>> png;
  gchar* buffer = nullptr;
  gsize length = 0;
  if (pixbuf &&
      gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &length, "png", &error, nullptr) != FALSE) {
    png.emplace(reinterpret_cast<const std::uint8_t*>(buffer),
                reinterpret_cast<const std::uint8_t*>(buffer) + length);
  }
  g_free(buffer);
  g_clear_error(&error);
  request->answer.set_value(std::move(png));
  delete request;
  return G_SOURCE_REMOVE;
}

class ToolkitApplicationChooser final : public platform::ApplicationChooser {
 public:
  Answer choose_file(const platform::FileChoice& choice) override {
    auto* request = new ChooseRequest{.choice = choice, .answer = {}};
    auto answer = request->answer.get_future();
    g_main_context_invoke(nullptr, show_chooser, request);
    return answer.get();
  }

  std::optional<std::vector<std::uint8_t>> icon_png(std::string_view name, int size) override {
    auto* request = new IconRequest{.name = std::string(name), .size = size, .answer = {}};
    auto answer = request->answer.get_future();
    g_main_context_invoke(nullptr, draw_icon, request);
    return answer.get();
  }
};

}  // namespace

std::shared_ptr<platform::ApplicationChooser> make_toolkit_application_chooser() {
  return std::make_shared<ToolkitApplicationChooser>();
}

}  // namespace tessarix::shell
