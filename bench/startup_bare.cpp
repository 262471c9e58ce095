// The baseline of bench_startup: a bare WebKitGTK program that shows the same page,
// served from memory, in a window of the same size.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/serve.h"
#include "startup_probe.h"

namespace {

// Request path to file content. main fills it before the main loop starts and nothing changes it
// afterwards, which lets on_scheme hand out pointers into the strings.
std::map<std::string, std::string> files;

void on_scheme(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = files.find(path);
  // An unknown path gets the index page. main refuses to start without that entry, so the iterator
  // is valid from here on.
  if (it == files.end()) it = files.find("/index.html");
  std::string mime(plat::mime_for_path(it->first));
  // The null destroy function means the stream borrows the bytes instead of owning them; the map
  // entry has to outlive the response.
  GInputStream* s = g_memory_input_stream_new_from_data(it->second.data(), static_cast<gssize>(it->second.size()), nullptr);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(it->second.size()));
  webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  // The response takes ownership of the headers, so h is not released below, while r and s are.
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
  g_object_unref(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup-bare <page folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    // Keys take the form of the request path: assets/a.js under the page folder becomes
    // "/assets/a.js".
    files["/" + fs::relative(e.path(), argv[1]).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (!files.count("/index.html")) return 2;
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "bare", on_scheme, nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  char script[512];
  std::snprintf(script, sizeof script, kFrameScript, "window.webkit.messageHandlers.bench.postMessage('f');");
  WebKitUserScript* us = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  // The name "bench" must agree in the script, this signal's detail and the registration below.
  // The signal is connected before the registration, so no message can arrive unheard.
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::printf("%s\n", kFrameLine);
                     std::fflush(stdout);
                     _exit(0);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  // Both properties can be set only at construction, hence g_object_new with the context and
  // manager already prepared.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Must stay equal to the size in main_window of config/app_context.cpp, or the two programs
  // would lay out and paint different areas.
  gtk_window_set_default_size(GTK_WINDOW(win), 1000, 650);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
