// Failures of the desktop application.
//
// A failure is a value returned up the call chain to the command that started
// the work; nothing is thrown across a module boundary. Its text is the
// user-facing Russian sentence; a wrapped failure keeps its cause after a
// colon, as in "разбор CS2: <cause>". Independent failures of one step are
// joined into one with join().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

class failure {
 public:
  failure() = default;
  explicit failure(std::string text) : text_(std::move(text)) {}

  // The full text: own text, then ": " and the cause's full text.
  std::string what() const {
    if (!cause_) return text_;
    if (text_.empty()) return cause_->what();
    return text_ + ": " + cause_->what();
  }
  // The own text without the cause.
  const std::string& text() const { return text_; }
  const failure* cause() const { return cause_.get(); }

  // "text: %w" of `cause`.
  static failure wrap(std::string text, failure cause) {
    failure f(std::move(text));
    f.cause_ = std::make_shared<const failure>(std::move(cause));
    return f;
  }
  // Identity of a sentinel failure (errNotInMatch and the like): the same
  // object somewhere down the chain.
  bool is(const failure& sentinel) const {
    for (const failure* f = this; f; f = f->cause_.get())
      if (f->id_ && f->id_ == sentinel.id_) return true;
    return false;
  }
  // A failure recognised by identity; keep the result in a static.
  static failure sentinel(std::string text) {
    failure f(std::move(text));
    f.id_ = std::make_shared<const int>(0);
    return f;
  }

  // Independent failures joined by newlines, the way one step reports them.
  static failure join(const std::vector<failure>& all) {
    std::string t;
    for (const auto& f : all) {
      if (!t.empty()) t += '\n';
      t += f.what();
    }
    return failure(std::move(t));
  }

 private:
  std::string text_;
  std::shared_ptr<const failure> cause_;
  std::shared_ptr<const int> id_;
};

// The failure of work that ran out of memory: a std::bad_alloc caught where
// the work began, so that it never ends the program.
inline failure outOfMemory() { return failure("не хватило памяти"); }

// Nothing, or a failure. A status that is dropped unread is a compile-time
// warning: every failure is either handled or passed on.
class [[nodiscard]] status : public std::optional<failure> {
 public:
  using std::optional<failure>::optional;
  status() = default;
  status(std::optional<failure> f) : std::optional<failure>(std::move(f)) {}
};

// A value or a failure; dropping one unread is a warning too.
template <class T>
class [[nodiscard]] result {
 public:
  result(T value) : v_(std::move(value)) {}
  result(failure f) : v_(std::move(f)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const failure& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, failure> v_;
};

}  // namespace orvane
