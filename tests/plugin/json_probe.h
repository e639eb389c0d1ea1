// What a JSON library makes of a text, as one string that two builds can
// compare: the stock nlohmann-json (json_stock.cpp) and the plugin's patched
// copy (the tests) instantiate the same template with their own json type.
//
// A document's fingerprint names every value's kind and its exact content
// (doubles by their bits, strings by their bytes), in document order, then
// the document's dump().
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

namespace jsonprobe {

template <class Json>
void AppendFingerprint(const Json& j, std::string& out) {
  char number[32];
  switch (j.type()) {
    case Json::value_t::null: out += 'n'; break;
    case Json::value_t::boolean: out += j.template get<bool>() ? 't' : 'f'; break;
    case Json::value_t::number_unsigned:
      std::snprintf(number, sizeof number, "u%" PRIu64, j.template get<uint64_t>());
      out += number;
      break;
    case Json::value_t::number_integer:
      std::snprintf(number, sizeof number, "i%" PRId64, j.template get<int64_t>());
      out += number;
      break;
    case Json::value_t::number_float: {
      const double d = j.template get<double>();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      std::snprintf(number, sizeof number, "d%016" PRIx64, bits);
      out += number;
      break;
    }
    case Json::value_t::string: {
      const auto& s = j.template get_ref<const typename Json::string_t&>();
      out += 's' + std::to_string(s.size()) + ':';
      out += s;
      break;
    }
    case Json::value_t::array:
      out += '[';
      for (const auto& e : j) {
        AppendFingerprint(e, out);
        out += ',';
      }
      out += ']';
      break;
    case Json::value_t::object:
      out += '{';
      for (const auto& [key, value] : j.items()) {
        out += 'k' + std::to_string(key.size()) + ':';
        out += key;
        AppendFingerprint(value, out);
        out += ',';
      }
      out += '}';
      break;
    default: out += "<discarded>"; break;
  }
}

template <class Json>
std::string Fingerprint(const Json& j) {
  if (j.is_discarded()) return "discarded";
  std::string out;
  AppendFingerprint(j, out);
  out += '\n';
  out += j.dump();
  return out;
}

// The ways the plugin reads JSON, each as its result or the library's
// exception text ("error: " and what()).
template <class Json>
struct Probe {
  // In memory without a callback (the plugin's link messages).
  static std::string InMemory(std::string_view text) {
    return Fingerprint(Json::parse(text.data(), text.data() + text.size(), nullptr, false));
  }
  // From a stream with exceptions (the plugin's file readers).
  static std::string FromStream(std::string_view text) {
    std::istringstream in{std::string(text)};
    try {
      return Fingerprint(Json::parse(in));
    } catch (const typename Json::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
  // In memory through the library's own parser, with its lexer's in-memory
  // paths: a callback that keeps every value, exceptions on.
  static std::string InMemoryWithCallback(std::string_view text) {
    try {
      return Fingerprint(Json::parse(
          text.data(), text.data() + text.size(),
          [](int, typename Json::parse_event_t, Json&) { return true; }, true));
    } catch (const typename Json::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
  // In memory with comments allowed (the library's parser as well).
  static std::string InMemoryWithComments(std::string_view text) {
    try {
      return Fingerprint(Json::parse(text.data(), text.data() + text.size(), nullptr, true, true));
    } catch (const typename Json::exception& e) {
      return std::string("error: ") + e.what();
    }
  }
};

}  // namespace jsonprobe
