// The one-pass reader: a JSON document straight from bytes in memory, with
// no token stream and no copy of the input, built by JsonDocumentBuilder
// into the JSON library's own value (the same value the library's parser
// builds from the same text).
//
//   TryParseJsonFast   what the library's parse entry for text in memory
//                      calls first (when no parser callback is given)
//   ReadJsonOnePass    the reader; any text it does not take, valid or not,
//                      makes it give up, never report an error
//   JsonDocumentBuilder  the reader's events into a document
//
// Nesting depth is limited by memory alone: nothing here recurses.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/numbers.h"
#include "json/scan.h"

namespace vexo::json_fast {

// ---------------------------------------------------------------------------
// Reader state.

// One bit per open container, 1 for an object and 0 for an array, 64 to a
// word; filled words wait on a list.
class NestingBits {
 public:
  void Push(bool object) {
    if (count_ == 64) {
      full_.push_back(word_);
      word_ = 0;
      count_ = 0;
    }
    word_ = (word_ << 1) | uint64_t(object);
    ++count_;
  }
  // Closes the innermost container; false when none is left open.
  bool Pop() {
    word_ >>= 1;
    if (--count_ == 0 && !full_.empty()) {
      word_ = full_.back();
      full_.pop_back();
      count_ = 64;
    }
    return count_ != 0;
  }
  bool InObject() const { return word_ & 1; }

 private:
  uint64_t word_ = 0;
  int count_ = 0;
  std::vector<uint64_t> full_;
};

struct JsonReader {
  JsonReader(const char* begin, const char* end) : begin(begin), end(end), pos(begin) {}

