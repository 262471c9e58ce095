// The platform on GTK 3 and WebKitGTK 4.1: window, application scheme, bridge, run loop.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/bridge.h"
#include "platform/origin.h"
#include "platform/serve.h"
#include "platform/services/services.h"

namespace plat {

extern const char* const bootstrap_script;  // platform/js/bootstrap.js, compiled in

namespace {

// The message handler's name, used both as the signal's detail and in the registration in setup();
// the two must agree or no call arrives.
constexpr const char* kHandlerName = "zarn";

// A fresh secret for the page's bridge: 32 random bytes as hexadecimal.
std::optional<std::string> new_page_token() {
  // Two digits for each byte, high half first: 0xA7 becomes "a7", so the token has 64 characters.
  unsigned char raw[32];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    // A signal can interrupt the call, and a short read is possible too; the loop goes on from the
    // bytes already filled. Any other failure gives no token, and setup() then refuses to start.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Queues a function for the main loop; may be called from any thread. Functions queued here share
// one priority and so run in the order posted. The destroy callback frees the heap copy, and with
// it the captures, after the run.
void on_main(std::function<void()> fn) {
  auto* f = new std::function<void()>(std::move(fn));
  // Always queued, never run in place: a reply must not be sent from inside the
  // message handler that received its call.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// One pending reply of the page. Answered at most once; touched on the main thread only.
struct ReplyBox {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // Set by whichever answer comes first, on any thread, before the reply itself is queued.
  std::atomic<bool> done{false};
  ReplyBox(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  std::string command;  // set once the call is parsed
  // The last resolver copy may die on the command thread, while WebKit and JSC objects belong to
  // the main thread. So the references are released there, through plain pointers copied out,
  // since the box is gone by the time the function runs.
  ~ReplyBox() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = js;
    // Nobody holds the resolver any more: reject rather than leave the page waiting.
    std::string dropped = done ? std::string() : json_quote("Command " + command + " ended without an answer");
    on_main([r, c, dropped] {
      if (!dropped.empty()) webkit_script_message_reply_return_error_message(r, dropped.c_str());
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

// Both sinks share the box, and so its flag: the first answer of either kind wins and later ones
// are dropped. The queued function holds the box as well, which keeps the reply and the script
// context alive until the answer is delivered.
Resolver make_resolver(const std::shared_ptr<ReplyBox>& box) {
  auto sink = [box](bool ok, std::string json) {
    if (box->done.exchange(true)) return;
    on_main([box, ok, json = std::move(json)] {
      if (ok) {
        // The value crosses as a string holding JSON text, not as a script object.
        JSCValue* v = jsc_value_new_string(box->js, json.c_str());
        webkit_script_message_reply_return_value(box->reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(box->reply, json.c_str());
      }
    });
  };
  auto bytes = [box](std::vector<uint8_t> data) {
    if (box->done.exchange(true)) return;
    on_main([box, data = std::move(data)] {
      // Typed arrays do not survive the reply: one string of byte-valued characters, in an
      // array so the page tells it from JSON text.
      auto* text = new std::string(bytes_to_binary_string(data));
      // The GBytes takes over the string without copying it and deletes it with its last
      // reference. Passing the length keeps U+0000 characters, which a C string would cut at.
      GBytes* gb = g_bytes_new_with_free_func(text->data(), text->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, text);
      JSCValue* str = jsc_value_new_string_from_bytes(box->js, gb);
      g_bytes_unref(gb);
      GPtrArray* items = g_ptr_array_new();
      g_ptr_array_add(items, str);
      JSCValue* v = jsc_value_new_array_from_garray(box->js, items);
      webkit_script_message_reply_return_value(box->reply, v);
      // The pointer array was made without a free function, so it does not release its element;
      // str is released separately.
      g_ptr_array_unref(items);
      g_object_unref(str);
      g_object_unref(v);
    });
  };
  return Resolver(std::move(sink), std::move(bytes));
}

class App;

// Window operations for the services, on the main thread. The GTK and WebKit pointers are
// borrowed, not owned. Sizes and positions are reported in physical pixels: GTK's logical value
// times the integer scale factor, so a view 800 wide at scale 2 reports 1600.
class GtkWindowOps : public WindowOps {
 public:
  GtkWindowOps(App& app, std::string label, GtkWindow* w, WebKitWebView* view)
      : app_(app), label_(std::move(label)), win_(w), view_(view) {}

  std::string label() const override { return label_; }
  void minimize() override { gtk_window_iconify(win_); }
  void close() override;
  // Hands the move over to the window manager. False when no press was recorded, the window has no
  // GDK window yet, or the button is already up.
  bool start_dragging() override {
    if (!press_) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    if (!gw) return false;
    GdkDevice* dev = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
    // The current button state comes from the pointer device, since the recorded press may be long
    // over. Button 3 is tested with GDK_BUTTON1_MASK shifted by 2; GDK has such masks for buttons
    // 1 to 5, hence the range check below.
    GdkModifierType mask{};
    gdk_window_get_device_position_double(gw, dev, nullptr, nullptr, &mask);
    // Only while the recorded button is still held, or a stray grab can stick.
    if (press_->button < 1 || press_->button > 5 ||
        !(mask & (GDK_BUTTON1_MASK << (press_->button - 1))))
      return false;
    // The window manager needs the original press's root position and time to tie the drag to that
    // press.
    gtk_window_begin_move_drag(win_, static_cast<gint>(press_->button), static_cast<gint>(press_->x_root),
                               static_cast<gint>(press_->y_root), press_->time);
    return true;
  }
  void toggle_maximize() override {
    // A window of fixed size must not change through maximizing either.
    if (!gtk_window_get_resizable(win_)) return;
    if (gtk_window_is_maximized(win_)) gtk_window_unmaximize(win_);
    else gtk_window_maximize(win_);
  }
  void center() override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    // Before the window is realized there is no frame to measure, so GTK is asked to centre it
    // when it is shown.
    if (!gw) {
      gtk_window_set_position(win_, GTK_WIN_POS_CENTER);
      return;
    }
    GdkMonitor* mon = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
    GdkRectangle area{}, frame{};
    gdk_monitor_get_workarea(mon, &area);
    gdk_window_get_frame_extents(gw, &frame);
    // Centres the whole frame in the area that panels leave free. With an area of 1920 by 1040 at
    // (0, 40) and a frame of 800 by 600, the window goes to (560, 260).
    gtk_window_move(win_, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
  }
  std::string title() const override {
    const char* t = gtk_window_get_title(win_);
    return t ? t : "";
  }
  bool is_resizable() const override { return gtk_window_get_resizable(win_); }
  bool is_decorated() const override { return gtk_window_get_decorated(win_); }
  bool is_maximized() const override { return gtk_window_is_maximized(win_); }
  bool is_minimized() const override { return state() & GDK_WINDOW_STATE_ICONIFIED; }
  bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(win_)); }
  bool is_focused() const override { return gtk_window_is_active(win_); }
  bool is_fullscreen() const override { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
  double scale_factor() const override { return gtk_widget_get_scale_factor(GTK_WIDGET(win_)); }
  // Measures the web view rather than the window, so title bar and borders are not counted.
  void inner_size(int& w, int& h) const override {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    w = a.width * s;
    h = a.height * s;
  }
  void outer_size(int& w, int& h) const override {
    GdkRectangle r = frame();
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    w = r.width * s;
    h = r.height * s;
  }
  // Stays at (0, 0) as long as the window is not realized.
  void inner_position(int& x, int& y) const override {
    x = y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_))) gdk_window_get_origin(gw, &x, &y);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    x *= s;
    y *= s;
  }
  void outer_position(int& x, int& y) const override {
    GdkRectangle r = frame();
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(win_));
    x = r.x * s;
    y = r.y * s;
  }

  // GDK reports double and triple clicks as further events of other types, which are skipped here.
  // The record is not cleared on release; start_dragging() checks the held button instead.
  void record_press(const GdkEventButton* e) {
    if (e->type != GDK_BUTTON_PRESS) return;
    press_ = Press{e->button, e->x_root, e->y_root, e->time};
  }
  GtkWindow* gtk() const { return win_; }

 private:
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };
  // No state bits before the window is realized, so the callers then report false.
  GdkWindowState state() const {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    return gw ? gdk_window_get_state(gw) : GdkWindowState{};
  }
  // The frame with the window manager's decorations, in logical pixels; all zero before the window
  // is realized.
  GdkRectangle frame() const {
    GdkRectangle r{};
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_))) gdk_window_get_frame_extents(gw, &r);
    return r;
  }
  App& app_;
  std::string label_;
  GtkWindow* win_;
  WebKitWebView* view_;
  std::optional<Press> press_;
};

