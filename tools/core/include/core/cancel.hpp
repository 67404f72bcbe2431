// The cancel flag that a front end sets and the engine tests between blocks of work.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace core {

// Thread-safe: any thread may set or clear it while another tests it.
// is_set() is virtual only so that tests can trip a cancellation at an exact point.
class CancelFlag {
public:
    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;
    virtual ~CancelFlag() = default;

    void set() { flag_.store(true, std::memory_order_release); }
    void clear() { flag_.store(false, std::memory_order_release); }
    virtual bool is_set() const { return flag_.load(std::memory_order_acquire); }
    // Whether set() was called and not cleared since. A thread that only helps
    // the work asks this, so that it ends at a cancel without being one of the
    // work's own tests of the flag (which is_set() counts in tests).
    bool requested() const { return flag_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> flag_{false};
};

// Fails with CancelledError when `cancel` is present and set; an absent flag never cancels.
void checkpoint(const CancelFlag* cancel);

// The progress callback: a finished sentence and a percentage from 0 to 100.
using Progress = std::function<void(const std::string& message, double percent)>;

// Calls `progress` when it is set; engine code reports through this.
inline void report(const Progress& progress, const std::string& message, double percent) {
    if (progress) progress(message, percent);
}

}  // namespace core
