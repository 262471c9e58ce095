#include "commands.h"

#include <simdjson.h>

#include "services/download.h"
#include "services/file_checks.h"
#include "services/json_found.h"
#include "services/json_write.h"
#include "services/q2servers.h"
#include "services/query_server.h"
#include "services/server_list.h"

namespace zarn {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using Failure = std::optional<std::string>;  // an argument's failure text, if any

// Releases of simdjson from 3.1 on name that refusal BIGINT_ERROR (the Windows build
// compiles a newer one than Debian's).
template <class Code>
constexpr bool is_big_integer_error(Code e) {
  if constexpr (requires { Code::BIGINT_ERROR; })
    return e == Code::BIGINT_ERROR;
  else
    return false;
}

// simdjson refuses integers past 64 bits, which JSON.stringify writes for numbers from
// 2^64 up to 1e21. Gives the text with each such integer written as a floating-point
// number (as it is in the page), or nothing when there is none.
std::optional<std::string> widen_big_integers(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  // End of the part of text already in out. It stays 0 only if nothing was widened, since a
  // widened number ends past index 0.
  size_t copied = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Digits inside strings must stay as they are. A backslash takes the next character with it,
    // so an escaped quote does not end the string.
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && !digit(c)) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (c == '-') ++i;
    while (i < text.size() && digit(text[i])) ++i;
    // Already a floating-point number. It is skipped as a whole, because the digits after the
    // point or the exponent sign would otherwise be taken for an integer of their own.
    if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) {
      while (i < text.size() && (digit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                                 text[i] == '+' || text[i] == '-'))
        ++i;
      continue;
    }
    const bool negative = c == '-';
    const std::string_view digits = text.substr(start + negative, i - start - negative);
    // The largest magnitudes that fit int64_t and uint64_t. JSON numbers have no leading zeros, so
    // more digits means larger, and texts of equal length compare like their values:
    // 18446744073709551615 stays, while 18446744073709551616 becomes 18446744073709551616.0.
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
      out.append(text.substr(copied, i - copied)).append(".0");
      copied = i;
    }
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Parses argument text as the page writes it, big integers included; `widened` keeps the
// rewritten text alive while `root` refers into it.
simdjson::error_code parse_arguments(simdjson::dom::parser& parser, const std::string& text, std::string& widened,
                                     element& root) {
  // Copies (into the parser's kept buffer) only when the text lacks padding room.
  simdjson::error_code error = parser.parse(text).get(root);
  if (error == simdjson::NUMBER_ERROR || is_big_integer_error(error)) {
    if (auto w = widen_big_integers(text)) {
      widened = std::move(*w);
      error = parser.parse(widened).get(root);
    }
  }
  return error;
}

// The calling thread's parser, kept between calls: a fresh one spends more on faulting in
// its buffers (several times the text) than on parsing.
struct ThreadParser {
  simdjson::dom::parser parser;
  bool busy = false;  // a call made from inside a service gets a parser of its own
};
// A parser's elements point into its own buffers, and the next parse overwrites them. busy
// therefore stays set for as long as an Args uses this parser, not just during the parse.
thread_local ThreadParser t_parser;

// Buffers grown for a text past this are not kept (they take some 15 times the text).
constexpr size_t kKeptCapacity = size_t{4} << 20;

// The argument object of one call, parsed when the first key is looked up.
class Args {
 public:
  // Keeps a view and a reference, so both the command name and the payload must outlive this
  // object.
  Args(std::string_view command, const plat::Payload& payload) : command_(command), payload_(payload) {}
  ~Args() {
    // Only the Args that claimed the thread's parser may release it. One that used own_, or never
    // looked up a key, leaves busy alone.
    if (parser_ != &t_parser.parser) return;
    if (parser_->capacity() > kKeptCapacity) t_parser.parser = simdjson::dom::parser{};
    t_parser.busy = false;
  }
  // A copy would release the thread's parser a second time, and its parser_ could point into the
  // other object's own_.
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // The text is copied out, so it stays usable without the parser.
  Failure text(std::string_view key, std::string& out) {
    std::optional<element> v;
    if (auto f = lookup(key, v)) return f;
    if (!v) return missing(key);
    if (v->type() != element_type::STRING) return json::invalid_type(json::found_of(*v), json::expected_string);
    out.assign(v->get_string().value_unsafe());
    return std::nullopt;
  }

