#pragma once
// The call that the bridge hands to a command handler. Knows nothing of GTK, so that
// tools without a window (zarn-invoke, benchmarks) can build calls of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// A call's argument: JSON text of an object (as the page sent it), or raw bytes.
struct Payload {
  bool is_bytes = false;
  std::string json = "{}";
  std::vector<uint8_t> bytes;

  static Payload from_json(std::string text) {
    Payload p;
    p.json = std::move(text);
    return p;
  }
  static Payload from_bytes(std::vector<uint8_t> data) {
    Payload p;
    p.is_bytes = true;
    p.json.clear();
    p.bytes = std::move(data);
    return p;
  }
};

// Answers one call exactly once. Thread-safe: may be called from any thread; the platform
// delivers the answer on the window's thread. Both texts are JSON: resolve() takes the
// compact JSON of the value, reject() the JSON string of the rejection text.
class Resolver {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  // Resolves with raw bytes (an ArrayBuffer in the page).
  using BytesSink = std::function<void(std::vector<uint8_t> bytes)>;
  Resolver() = default;
  explicit Resolver(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}
  Resolver(Sink sink, BytesSink bytes)
      : sink_(std::make_shared<Sink>(std::move(sink))), bytes_(std::make_shared<BytesSink>(std::move(bytes))) {}
  void resolve(std::string json) const { answer(true, std::move(json)); }
  void reject(std::string json) const { answer(false, std::move(json)); }
  // Without a bytes sink the bytes resolve as a JSON array of numbers.
  void resolve_bytes(std::vector<uint8_t> data) const {
    if (bytes_ && *bytes_) {
      (*bytes_)(std::move(data));
      return;
    }
    std::string json = "[";
    for (size_t i = 0; i < data.size(); ++i) {
      if (i) json.push_back(',');
      json += std::to_string(data[i]);
    }
    json.push_back(']');
    resolve(std::move(json));
  }
  bool valid() const { return sink_ != nullptr; }

 private:
  void answer(bool ok, std::string json) const {
    if (sink_ && *sink_) (*sink_)(ok, std::move(json));
  }
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<BytesSink> bytes_;
};

struct Invoke {
  std::string command;       // the full name as the page sent it
  Payload payload;
  Resolver resolver;
  std::string window_label;  // the calling window ("main")
};

// The application's command handler. Returns false, without answering, for a name it does
// not know; the platform then rejects with "Command <name> not found".
using CommandHandler = std::function<bool(Invoke&&)>;

}  // namespace plat
