// Cancellation of long work.
//
// A context is a shared handle: copies refer to the same state. Work that can
// be stopped registers a callback (a child process registers its kill); the
// owner calls cancel() once, and every callback runs once, at once when the
// context was already cancelled at registration.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orvane {

class context {
 public:
  context() : s_(std::make_shared<state>()) {}

  void cancel() const {
    std::map<std::uint64_t, std::function<void()>> run;
    {
      std::lock_guard lock(s_->mu);
      if (s_->cancelled.exchange(true)) return;
      run.swap(s_->callbacks);
    }
    for (auto& [id, fn] : run) fn();
  }
  bool cancelled() const { return s_->cancelled.load(); }

  // Registers fn; returns 0 when it already ran because the context was
  // cancelled, otherwise an id for forget().
  std::uint64_t onCancel(std::function<void()> fn) const {
    {
      std::lock_guard lock(s_->mu);
      if (!s_->cancelled) {
        std::uint64_t id = ++s_->next;
        s_->callbacks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn();
    return 0;
  }
  // Removes a callback that has not run; a callback that is running or ran
  // is not waited for.
  void forget(std::uint64_t id) const {
    if (id == 0) return;
    std::lock_guard lock(s_->mu);
    s_->callbacks.erase(id);
  }

 private:
  struct state {
    std::mutex mu;
    std::atomic<bool> cancelled{false};
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
  };
  std::shared_ptr<state> s_;
};

}  // namespace orvane