  // A missing key and null both leave out empty without a failure. 27910 is accepted and 70000 is
  // an invalid integer, while 27910.0 is parsed as a double and so fails as a wrong type.
  Failure port(std::string_view key, std::optional<uint16_t>& out) {
    std::optional<element> v;
    if (auto f = lookup(key, v)) return f;
    out.reset();
    if (!v || v->type() == element_type::NULL_VALUE) return std::nullopt;
    switch (v->type()) {
      case element_type::INT64: {
        const int64_t n = v->get_int64().value_unsafe();
        if (n < 0 || n > 65535) return json::invalid_integer(n, json::u16_name);
        out = static_cast<uint16_t>(n);
        return std::nullopt;
      }
      // simdjson uses this type only for integers above the int64_t range, so the value is too
      // large for a port in any case.
      case element_type::UINT64: return json::invalid_integer(v->get_uint64().value_unsafe(), json::u16_name);
      default: return json::invalid_type(json::found_of(*v), json::u16_name);
    }
  }

  // out refers to the parsed document and must not be used after this Args is gone.
  Failure list(std::string_view key, simdjson::dom::array& out) {
    std::optional<element> v;
    if (auto f = lookup(key, v)) return f;
    if (!v) return missing(key);
    if (v->type() != element_type::ARRAY) return json::invalid_type(json::found_of(*v), json::expected_sequence);
    out = v->get_array().value_unsafe();
    return std::nullopt;
  }

  template <class Record, class Read>
  Failure records(std::string_view key, std::vector<Record>& out, Read read) {
    simdjson::dom::array list;
    if (auto f = this->list(key, list)) return f;
    // Only a hint for the allocation. The first item that fails ends the loop, and out then still
    // holds the records read before it.
    out.reserve(list.size());
    for (element item : list) {
      Result<Record> r = read(item);
      if (!r.ok()) return r.error();
      out.push_back(std::move(r.value()));
    }
    return std::nullopt;
  }

 private:
  Failure missing(std::string_view key) const {
    std::string s = "command ";
    s.append(command_).append(" missing required key ").append(key);
    return s;
  }

  Failure lookup(std::string_view key, std::optional<element>& out) {
    out.reset();
    if (payload_.is_bytes) {
      std::string s = "command ";
      s.append(command_).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
      return s;
    }
    if (!parsed_) {
      parsed_ = true;
      if (!t_parser.busy) {
        t_parser.busy = true;
        parser_ = &t_parser.parser;
      } else {
        parser_ = &own_.emplace();
      }
      error_ = parse_arguments(*parser_, payload_.json, widened_, root_);
    }
    if (error_) return std::string("the arguments are not valid JSON text: ") + simdjson::error_message(error_);
    if (root_.type() != element_type::OBJECT) return std::nullopt;
    // A parsed object keeps the last of repeated keys.
    const simdjson::dom::object members = root_.get_object().value_unsafe();
    for (auto field : members)
      if (field.key == key) out = field.value;
    return std::nullopt;
  }

  std::string_view command_;
  const plat::Payload& payload_;
  simdjson::dom::parser* parser_ = nullptr;
  std::optional<simdjson::dom::parser> own_;
  std::string widened_;
  bool parsed_ = false;
  simdjson::error_code error_ = simdjson::SUCCESS;
  element root_;
};

CommandOutcome reject(std::string_view text) { return {CommandOutcome::Kind::Rejected, json::quoted(text)}; }