// Owns the whole running application and is the host that services talk to. Signal handlers and
// queued functions keep its plain pointer, so it must outlive the main loop.
class App : public Host {
 public:
  App(Builder&& b, Context&& c) : ctx_(std::move(c)), handler_(std::move(b.handler())) {
    // The platform's own services first, then the application's, in registration order.
    plugins_.push_back(services::make_window());
    plugins_.push_back(services::make_app());
    for (auto& p : b.plugins()) plugins_.push_back(std::move(p));
  }

  std::optional<RunFailure> setup();
  void run_loop() { gtk_main(); }
  [[noreturn]] void exit_process();
  // Closing the page, destroying the window and ending an automation session all lead here, and
  // one may follow from another; the flag lets gtk_main_quit() run once.
  void quit() {
    if (quitting_) return;
    quitting_ = true;
    gtk_main_quit();
  }

  // Host
  void run_on_main(std::function<void()> fn) override { on_main(std::move(fn)); }
  // May be called from any thread. The JSON is quoted once more, so the page receives it as text:
  // id 7 with {"a":1} becomes deliver(7,"{\"a\":1}"). A document without the bridge object ignores
  // the script.
  void channel_send(uint64_t id, std::string json) override {
    on_main([this, id, json = std::move(json)] {
      // Tested when the function runs, not when it is queued, because the application may begin to
      // quit in between.
      if (!view_ || quitting_) return;
      std::string js = "window.__ZARN_IPC__&&window.__ZARN_IPC__.deliver(" + std::to_string(id) + "," +
                       json_quote(json) + ")";
      webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }
  // Null for any label but that of the one window, and also before setup() has created it.
  WindowOps* window(std::string_view label) override {
    return window_ && window_->label() == label ? window_.get() : nullptr;
  }
  const PackageInfo& package() const override { return ctx_.package; }
  std::string runtime_version() const override {
    // These functions report the library loaded at run time; the version macros would give the
    // headers of the build.
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }
  std::string app_local_data_dir() const override {
    std::string dir = std::string(g_get_user_data_dir()) + "/" + ctx_.config.identifier;
    // Missing parents are created too, with access for the user alone. An existing folder keeps
    // its mode.
    g_mkdir_with_parents(dir.c_str(), 0700);
    return dir;
  }

 private:
  static void on_scheme(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* s, gpointer self);
  void apply_background();

  Context ctx_;
  CommandHandler handler_;
  // The router keeps plain pointers to these services, so none may be removed while it is in use.
  std::vector<std::unique_ptr<Plugin>> plugins_;
  // Created before the router, which holds a reference to it.
  std::unique_ptr<CommandThread> commands_;
  std::unique_ptr<Router> router_;
  WebKitWebContext* web_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkWindowOps> window_;
  // Points into ctx_.config.windows, so that list must not change after setup() has begun.
  const WindowConfig* wcfg_ = nullptr;
  std::string page_token_;  // held by the bridge of our top document, for the process's life
  bool quitting_ = false;
};

void GtkWindowOps::close() {
  // The call is answered before this runs: close from an idle callback.
  GtkWindow* w = win_;
  // g_idle_add() uses a lower priority than on_main(), so a reply already queued goes out before
  // the window closes. The closed window is destroyed, and its "destroy" signal then calls quit().
  g_idle_add(
      [](gpointer p) -> gboolean {
        gtk_window_close(GTK_WINDOW(p));
        return G_SOURCE_REMOVE;
      },
      w);
}

// Answers a request for the application's scheme. An address outside the application's origin ends
// as a load error; for the others serve_asset() supplies the body, type and status.
void App::on_scheme(WebKitURISchemeRequest* req, gpointer self) {
  auto* app = static_cast<App*>(self);
  std::string_view uri = webkit_uri_scheme_request_get_uri(req);
  auto target = app_origin_target(uri);
  if (!target) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of this application");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  // On the heap, because WebKit may read the stream after this function has returned. The GBytes
  // deletes the file when the last reader lets go of it.
  auto* file = new ServedFile(serve_asset(app->ctx_.assets, *target));
  GBytes* bytes = g_bytes_new_with_free_func(file->bytes.data(), file->bytes.size(),
                                             [](gpointer p) { delete static_cast<ServedFile*>(p); }, file);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(file->status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, file->mime.c_str());
  // Without the header the page's fetch sees no content type.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", file->mime.c_str());
  // The response takes over the headers, so they are not freed here. The stream, the bytes and the
  // response itself are still ours to release below.
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Turns one posted message into a call for the router. Returning TRUE tells WebKit that the reply
// is taken care of, though it may be sent much later. If every copy of the resolver is dropped
// unanswered, the box rejects the call.
gboolean App::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer self) {
  auto* app = static_cast<App*>(self);
  auto box = std::make_shared<ReplyBox>(reply, jsc_value_get_context(value));
  Resolver resolver = make_resolver(box);

  // Every call arrives as one text (see platform/js/bootstrap.js).
  std::optional<CallMessage> msg;
  // Any other type leaves msg empty and is rejected as malformed.
  if (jsc_value_is_string(value)) {
    // As bytes: a byte body may hold U+0000, which a C string would cut.
    GBytes* text = jsc_value_to_string_as_bytes(value);
    gsize len = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(text, &len));
    msg = parse_call_message(std::string_view(data ? data : "", len));
    g_bytes_unref(text);
  }
  if (!msg) {
    resolver.reject(json_quote("malformed call"));
    return TRUE;
  }
  // Before the name is moved into the call: the box needs it for its own rejection text.
  box->command = msg->command;
  // Every frame of the view and every document it shows can post here: answer only the
  // bridge of our own top document.
  const char* page = webkit_web_view_get_uri(app->view_);
  // The address may be null before a first load, and a string_view must not be built from null.
  // The result is passed on, and route() does the refusing.
  const bool from_app = from_app_document(msg->token, app->page_token_, page ? page : "");
  Invoke call;
  call.command = std::move(msg->command);
  call.payload = std::move(msg->payload);
  call.resolver = std::move(resolver);
  call.window_label = app->window_->label();
  app->router_->route(std::move(call), from_app);
  return TRUE;
}

// Decides where the view may go. TRUE means the decision was made here; FALSE leaves the other
// kinds, such as responses, to WebKit's default.
gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The application has one view, so requests for a new window are dropped, whatever their
    // address.
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && navigation_allowed(uri)) {
    webkit_policy_decision_use(d);
  } else {
    webkit_policy_decision_ignore(d);
  }
  return TRUE;
}

