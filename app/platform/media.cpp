// Running ffmpeg and ffprobe, reading the probe's answers.
#include "app/platform/media.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace orvane {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A decimal number written in full, as ffprobe writes them ("12.345000").
std::optional<double> number(std::string_view s) {
  // from_chars skips no leading blanks and ignores the locale, so the point is always the decimal
  // sign. The whole text has to be used up: "12.5" gives 12.5, while "N/A" and "12.5s" give
  // nothing. It also accepts "inf" and "nan", so callers that convert the result must check for
  // them.
  s = trim(s);
  if (s.empty()) return std::nullopt;
  double v;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// The output is taken only after wait() has returned, when the tool is done. If error text was
// collected it is joined to the failure; otherwise the failure of wait() is returned unchanged.
result<mediaRun> runMedia(const std::string& tool, std::vector<std::string> args,
                          mediaErrors errors) {
  command c = mediaCmd(tool, std::move(args));
  c.out = stdio::capture;
  c.err = errors == mediaErrors::collect ? stdio::capture : stdio::inherit;
  auto ch = start(c);
  if (!ch) return ch.error();
  status err = ch->wait();
  mediaRun r{ch->output(), ch->errors()};
  if (err) {
    std::string_view text = trim(r.errors);
    if (text.empty()) return *err;
    return failure(err->what() + ": " + std::string(text));
  }
  return r;
}

// "30000/1001" gives about 29.97, and "0/0" gives 0 instead of a division by zero. Text without a
// slash is read as a plain number, so "25" gives 25.
double probeStream::frameRate() const {
  auto slash = avgFrameRate.find('/');
  if (slash == std::string::npos) return number(avgFrameRate).value_or(0);
  auto num = number(std::string_view(avgFrameRate).substr(0, slash));
  auto den = number(std::string_view(avgFrameRate).substr(slash + 1));
  if (!num || !den || *den == 0) return 0;
  return *num / *den;
}

result<probeInfo> parseProbe(std::string_view json) {
  try {
    auto doc = nlohmann::json::parse(json);
    probeInfo info;
    // An absent or null member reads as none. One that is not a string makes get() throw, which
    // the catch below turns into a failure.
    auto text = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
      auto it = o.find(key);
      if (it == o.end() || it->is_null()) return std::nullopt;
      return it->get<std::string>();
    };
    // A frame size: a whole number from 0 to INT_MAX, checked before it is
    // converted.
    auto size = [](const nlohmann::json& o, const char* key, int& out) -> status {
      auto it = o.find(key);
      if (it == o.end() || it->is_null()) return std::nullopt;
      // Only non-negative whole numbers are held as unsigned by the library, so -1 and 1920.0 are
      // refused, as is 2147483648, one above INT_MAX.
      if (it->is_number_unsigned() &&
          it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<int>::max())) {
        out = int(it->get<std::uint64_t>());
        return std::nullopt;
      }
      if (!it->is_number()) (void)it->get<int>();  // the JSON library's type failure
      return failure("ffprobe: неверный размер кадра: " + it->dump());
    };
    if (auto s = doc.find("streams"); s != doc.end() && !s->is_null()) {
      // get_ref throws when "streams" is not an array, where a plain loop would also walk an
      // object's members.
      for (const auto& st : s->get_ref<const nlohmann::json::array_t&>()) {
        probeStream p;
        p.codecName = text(st, "codec_name").value_or("");
        p.codecType = text(st, "codec_type").value_or("");
        p.avgFrameRate = text(st, "avg_frame_rate").value_or("");
        // The text is kept even when it is no number, so durationText can be set while `duration`
        // is empty.
        if (auto d = text(st, "duration")) {
          p.duration = number(*d);
          p.durationText = *d;
        }
        // The bound 9e18 lies below the int64 limit of about 9.22e18, so the cast stays in range.
        // "240" gives 240; "N/A" leaves `frames` empty.
        if (auto n = text(st, "nb_frames")) {
          // A count that is no finite number reads as none, never as a
          // float-to-integer overflow.
          if (auto v = number(*n); v && std::isfinite(*v) && std::fabs(*v) < 9e18)
            p.frames = static_cast<std::int64_t>(*v);
        }
        if (auto f = size(st, "width", p.width)) return *f;
        if (auto f = size(st, "height", p.height)) return *f;
        info.streams.push_back(std::move(p));
      }
    }
    if (auto f = doc.find("format"); f != doc.end() && f->is_object())
      if (auto d = text(*f, "duration")) info.formatDuration = number(*d);
    return info;
  } catch (const nlohmann::json::exception& e) {
    // Broken JSON and members of the wrong type both end here, so no JSON exception leaves the
    // function.
    return failure(e.what());
  }
}

result<probeInfo> probeJSON(std::vector<std::string> args) {
  auto r = runMedia("ffprobe", std::move(args));
  if (!r) return r.error();
  return parseProbe(r->output);
}

// The line end that ffprobe prints is trimmed by number(): "12.345000\n" gives 12.345.
result<double> parseProbeValue(std::string_view text) {
  auto v = number(text);
  if (!v) return failure("ffprobe: не число: " + std::string(trim(text)));
  return *v;
}

}  // namespace orvane