// key is an index into entry.keys, so the message names the argument just as the lookup did.
CommandOutcome reject_args(const CommandEntry& entry, size_t key, const std::string& failure) {
  std::string s = "invalid args `";
  s.append(entry.keys[key]).append("` for command `").append(entry.name).append("`: ").append(failure);
  return reject(s);
}

CommandOutcome resolved(std::string json) { return {CommandOutcome::Kind::Resolved, std::move(json)}; }

CommandOutcome answer(bool v) { return resolved(v ? "true" : "false"); }

template <class Path>
CommandOutcome answer(const std::vector<Path>& paths) {
  // Two brackets, and for each path two quotes and a comma: "a" and "bc" reserve 2 + 4 + 5 = 11
  // for the 10 characters of ["a","bc"]. Escapes may need more, in which case the string grows.
  size_t size = 2;
  for (const auto& p : paths) size += p.size() + 3;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) out.push_back(',');
    json::append_string(out, paths[i]);
  }
  out.push_back(']');
  return resolved(std::move(out));
}

// The error text of a failed service call becomes the rejection, quoted as a JSON string.
CommandOutcome answer(const Result<std::string>& r) {
  return r.ok() ? resolved(json::quoted(r.value())) : reject(r.error());
}

CommandOutcome answer(const Result<ServerStatus>& r) {
  if (!r.ok()) return reject(r.error());
  std::string out;
  server_status_to_json(out, r.value());
  return resolved(std::move(out));
}

CommandOutcome answer(const Result<std::vector<ServerConfig>>& r) {
  if (!r.ok()) return reject(r.error());
  std::string out;
  server_config_list_to_json(out, r.value());
  return resolved(std::move(out));
}

// Each runner decodes entry.keys in order and stops at the first failing one.
using Runner = CommandOutcome (*)(const CommandEntry&, Args&, const CommandServices&);

CommandOutcome run_file_exists(const CommandEntry& entry, Args& args, const CommandServices& s) {
  std::string path;
  // A bad argument is answered here, before the service runs, so a rejected call has had no
  // effect.
  if (auto f = args.text(entry.keys[0], path)) return reject_args(entry, 0, *f);
  return answer(s.file_exists(path));
}

CommandOutcome run_query_server(const CommandEntry& entry, Args& args, const CommandServices& s) {
  std::string ip;
  std::optional<uint16_t> port;
  if (auto f = args.text(entry.keys[0], ip)) return reject_args(entry, 0, *f);
  if (auto f = args.port(entry.keys[1], port)) return reject_args(entry, 1, *f);
  return answer(s.query_server(ip, port));
}

CommandOutcome run_download_file(const CommandEntry& entry, Args& args, const CommandServices& s) {
  std::string url, path;
  if (auto f = args.text(entry.keys[0], url)) return reject_args(entry, 0, *f);
  if (auto f = args.text(entry.keys[1], path)) return reject_args(entry, 1, *f);
  return answer(s.download_file(url, path));
}

CommandOutcome run_fetch_q2servers(const CommandEntry&, Args&, const CommandServices& s) {
  return answer(s.fetch_q2servers());
}

CommandOutcome run_verify_file_hash(const CommandEntry& entry, Args& args, const CommandServices& s) {
  std::string path, hash;
  if (auto f = args.text(entry.keys[0], path)) return reject_args(entry, 0, *f);
  if (auto f = args.text(entry.keys[1], hash)) return reject_args(entry, 1, *f);
  return answer(s.verify_file_hash(path, hash));
}

CommandOutcome run_verify_file_list(const CommandEntry& entry, Args& args, const CommandServices& s) {
  std::vector<FileCheck> files;
  if (auto f = args.records(entry.keys[0], files, [](const element& e) { return file_check_from_value(e); }))
    return reject_args(entry, 0, *f);
  return answer(s.verify_file_list(files));
}