  const char* const begin;
  const char* const end;
  const char* pos;
  std::string buffer;  // a string or key with escapes, decoded
  NestingBits nesting;
};

// Reads a string whose text has escapes (or is invalid), from `start`, the
// byte after its opening quote: *text views the decoded text in the reader's
// buffer. The byte after the closing quote, or nullptr when the string is
// invalid (an unknown escape, a \u without four hex digits or with a lone
// surrogate, a byte below 0x20, ill-formed UTF-8, no closing quote).
const char* ReadJsonStringSlow(JsonReader& reader, const char* start, std::string_view* text);

// A string from `start`, the byte after its opening quote: without escapes
// *text views the input itself.
inline const char* ReadJsonString(JsonReader& reader, const char* start, std::string_view* text) {
  const char* const stop = FindPlainRunEnd(start, reader.end);
  if (stop < reader.end && *stop == '"') {
    *text = std::string_view(start, size_t(stop - start));
    return stop + 1;
  }
  return ReadJsonStringSlow(reader, start, text);
}

inline uint32_t LoadQuad(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr uint32_t Quad(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

// A value that is not an object or array, at `p` (p < end): a string, a
// number or a literal. The byte after it, or nullptr. The byte after a
// literal is not examined: a wrong one fails at the next structural token.
template <class Builder>
[[gnu::always_inline]] inline const char* ReadScalarValue(JsonReader& reader, const char* p,
                                                          Builder& builder) {
  const char* const end = reader.end;
  switch (*p) {
    case '"': {
      std::string_view text;
      p = ReadJsonString(reader, p + 1, &text);
      return p && builder.String(text) ? p : nullptr;
    }
    case 't':
      return end - p >= 4 && LoadQuad(p) == Quad("true") && builder.Boolean(true) ? p + 4 : nullptr;
    case 'f':
      return end - p >= 5 && LoadQuad(p) == Quad("fals") && LoadQuad(p + 1) == Quad("alse") &&
                     builder.Boolean(false)
                 ? p + 5
                 : nullptr;
    case 'n':
      return end - p >= 4 && LoadQuad(p) == Quad("null") && builder.Null() ? p + 4 : nullptr;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      JsonNumber number;
      const char* const stop = ScanJsonNumber(p, end, &number);
      if (!stop) return nullptr;
      bool taken;
      switch (number.kind) {
        case NumberKind::kUnsigned: taken = builder.Unsigned(number.u); break;
        case NumberKind::kSigned: taken = builder.Signed(number.i); break;
        default: taken = std::isfinite(number.d) && builder.Double(number.d); break;
      }
      return taken ? stop : nullptr;
    }
    default: return nullptr;
  }
}

// The root value when it is not an object or array; reader.pos moves past it.
template <class Builder>
bool ReadRootScalar(JsonReader& reader, Builder& builder) {
  const char* const stop = ReadScalarValue(reader, reader.pos, builder);
  if (!stop) return false;
  reader.pos = stop;
  return true;
}

// ---------------------------------------------------------------------------
// The reader.

// True when [begin, end) is one JSON text (an optional byte-order mark, white
// space, one value, white space, and then the end or a zero byte) and the
// builder took all of it.
template <class Builder>
bool ReadJsonOnePass(const char* begin, const char* end, Builder& builder) {
  JsonReader reader(begin, end);
  const char* p = begin;
  if (p < end && uint8_t(*p) == 0xEF) {
    if (end - p < 3 || uint8_t(p[1]) != 0xBB || uint8_t(p[2]) != 0xBF) return false;
    p += 3;
  }
  p = SkipJsonWhitespace(p, end);
  if (p == end) return false;
  if (*p != '[' && *p != '{') {
    reader.pos = p;
    if (!ReadRootScalar(reader, builder)) return false;
    p = reader.pos;
  } else {
    NestingBits& nesting = reader.nesting;
    std::string_view key;
  open:  // *p is "[" or "{"
    if (*p == '{') {
      if (!builder.StartObject()) return false;
      nesting.Push(true);
      p = SkipJsonWhitespace(p + 1, end);
      if (p == end) return false;
      if (*p == '}') {
        ++p;
        if (!builder.EndObject()) return false;
        goto closed;
      }
    } else {
      if (!builder.StartArray()) return false;
      nesting.Push(false);
      p = SkipJsonWhitespace(p + 1, end);
      if (p == end) return false;
      if (*p == ']') {
        ++p;
        if (!builder.EndArray()) return false;
        goto closed;
      }
      goto value;
    }
  member:  // p < end, at what must be a key
    if (*p != '"') return false;
    p = ReadJsonString(reader, p + 1, &key);
    if (!p || !builder.Key(key)) return false;
    if (end - p >= 2 && p[0] == ':' && p[1] == ' ') {
      p += 2;
    } else {
      p = SkipJsonWhitespace(p, end);
      if (p == end || *p != ':') return false;
      ++p;
    }
    p = SkipJsonWhitespace(p, end);
    if (p == end) return false;
  value:  // p < end, at the first byte of a value
    if (*p == '[' || *p == '{') goto open;
    p = ReadScalarValue(reader, p, builder);
    if (!p) return false;
  next:  // after a value
    p = SkipJsonWhitespace(p, end);
    if (p == end) return false;
    if (*p == ',') {
      p = SkipJsonWhitespace(p + 1, end);
      if (p == end) return false;
      if (nesting.InObject()) goto member;
      goto value;  // "]" there is no value and fails
    }
    if (nesting.InObject() ? *p != '}' : *p != ']') return false;
    ++p;
    if (!(nesting.InObject() ? builder.EndObject() : builder.EndArray())) return false;
  closed:
    if (nesting.Pop()) goto next;
  }
  p = SkipJsonWhitespace(p, end);
  return p == end || *p == 0;
}

// ---------------------------------------------------------------------------
// The document builder.

// Builds the library's document from the reader's events: objects keyed by
// member name (the later of duplicate keys wins), arrays in order. An object
// member's value is written straight into the member its key created; array
// elements wait in a buffer and move into their array in blocks (when more
// than 16 wait, before a nested container, and when the array ends). Values
// are made in place (a value of their kind, then set), never converted.
template <class BasicJson>
class JsonDocumentBuilder {
  using value_t = typename BasicJson::value_t;
  using array_t = typename BasicJson::array_t;
  using object_t = typename BasicJson::object_t;
  using string_t = typename BasicJson::string_t;

 public:
  explicit JsonDocumentBuilder(BasicJson& root) : root_(root) {}

  bool StartObject() { return Open(value_t::object); }
  bool StartArray() { return Open(value_t::array); }
  bool EndObject() {
    open_.pop_back();
    return true;
  }
  bool EndArray() {
    Flush();
    open_.pop_back();
    return true;
  }
  [[gnu::always_inline]] bool Key(std::string_view key) {
    object_t& object = *open_.back().container->template get_ptr<object_t*>();
    if constexpr (requires { object.lower_bound(key); }) {
      // A map with a transparent comparison (std::map<..., std::less<>>):
      // no key string is made unless the member is new.
      auto at = object.lower_bound(key);
      if (at == object.end() || key < std::string_view(at->first)) {
        at = object.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key),
                                 std::forward_as_tuple());
      }
      member_ = &at->second;
    } else {
      member_ = &object[string_t(key)];
    }
    return true;
  }
  bool String(std::string_view text) {
    if (open_.empty() || open_.back().array) {
      return Put(value_t::string,
                 [text](BasicJson& j) { j.template get_ref<string_t&>() = string_t(text); });
    }
    BasicJson value(string_t{text});
    member_->swap(value);
    return true;
  }
  bool Signed(int64_t v) {
    return Put(value_t::number_integer, [v](BasicJson& j) {
      j.template get_ref<typename BasicJson::number_integer_t&>() = v;
    });
  }
  bool Unsigned(uint64_t v) {
    return Put(value_t::number_unsigned, [v](BasicJson& j) {
      j.template get_ref<typename BasicJson::number_unsigned_t&>() = v;
    });
  }
  bool Double(double v) {
    return Put(value_t::number_float, [v](BasicJson& j) {
      j.template get_ref<typename BasicJson::number_float_t&>() = v;
    });
  }
  bool Boolean(bool v) {
    return Put(value_t::boolean,
               [v](BasicJson& j) { j.template get_ref<typename BasicJson::boolean_t&>() = v; });
  }
  bool Null() {
    return Put(value_t::null, [](BasicJson&) {});
  }

