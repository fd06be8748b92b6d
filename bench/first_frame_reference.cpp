// The yardstick of first_frame.py: a bare GTK 3 + WebKitGTK 4.1 window of the program's size
// whose page paints the interface's background colour, and nothing else. Its start to first frame
// is what the toolkit alone costs on this machine.
// Usage: first_frame_reference RRGGBB
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: first_frame_reference RRGGBB\n");
    return 2;
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "first_frame_reference: no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 820);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  const std::string page = "<!doctype html><html><body style=\"margin:0;background:#" +
                           std::string(argv[1]) + "\"></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_main();
  return 0;
}
