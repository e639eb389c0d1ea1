// Settings and state files: one compact JSON value and a newline, read over
// defaults and written through a temporary file and a rename.
#include "app/base/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/base/crypto.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

namespace orvane {

// [SETTINGS FILES] -----------------------------------------------------------

std::string jsonKind(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "number";
  }
}

namespace {
failure typeFailure(const std::string& value, const std::string& where, const char* type) {
  return failure("json: cannot unmarshal " + value + " into " + where + " of type " + type);
}

std::string numberText(const nlohmann::ordered_json& j) {
  if (j.is_number_float()) return "number " + formatShortest(j.get<double>());
  return "number " + j.dump();
}

template <class Int>
status readInteger(const nlohmann::ordered_json& j, Int& v, const std::string& where,
                   const char* type) {
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    const std::int64_t x = j.get<std::int64_t>();
    if (x >= std::int64_t(std::numeric_limits<Int>::min()) &&
        x <= std::int64_t(std::numeric_limits<Int>::max())) {
      v = Int(x);
      return std::nullopt;
    }
  } else if (j.is_number_unsigned()) {
    const std::uint64_t x = j.get<std::uint64_t>();
    if (x <= std::uint64_t(std::numeric_limits<Int>::max())) {
      v = Int(x);
      return std::nullopt;
    }
  }
  return typeFailure(j.is_number() ? numberText(j) : jsonKind(j), where, type);
}
}  // namespace

jsonRecord& jsonRecord::field(std::string key, std::function<void(jsonWriter&)> write,
                              std::function<status(const nlohmann::ordered_json&)> read) {
  members_.push_back({std::move(key), std::move(write), std::move(read), nullptr});
  return *this;
}

jsonRecord& jsonRecord::field(std::string key, std::string& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_string()) return typeFailure(jsonKind(j), where, "string");
        v = j.get<std::string>();
        return std::nullopt;
      });
}

jsonRecord& jsonRecord::field(std::string key, bool& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_boolean()) return typeFailure(jsonKind(j), where, "bool");
        v = j.get<bool>();
        return std::nullopt;
      });
}

jsonRecord& jsonRecord::field(std::string key, int& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) { return readInteger(j, v, where, "int32"); });
}

jsonRecord& jsonRecord::field(std::string key, std::int64_t& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) { return readInteger(j, v, where, "int"); });
}

jsonRecord& jsonRecord::field(std::string key, double& v) {
  const std::string where = name_ + "." + key;
  return field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_number()) return typeFailure(jsonKind(j), where, "float64");
        v = j.get<double>();
        return std::nullopt;
      });
}

jsonRecord& jsonRecord::field(std::string key, std::vector<std::string>& v) {
  const std::string where = name_ + "." + key;
  field(
      std::move(key), [&v](jsonWriter& w) { w.value(v); },
      [&v, where](const nlohmann::ordered_json& j) -> status {
        if (!j.is_array()) return typeFailure(jsonKind(j), where, "[]string");
        status first;
        std::vector<std::string> out;
        out.reserve(j.size());
        for (const auto& e : j) {
          if (e.is_string()) {
            out.push_back(e.get<std::string>());
          } else {
            out.emplace_back();
            if (!e.is_null() && !first) first = typeFailure(jsonKind(e), where, "string");
          }
        }
        v = std::move(out);
        return first;
      });
  members_.back().null = [&v] { v.clear(); };
  return *this;
}

void jsonRecord::write(jsonWriter& w) const {
  w.beginObject();
  for (const auto& m : members_) {
    w.key(m.key);
    m.write(w);
  }
  w.endObject();
}

status jsonRecord::read(const nlohmann::ordered_json& j) const {
  if (j.is_null()) return std::nullopt;
  if (!j.is_object()) return failure("json: cannot unmarshal " + jsonKind(j) + " into " + name_);
  status first;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const member* m = nullptr;
    for (const auto& candidate : members_)
      if (candidate.key == it.key()) m = &candidate;
    if (!m)
      for (const auto& candidate : members_)
        if (equalFold(candidate.key, it.key())) m = &candidate;
    if (!m) continue;
    if (it.value().is_null()) {
      // null keeps the field, except that a list becomes empty.
      if (m->null) m->null();
      continue;
    }
    status s = m->read(it.value());
    if (s && !first) first = std::move(s);
  }
  return first;
}

status readLocal(const std::string& folder, std::string_view name,
                 const std::function<status(const nlohmann::ordered_json&)>& decode) {
  const std::filesystem::path file = pathFromUTF8(folder) / pathFromUTF8(name);
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int e = errno;
    std::error_code ec;
    if (e == ENOENT || (e == 0 && !std::filesystem::exists(file, ec) && !ec)) return std::nullopt;
    return failure("open " + pathToUTF8(file) + ": " + std::strerror(e ? e : EIO));
  }
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    in.setstate(std::ios::badbit);  // the stream library throws on a read error
  }
  if (in.bad())
    return failure("read " + pathToUTF8(file) + ": " + std::strerror(errno ? errno : EIO));
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return failure(e.what());
  }
  return decode(j);
}

status readLocal(const std::string& folder, std::string_view name, const jsonRecord& destination) {
  return readLocal(folder, name,
                   [&](const nlohmann::ordered_json& j) { return destination.read(j); });
}

namespace {
// Creates folder/.settings-<random> exclusively with mode 0600.
result<std::filesystem::path> createTemporary(const std::filesystem::path& folder, int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto n = randomUint64();
    if (!n) return n.error();
    const std::filesystem::path tmp = folder / (".settings-" + formatUint(*n % 10000000000u));
#ifdef _WIN32
    fd = _wopen(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
#else
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
    if (fd >= 0) return tmp;
    if (errno != EEXIST) return failure("open " + pathToUTF8(tmp) + ": " + std::strerror(errno));
  }
  return failure("open " + pathToUTF8(folder / ".settings-*") + ": " + std::strerror(EEXIST));
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
#ifdef _WIN32
    const int n = _write(fd, text.data() + done,
                         unsigned(std::min<std::size_t>(text.size() - done, 1 << 30)));
#else
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += std::size_t(n);
  }
  return true;
}

int closeFile(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}
}  // namespace

status writeLocal(const std::string& folder, std::string_view name,
                  const std::function<void(jsonWriter&)>& encode) {
  jsonWriter w;
  encode(w);
  if (!w.ok()) return failure(w.error());
  std::string text = w.take();
  text += '\n';

  int fd = -1;
  auto tmp = createTemporary(pathFromUTF8(folder), fd);
  if (!tmp) return tmp.error();
  std::error_code ignored;
  if (!writeAll(fd, text)) {
    const int e = errno;
    closeFile(fd);
    std::filesystem::remove(*tmp, ignored);
    return failure("write " + pathToUTF8(*tmp) + ": " + std::strerror(e));
  }
  if (closeFile(fd) != 0) {
    const int e = errno;
    std::filesystem::remove(*tmp, ignored);
    return failure("close " + pathToUTF8(*tmp) + ": " + std::strerror(e));
  }
  const std::filesystem::path file = pathFromUTF8(folder) / pathFromUTF8(name);
  std::error_code ec;
  std::filesystem::rename(*tmp, file, ec);
  if (ec) {
    std::filesystem::remove(*tmp, ignored);
    return failure("rename " + pathToUTF8(*tmp) + " " + pathToUTF8(file) + ": " + ec.message());
  }
  return std::nullopt;
}

status writeLocal(const std::string& folder, std::string_view name, const jsonRecord& value) {
  return writeLocal(folder, name, [&](jsonWriter& w) { value.write(w); });
}

}  // namespace orvane
