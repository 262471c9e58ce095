#pragma once
// A Host without a window for the platform services' tests, and a way to call a service and
// wait for its answer.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "platform/acl.h"
#include "platform/plugin.h"
#include "config/capability.h"

namespace testing_host {

namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Answer& a) {
  return o << (a.ok ? "resolved " : "rejected ") << a.json;
}

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

class FakeHost : public plat::Host {
 public:
  explicit FakeHost(std::string data_dir = {}) : data_dir_(std::move(data_dir)) {
    package_ = {"zarn", "0.1.1", "io.morvik.zarn", "someone", "a launcher"};
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void channel_send(uint64_t id, std::string json) override {
    std::lock_guard lock(mu_);
    messages_[id].push_back(std::move(json));
    cv_.notify_all();
  }
  plat::WindowOps* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  const plat::PackageInfo& package() const override { return package_; }
  std::string runtime_version() const override { return "2.50.6"; }
  std::string app_local_data_dir() const override { return data_dir_; }

  // Waits until the channel has a message containing `needle`; answers all its messages.
  std::vector<std::string> wait_for(uint64_t id, const std::string& needle,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] {
      for (const auto& m : messages_[id])
        if (m.find(needle) != std::string::npos) return true;
      return false;
    });
    return messages_[id];
  }

  std::map<std::string, plat::WindowOps*> windows;

 private:
  std::string data_dir_;
  plat::PackageInfo package_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, std::vector<std::string>> messages_;
};

// The scopes the real capability gives a call of `full_name` from window "main".
inline plat::CallScopes scopes_for(const std::string& full_name) {
  static const plat::Acl acl(zarn::default_capability());
  auto s = acl.check(full_name, "main", true);
  return s ? *s : plat::CallScopes{};
}

// Starts a service command from window "main" with the given scopes (by default the
// capability's); its answer may come later. Nothing when the service does not offer the command.
inline std::optional<std::future<Answer>> start_call(plat::Plugin& p, const std::string& command, const std::string& json,
                                                     std::optional<plat::CallScopes> scopes = std::nullopt) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  plat::PluginCall c;
  c.command = command;
  c.payload = plat::Payload::from_json(json);
  c.resolver = plat::Resolver([promise](bool ok, std::string j) { promise->set_value({ok, std::move(j)}); });
  c.scopes = scopes ? *scopes : scopes_for("plugin:" + p.name() + "|" + command);
  c.window_label = "main";
  if (!p.handle(std::move(c))) return std::nullopt;
  return future;
}

// Calls a service command with the capability's scopes and waits for the answer. Nothing
// when the service does not offer the command.
inline std::optional<Answer> call(plat::Plugin& p, const std::string& command, const std::string& json,
                                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto future = start_call(p, command, json);
  if (!future) return std::nullopt;
  if (future->wait_for(limit) != std::future_status::ready) return Answer{false, "<no answer>"};
  return future->get();
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zarn-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until the file exists and is not empty, or the time is up.
inline std::string wait_file(const fs::path& p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer finish
      return read_file(p);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

}  // namespace testing_host
