#pragma once
// A reference decoding of the commands' arguments for the fuzz targets: simdjson parses the
// argument text and the decoding rules are applied to its tree, independently of the
// dispatch. The decoded values are flattened to a list of optional texts (a port as its
// decimal text), in decoding order.
#include <simdjson.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/list_model.h"

namespace zarn::fuzz {

using Values = std::vector<std::optional<std::string>>;

struct Decoded {
  enum class Kind { Run, Rejected, Unknown } kind = Kind::Unknown;
  Values values;       // Run: what the command gets
  std::string reject;  // Rejected: the whole rejection text
};

// The last member of that key, as a parsed object keeps it.
inline std::optional<element> member(const element& root, std::string_view key) {
  std::optional<element> out;
  if (root.type() != element_type::OBJECT) return out;
  for (auto m : object_of(root))
    if (m.key == key) out = m.value;
  return out;
}

inline std::string too_long(size_t n) {
  return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

// One FileCheck (with_hash) or FilePathCheck entry; appends path (and hash) to out.
inline std::optional<std::string> entry(const element& e, bool with_hash, Values& out) {
  const std::string record = with_hash ? "struct FileCheck" : "struct FilePathCheck";
  std::optional<std::string> path, hash, err;
  if (e.type() == element_type::OBJECT) {
    std::optional<element> p = member(e, "path"), h;
    if (with_hash && (h = member(e, "hash")) && (err = text(*h, true, hash))) return err;
    if (!p) return "missing field `path`";
    if ((err = text(*p, false, path))) return err;
  } else if (e.type() == element_type::ARRAY) {
    const auto a = array_of(e);
    const size_t n = a.size();
    const std::string short_text = "invalid length " + std::to_string(n) + ", expected " + record +
                                   (with_hash ? " with 2 elements" : " with 1 element");
    if (n == 0) return short_text;
    if ((err = text(a.at(0).value_unsafe(), false, path))) return err;
    if (with_hash) {
      if (n == 1) return short_text;
      if ((err = text(a.at(1).value_unsafe(), true, hash))) return err;
    }
    if (n > (with_hash ? 2u : 1u)) return too_long(n);
  } else {
    return wrong_type(e, record);
  }
  out.push_back(path);
  if (with_hash) out.push_back(hash);
  return std::nullopt;
}

// The decoding of one command's arguments; payload_bytes for a call with a bytes payload.
inline Decoded decode(std::string_view command, std::span<const std::string_view> keys, std::string_view text_in,
                      bool payload_bytes) {
  Decoded d;
  const auto reject = [&](std::string_view key, const std::string& why) {
    d.kind = Decoded::Kind::Rejected;
    d.reject = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
    return d;
  };
  if (keys.empty()) {
    d.kind = Decoded::Kind::Run;
    return d;
  }
  if (payload_bytes)
    return reject(keys[0], "command " + std::string(command) + " expected a value for key " + std::string(keys[0]) +
                               " but the IPC call used a bytes payload");
  simdjson::dom::parser parser;
  element root;
  const auto err = parser.parse(text_in.data(), text_in.size()).get(root);
  if (err == simdjson::NUMBER_ERROR) return d;  // integers past 64 bits: widened by the dispatch
  if (err) return reject(keys[0], std::string("the arguments are not valid JSON text: ") + simdjson::error_message(err));
  for (std::string_view key : keys) {
    const auto v = member(root, key);
    const std::string missing = "command " + std::string(command) + " missing required key " + std::string(key);
    if (key == "port") {
      std::optional<uint64_t> port;
      if (v)
        if (auto e = integer(*v, 65535, "u16", true, port)) return reject(key, *e);
      d.values.push_back(port ? std::optional<std::string>(std::to_string(*port)) : std::nullopt);
    } else if (key == "files") {
      if (!v) return reject(key, missing);
      if (v->type() != element_type::ARRAY) return reject(key, wrong_type(*v, "a sequence"));
      for (element e : array_of(*v))
        if (auto why = entry(e, command == "verify_file_list", d.values)) return reject(key, *why);
    } else {
      if (!v) return reject(key, missing);
      std::optional<std::string> s;
      if (auto e = text(*v, false, s)) return reject(key, *e);
      d.values.push_back(s);
    }
  }
  d.kind = Decoded::Kind::Run;
  return d;
}

}  // namespace zarn::fuzz