CommandOutcome run_fetch_server_list(const CommandEntry& entry, Args& args, const CommandServices& s) {
  std::string url;
  if (auto f = args.text(entry.keys[0], url)) return reject_args(entry, 0, *f);
  return answer(s.fetch_server_list(url));
}

CommandOutcome run_check_files_existence(const CommandEntry& entry, Args& args, const CommandServices& s) {
  // Views into the parsed arguments, which outlive the check and the answer.
  std::vector<std::string_view> paths;
  simdjson::dom::array list;
  if (auto f = args.list(entry.keys[0], list)) return reject_args(entry, 0, *f);
  if (auto f = file_path_check_paths_from_list(list, paths)) return reject_args(entry, 0, *f);
  // The variant that takes views is optional in CommandServices. When it is not set, the paths are
  // copied into records for the other one, which answers in the same way.
  if (s.check_paths_existence) return answer(s.check_paths_existence(paths));
  std::vector<FilePathCheck> files;
  files.reserve(paths.size());
  for (std::string_view p : paths) files.push_back({std::string(p)});
  return answer(s.check_files_existence(files));
}

// In the order of command_table.
constexpr Runner kRunners[] = {
    run_file_exists,      run_query_server,      run_download_file,     run_fetch_q2servers,
    run_verify_file_hash, run_verify_file_list,  run_fetch_server_list, run_check_files_existence,
};
// Checks the number of entries only. Two runners in the wrong order still compile and would then
// run under each other's names, so change both tables together.
static_assert(std::size(kRunners) == command_table.size());

}  // namespace

const CommandServices& launcher_services() {
  // Lambdas, so that added overloads of a service do not make the names ambiguous.
  static const CommandServices services{
      [](const std::string& path) { return file_exists(path); },
      [](const std::string& ip, std::optional<uint16_t> port) { return query_server(ip, port); },
      [](const std::string& url, const std::string& path) { return download_file(url, path); },
      [] { return fetch_q2servers(); },
      [](const std::string& path, const std::string& hash) { return verify_file_hash(path, hash); },
      [](const std::vector<FileCheck>& files) { return verify_file_list(files); },
      [](const std::string& url) { return fetch_server_list(url); },
      [](const std::vector<FilePathCheck>& files) { return check_files_existence(files); },
      [](std::span<const std::string_view> paths) { return check_paths_existence(paths); },
  };
  // Built on the first call and shared by all later ones. The initializers above follow the member
  // order of CommandServices.
  return services;
}

CommandOutcome run_command(std::string_view name, const plat::Payload& payload) {
  return run_command(name, payload, launcher_services());
}

// An unlisted name returns the default outcome without parsing anything. Args lives until the
// runner has returned, so the outcome must own its JSON text and not point into the parsed
// arguments.
CommandOutcome run_command(std::string_view name, const plat::Payload& payload, const CommandServices& services) {
  for (size_t i = 0; i < command_table.size(); ++i) {
    if (command_table[i].name != name) continue;
    Args args(name, payload);
    return kRunners[i](command_table[i], args, services);
  }
  return {};
}

std::optional<std::string> json_text_error(const std::string& text) {
  simdjson::dom::parser parser;
  std::string widened;
  element root;
  if (auto error = parse_arguments(parser, text, widened, root)) return std::string(simdjson::error_message(error));
  return std::nullopt;
}

bool dispatch_command(plat::Invoke&& call) {
  // Takes the call over, so that the payload and the resolver live until the answer is given. On
  // false the resolver has not been used.
  plat::Invoke owned = std::move(call);
  CommandOutcome out = run_command(owned.command, owned.payload);
  switch (out.kind) {
    case CommandOutcome::Kind::NotFound: return false;
    case CommandOutcome::Kind::Resolved: owned.resolver.resolve(std::move(out.json)); return true;
    case CommandOutcome::Kind::Rejected: owned.resolver.reject(std::move(out.json)); return true;
  }
  return false;
}

}  // namespace zarn
