/*
 * Tests the window and app services against fakes, with no display. A window command goes from
 * run() into the service, which looks up the window in FakeHost and calls FakeWindow; the answer
 * returns through the resolver. Operations and answers go into one shared log, so a test can check
 * which came first. The app service is asked through call() and answers from the values FakeHost
 * holds.
 */
#include <gtest/gtest.h>

#include "platform/services/services.h"
#include "service_host.h"

namespace {

using namespace testing_host;

// Records what the service asked of the window, in order, next to the answers given.
class FakeWindow : public plat::WindowOps {
 public:
  // Holds a reference, so the log must outlive the window. Operations are logged and queries are
  // not.
  explicit FakeWindow(std::vector<std::string>& log) : log_(log) {}
  std::string label() const override { return "main"; }
  void minimize() override { log_.push_back("minimize"); }
  void close() override { log_.push_back("close"); }
  // The attempt is logged whether or not it succeeds; false stands for a drag that could not
  // start.
  bool start_dragging() override { log_.push_back("start_dragging"); return button_held; }
  void toggle_maximize() override { log_.push_back("toggle_maximize"); }
  void center() override { log_.push_back("center"); }
  // The quotes make the title query prove its JSON escaping.
  std::string title() const override { return "Zarn \"Launcher\""; }
  bool is_resizable() const override { return false; }
  bool is_decorated() const override { return false; }
  bool is_maximized() const override { return false; }
  bool is_minimized() const override { return true; }
  bool is_visible() const override { return true; }
  bool is_focused() const override { return false; }
  bool is_fullscreen() const override { return false; }
  double scale_factor() const override { return 1.5; }
  // Inner and outer values all differ, so a mix-up between them shows, and the negative y values
  // test the sign.
  void inner_size(int& w, int& h) const override { w = 1500; h = 975; }
  void outer_size(int& w, int& h) const override { w = 1502; h = 977; }
  void inner_position(int& x, int& y) const override { x = 10; y = -20; }
  void outer_position(int& x, int& y) const override { x = 9; y = -21; }
  bool button_held = true;

 private:
  std::vector<std::string>& log_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // The map holds a bare pointer to the member win_, which lives as long as the host.
    host_.windows["main"] = &win_;
    service_->setup(host_);
  }
  // Answers are logged when given, so that their order against the window's operations shows.
  std::optional<Answer> run(const std::string& command, const std::string& json = "{}") {
    std::optional<Answer> answer;
    // The scopes stay at their defaults, so these tests do not involve the capability.
    plat::PluginCall c;
    c.command = command;
    c.payload = plat::Payload::from_json(json);
    c.window_label = "main";
    // Capturing locals by reference works only because the answer comes before run returns; call()
    // shares a promise for answers that may come later.
    c.resolver = plat::Resolver([&](bool ok, std::string j) {
      log_.push_back(ok ? "answered" : "rejected");
      answer = Answer{ok, std::move(j)};
    });
    // nullopt here means the command is not offered.
    if (!service_->handle(std::move(c))) return std::nullopt;
    return answer;  // the window service answers on the calling thread
  }
  std::vector<std::string> log_;
  // log_ must stay declared above this member, which binds to it when constructed.
  FakeWindow win_{log_};
  FakeHost host_;
  std::unique_ptr<plat::Plugin> service_ = plat::services::make_window();
};

TEST_F(Window, ControlsReachTheWindow) {
  const struct {
    const char* command;
    const char* op;
  } cases[] = {{"minimize", "minimize"}, {"center", "center"}, {"internal_toggle_maximize", "toggle_maximize"},
               {"start_dragging", "start_dragging"}};
  for (const auto& c : cases) {
    // Cleared so that each case sees only its own operation and answer.
    log_.clear();
    EXPECT_EQ(run(c.command), (Answer{true, "null"})) << c.command;
    EXPECT_EQ(log_, (std::vector<std::string>{c.op, "answered"})) << c.command;
  }
}

TEST_F(Window, CloseIsAnsweredBeforeTheWindowCloses) {
  EXPECT_EQ(run("close", R"({"label":"main"})"), (Answer{true, "null"}));
  // The other controls log the operation first; here the answer must come first.
  EXPECT_EQ(log_, (std::vector<std::string>{"answered", "close"}));
}

TEST_F(Window, DragWithoutAHeldButtonIsRejected) {
  win_.button_held = false;
  auto a = run("start_dragging");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
}

TEST_F(Window, Queries) {
  const struct {
    const char* command;
    const char* json;
  } cases[] = {
      {"title", R"("Zarn \"Launcher\"")"},
      {"is_resizable", "false"},
      {"is_decorated", "false"},
      {"is_maximized", "false"},
      {"is_minimized", "true"},
      {"is_visible", "true"},
      {"is_focused", "false"},
      {"is_fullscreen", "false"},
      {"scale_factor", "1.5"},
      {"inner_size", R"({"width":1500,"height":975})"},
      {"outer_size", R"({"width":1502,"height":977})"},
      {"inner_position", R"({"x":10,"y":-20})"},
      {"outer_position", R"({"x":9,"y":-21})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command), (Answer{true, c.json})) << c.command;
}

TEST_F(Window, CommandsNotOfferedAndUnknownWindows) {
  // Granted but not offered, or not granted at all: left to the bridge, nothing is done.
  for (const char* c : {"theme", "current_monitor", "available_monitors", "is_closable", "maximize", "set_size", "hide"})
    EXPECT_EQ(run(c), std::nullopt) << c;
  EXPECT_TRUE(log_.empty());
  // With "{}" the calling window is meant; a label that is given has to be a string and name a
  // known window, with no falling back to "main".
  EXPECT_EQ(run("minimize", R"({"label":"other"})"), (Answer{false, quoted("window not found: other")}));
  EXPECT_EQ(run("minimize", R"({"label":5})"),
            (Answer{false, quoted("invalid args `label` for command `plugin:window|minimize`: expected a string")}));
  // Two rejections and no "minimize": the existing window was not touched in place of the one
  // asked for.
  EXPECT_EQ(log_, (std::vector<std::string>{"rejected", "rejected"}));
}

TEST_F(Window, InjectsTheDragRegionScript) {
  auto scripts = service_->init_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("data-zarn-drag-region"), std::string::npos);
}

TEST(App, Answers) {
  FakeHost host;
  auto app = plat::services::make_app();
  app->setup(host);
  // The first four values come from FakeHost. A bundle_type of null is a resolved answer, unlike
  // the nullopt for register_listener, which is not offered.
  const struct {
    const char* command;
    const char* json;
  } cases[] = {{"name", R"("zarn")"}, {"version", R"("0.1.1")"}, {"identifier", R"("io.morvik.zarn")"},
               {"runtime_version", R"("2.50.6")"}, {"bundle_type", "null"}};
  for (const auto& c : cases) EXPECT_EQ(call(*app, c.command, "{}"), (Answer{true, c.json})) << c.command;
  EXPECT_EQ(call(*app, "register_listener", "{}"), std::nullopt);
}

}  // namespace