// Introduces the application to a WebDriver session by name and version, then ties the session to
// the window.
void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* s, gpointer self) {
  auto* app = static_cast<App*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx_.package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(app->ctx_.package_version.major),
                                      static_cast<guint64>(app->ctx_.package_version.minor),
                                      static_cast<guint64>(app->ctx_.package_version.patch));
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  g_signal_connect(s, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     // The session gets the existing view instead of a new one. WebKit accepts
                     // just a view built as controlled by automation, as setup() does when
                     // automation is on.
                     return static_cast<App*>(p)->view_;
                   }),
                   app);
  g_signal_connect(s, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) {
                     static_cast<App*>(p)->quit();
                   }),
                   app);
}

// Runs once in setup() and again whenever compositing is switched on or off, so the window can
// change between opaque white and fully clear while it is open.
void App::apply_background() {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_->gtk()));
  // Without a compositor the clear parts would show black: paint opaque then.
  bool clear = wcfg_->transparent && gdk_screen_is_composited(screen);
  GdkRGBA c{1, 1, 1, clear ? 0.0 : 1.0};
  if (clear) c = GdkRGBA{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &c);
}

// Builds everything in dependency order: display, router, web context, page scripts, view, window,
// services, and the page load last. A returned failure means that the main loop must not be
// started.
std::optional<RunFailure> App::setup() {
  if (ctx_.config.windows.empty()) return RunFailure{RunFailure::Kind::Setup, "no window is configured"};
  // The first configured window is the one that gets opened.
  wcfg_ = &ctx_.config.windows.front();
  // GDK takes the window's class from the program name, so it has to be set before GTK starts.
  if (!g_get_prgname()) g_set_prgname(ctx_.config.product_name.c_str());
  if (!ctx_.automation) {
    // WebKit opens an unauthenticated remote inspector on these; into an elevated process
    // that would let any local user run script in the page, and so the commands.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  if (!gtk_init_check(nullptr, nullptr)) return RunFailure{RunFailure::Kind::Setup, "cannot open the display"};

  commands_ = std::make_unique<CommandThread>();
  std::map<std::string, Plugin*, std::less<>> by_name;
  // emplace() keeps the first entry of a name. The platform's own services come first in the list,
  // so an application service of the same name cannot take their calls.
  for (auto& p : plugins_) by_name.emplace(p->name(), p.get());
  router_ = std::make_unique<Router>(ctx_.capability, std::move(by_name), handler_, *commands_);

  web_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_, "zarn", &App::on_scheme, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_);
  // As a secure scheme the page counts as a secure context, which some web features demand; the
  // CORS registration below lets cross-origin requests to the scheme go through the usual CORS
  // checks.
  webkit_security_manager_register_uri_scheme_as_secure(sec, "zarn");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "zarn");
  if (ctx_.automation) {
    webkit_web_context_set_automation_allowed(web_, TRUE);
    g_signal_connect(web_, "automation-started", G_CALLBACK(&App::on_automation_started), this);
  }

  auto token = new_page_token();
  if (!token) return RunFailure{RunFailure::Kind::Setup, "no random bytes for the page's bridge"};
  page_token_ = std::move(*token);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Into the top document of our origin only: frames and other documents get none of it.
  static const gchar* const kOwnPages[] = {"zarn://localhost/*", nullptr};
  // Scripts run in the order added, at the start of each matching document and so ahead of the
  // page's own. The lambda uses the content manager's plain pointer and is valid while setup()
  // holds a reference.
  auto add_script = [ucm](const std::string& src) {
    WebKitUserScript* s = webkit_user_script_new(src.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  };
  // The bootstrap source is a function expression; the added text calls it with the token as a
  // quoted argument. It goes in first, so that later scripts find the bridge in place.
  add_script(std::string(bootstrap_script) + "(" + json_quote(page_token_) + ");");
  for (const auto& s : ctx_.global_scripts) add_script(s);
  // Connected before the name is registered, so that no message can arrive without a listener.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&App::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);

  g_object_ref(ucm);  // kept until the scripts of the services are in
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, !wcfg_->javascript_disabled);
  // The context, the content manager and the automation flag can be given at construction only,
  // hence g_object_new() with properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation",
                                       static_cast<gboolean>(ctx_.automation), nullptr));
  g_object_unref(settings);
  // Gives up the reference from creation. The view has its own, and the extra one taken above
  // lasts until the service scripts are added.
  g_object_unref(ucm);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&App::on_decide_policy), this);
  // Emitted when a script closes the page with window.close().
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) { static_cast<App*>(p)->quit(); }),
                   this);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = std::make_unique<GtkWindowOps>(*this, wcfg_->label, GTK_WINDOW(win), view_);
  gtk_window_set_title(GTK_WINDOW(win), wcfg_->title.c_str());
  int w = static_cast<int>(wcfg_->width), h = static_cast<int>(wcfg_->height);
  gtk_window_set_default_size(GTK_WINDOW(win), w, h);
  // GTK shrinks a window that cannot be resized to what its content asks for and ignores the
  // default size, so the view has to ask for the configured size.
  if (!wcfg_->resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_set_resizable(GTK_WINDOW(win), wcfg_->resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), wcfg_->decorations);
  gtk_window_set_deletable(GTK_WINDOW(win), wcfg_->closable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), wcfg_->skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(win), wcfg_->always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(win), wcfg_->always_on_bottom);
  gtk_window_set_accept_focus(GTK_WINDOW(win), wcfg_->focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), wcfg_->focus);
  // A position counts when both coordinates are given, and then wins over centring.
  if (wcfg_->x && wcfg_->y) gtk_window_move(GTK_WINDOW(win), static_cast<int>(*wcfg_->x), static_cast<int>(*wcfg_->y));
  else if (wcfg_->center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  if (wcfg_->visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(win));
  if (wcfg_->maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (wcfg_->fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));

  const Image& icon = ctx_.default_window_icon;
  // The pixel data must match the dimensions exactly, 4096 bytes for 32 by 32, or the pixbuf would
  // read past its end. The product is computed in size_t, as 32 bits could wrap. An icon that does
  // not match is left out.
  if (icon.width && icon.rgba.size() == size_t{icon.width} * icon.height * 4) {
    // The pixbuf borrows the pixels without a copy or a free function, so the context must keep
    // the icon unchanged for as long as GTK may use it.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(icon.width), static_cast<int>(icon.height),
                                             static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), pb);
    g_object_unref(pb);
  }

  GdkScreen* screen = gtk_widget_get_screen(win);
  if (wcfg_->transparent) {
    // A visual with an alpha channel has to be chosen before the window is realized; a screen
    // without one keeps the default.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, v);
    // Stops GTK from painting the theme's background behind the view.
    gtk_widget_set_app_paintable(win, TRUE);
  }
  apply_background();
  g_signal_connect(screen, "composited-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer p) { static_cast<App*>(p)->apply_background(); }), this);

  // The drag needs the press's button, position and time, which the page cannot send.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                     static_cast<GtkWindowOps*>(p)->record_press(e);
                     // FALSE passes the press on to WebKit, so the page still sees its clicks.
                     return FALSE;
                   }),
                   window_.get());
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) { static_cast<App*>(p)->quit(); }), this);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
  // Services are set up with the window in place; their page scripts follow the bootstrap.
  for (auto& p : plugins_) p->setup(*this);
  // A second loop, so that scripts are collected once every service has been set up.
  for (auto& p : plugins_)
    for (const auto& s : p->init_scripts()) add_script(s);
  g_object_unref(ucm);

  // Loaded after all scripts are registered, since a document that is already loading could miss
  // those added later.
  std::string start = std::string(kAppOrigin) + "/" + wcfg_->url;
  webkit_web_view_load_uri(view_, start.c_str());
  // Otherwise the page still loads and runs, in a window that stays hidden until something shows
  // it.
  if (wcfg_->visible && wcfg_->create) gtk_widget_show_all(win);
  return std::nullopt;
}

// Services finish first, while the command thread can still be working. The streams are flushed by
// hand because _exit() does not do it. An idle command thread is joined; a busy one is not waited
// for and ends with the process.
void App::exit_process() {
  for (auto& p : plugins_) p->on_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors: a command or a service's thread may still be running.
  if (commands_) commands_->stop_if_idle();
  _exit(0);
}

}  // namespace

// A failed setup destroys the application and returns the reason. After a successful one control
// does not come back, because exit_process() ends the process.
RunFailure run(Builder&& builder, Context&& context) {
  auto owned = std::make_unique<App>(std::move(builder), std::move(context));
  if (auto failure = owned->setup()) return *failure;
  // Released from the smart pointer so that no destructor runs while callbacks or threads may
  // still use the object.
  App* app = owned.release();  // lives until the process ends
  app->run_loop();
  app->exit_process();
}

}  // namespace plat