 private:
  struct OpenContainer {
    BasicJson* container;
    bool array;
  };

  static constexpr size_t kBlock = 16;

  void Flush() {
    if (pending_.empty()) return;
    array_t& array = *open_.back().container->template get_ptr<array_t*>();
    array.insert(array.end(), std::make_move_iterator(pending_.begin()),
                 std::make_move_iterator(pending_.end()));
    pending_.clear();
  }

  // A value of `kind` made where it goes and then set: in the element buffer
  // or the root, or swapped into the member (null, or the earlier value of a
  // duplicate key, which the temporary then frees).
  template <class Set>
  bool Put(value_t kind, Set set) {
    if (open_.empty()) {
      root_ = BasicJson(kind);
      set(root_);
    } else if (open_.back().array) {
      set(pending_.emplace_back(kind));
      if (pending_.size() > kBlock) Flush();
    } else {
      BasicJson value(kind);
      set(value);
      member_->swap(value);
    }
    return true;
  }

  bool Open(value_t kind) {
    BasicJson* slot;
    if (open_.empty()) {
      root_ = BasicJson(kind);
      slot = &root_;
    } else if (open_.back().array) {
      Flush();
      array_t& array = *open_.back().container->template get_ptr<array_t*>();
      slot =
          &array.emplace_back(kind);  // stays put: the array grows again only after this one ends
    } else {
      BasicJson value(kind);
      member_->swap(value);
      slot = member_;
    }
    open_.push_back({slot, kind == value_t::array});
    return true;
  }

  BasicJson& root_;
  std::vector<OpenContainer> open_;
  std::vector<BasicJson> pending_;  // elements of the innermost array, not yet moved
  BasicJson* member_ = nullptr;     // the member the last key created
};

// ---------------------------------------------------------------------------
// The library's entry.

// True when `result` has been set: to the document of [begin, end), or, when
// the text is not valid JSON, to the library's discarded value (no
// exception). False when the text is valid but the reader did not take it
// (an infinite number, for example): the caller runs the library's parser.
template <class BasicJson>
bool TryParseJsonFast(const char* begin, const char* end, BasicJson& result) {
  if (begin != end) {
    JsonDocumentBuilder<BasicJson> builder(result);
    if (ReadJsonOnePass(begin, end, builder)) return true;
  }
  result = nullptr;
  if (!BasicJson::accept(begin, end)) {
    result = BasicJson(BasicJson::value_t::discarded);
    return true;
  }
  return false;
}

}  // namespace vexo::json_fast
