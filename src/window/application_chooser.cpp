// The chooser's toolkit half: requests are handed to the main loop, where the dialog is shown
// without a nested loop (its "response" answers), and icons are drawn from the icon theme. A
// request the loop will never reach (it has ended) is answered as a cancel.
#include "window/application_chooser.h"

#include <gtk/gtk.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessarix::shell {
namespace {

namespace fs = std::filesystem;
using Answer = std::expected<std::optional<fs::path>, std::string>;
using IconAnswer = std::optional<std::vector<std::uint8_t>>;

// One request's answer, given once: by the loop, or by the loop's end, whichever comes first.
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  // The answer of a request the loop will never reach; on the toolkit's thread.
  virtual void abandon() = 0;
  virtual bool answered() const = 0;
};

template <class T>
class PendingAnswer : public PendingRequest {
 public:
  void give(T answer) {
    {
      const std::scoped_lock lock(mutex_);
      if (answer_) return;
      answer_.emplace(std::move(answer));
    }
    given_.notify_all();
  }
  T wait() {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [this] { return answer_.has_value(); });
    return std::move(*answer_);
  }
  bool answered() const override {
    const std::scoped_lock lock(mutex_);
    return answer_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable given_;
  std::optional<T> answer_;
};

struct ChooseRequest final : PendingAnswer<Answer> {
  explicit ChooseRequest(platform::FileChoice asked) : choice(std::move(asked)) {}
  // A closed loop cancels the choice and takes the dialog away.
  void abandon() override {
    give(std::optional<fs::path>());
    if (dialog != nullptr) gtk_widget_destroy(std::exchange(dialog, nullptr));
  }

  platform::FileChoice choice;
  GtkWidget* dialog = nullptr;  // while shown; touched on the toolkit's thread only
};

struct IconRequest final : PendingAnswer<IconAnswer> {
  IconRequest(std::string icon, int pixels) : name(std::move(icon)), size(pixels) {}
  void abandon() override { give(std::nullopt); }

  std::string name;
  int size = 0;
};

}  // namespace

class ToolkitRequests {
 public:
  // False once the loop has ended: the request is not taken, and its asker answers it itself.
  bool add(std::shared_ptr<PendingRequest> request) {
    const std::scoped_lock lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(request));
    return true;
  }
  void remove(const PendingRequest* request) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(pending_, [request](const auto& held) { return held.get() == request; });
  }
  void close() {
    std::vector<std::shared_ptr<PendingRequest>> left;
    {
      const std::scoped_lock lock(mutex_);
      closed_ = true;
      left.swap(pending_);
    }
    for (const auto& request : left) request->abandon();
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<PendingRequest>> pending_;
};

namespace {

// The loop's share of a request: a strong handle, freed with the source or the signal it rides.
template <class Request>
struct LoopHandle {
  std::shared_ptr<Request> request;
};
template <class Request>
void free_handle(gpointer data) {
  delete static_cast<LoopHandle<Request>*>(data);
}
template <class Request>
void free_handle_closure(gpointer data, GClosure*) {
  free_handle<Request>(data);
}

// Queued on the default context, never run on the asking thread (g_main_context_invoke would run
// it there whenever the loop does not hold the context, as after its end).
template <class Request>
void hand_to_loop(GSourceFunc body, const std::shared_ptr<Request>& request) {
  g_idle_add_full(G_PRIORITY_DEFAULT, body, new LoopHandle<Request>{request}, free_handle<Request>);
}

template <class Request>
Request& handed(gpointer data) {
  return *static_cast<LoopHandle<Request>*>(data)->request;
}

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
  auto& request = handed<ChooseRequest>(data);
  std::optional<fs::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = fs::path(file);
      g_free(file);
    }
  }
  request.dialog = nullptr;
  request.give(std::move(chosen));
  // Frees `data` with the signal's closure: `request` is not used past this line.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean show_chooser(gpointer data) {
  auto& request = handed<ChooseRequest>(data);
  // Answered before the loop came to it (the loop ended and ran once more): nothing to show.
  if (request.answered()) return G_SOURCE_REMOVE;
  const platform::FileChoice& choice = request.choice;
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
  request.dialog = dialog;
  // A closed dialog answers GTK_RESPONSE_DELETE_EVENT: a cancel.
  auto* answering =
      new LoopHandle<ChooseRequest>{static_cast<LoopHandle<ChooseRequest>*>(data)->request};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), answering,
                        free_handle_closure<ChooseRequest>, GConnectFlags{});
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
  auto* request = &handed<IconRequest>(data);
  if (request->answered()) return G_SOURCE_REMOVE;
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
  request->give(std::move(png));
  return G_SOURCE_REMOVE;
}

class ToolkitApplicationChooser final : public platform::ApplicationChooser {
 public:
  explicit ToolkitApplicationChooser(std::shared_ptr<ToolkitRequests> requests)
      : requests_(std::move(requests)) {}

  Answer choose_file(const platform::FileChoice& choice) override {
    // The loop has ended: no dialog will ever show, which is what a cancel says.
    return ask(std::make_shared<ChooseRequest>(choice), show_chooser,
               Answer(std::optional<fs::path>()));
  }

  IconAnswer icon_png(std::string_view name, int size) override {
    return ask(std::make_shared<IconRequest>(std::string(name), size), draw_icon, IconAnswer());
  }

 private:
  template <class Request, class T>
  T ask(std::shared_ptr<Request> request, GSourceFunc body, T closed) {
    if (!requests_->add(request)) return closed;
    hand_to_loop(body, request);
    T answer = request->wait();
    requests_->remove(request.get());
    return answer;
  }

  std::shared_ptr<ToolkitRequests> requests_;
};

}  // namespace

std::shared_ptr<ToolkitRequests> make_toolkit_requests() {
  return std::make_shared<ToolkitRequests>();
}

void close_toolkit_requests(ToolkitRequests& requests) {
  requests.close();
}

std::shared_ptr<platform::ApplicationChooser> make_toolkit_application_chooser(
    std::shared_ptr<ToolkitRequests> requests) {
  return std::make_shared<ToolkitApplicationChooser>(std::move(requests));
}

}  // namespace tessarix::shell
