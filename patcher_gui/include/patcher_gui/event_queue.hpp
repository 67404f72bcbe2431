// The channel from a worker thread to the window: an unbounded, thread-safe FIFO.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "patch_disc/patch_disc.hpp"

namespace patcher_gui {

enum class Action { check, patch };

namespace event {
struct Progress {
    std::string message;
    double percent;
};
struct Done {
    Action action;
    std::string result;  // the product name for a check, the new descriptor's path for a patch
    // A check's: the forms a patch of the image can be written in, and the one it writes unless told.
    std::vector<patch_disc::OutputForm> output_forms = {};
    std::string output_form = {};
};
struct Cancelled {
    std::string message;
};
struct Error {
    std::string message;
};
}  // namespace event

// A worker puts any number of Progress events, then exactly one of the others as its last act.
using Event = std::variant<event::Progress, event::Done, event::Cancelled, event::Error>;

class EventQueue {
public:
    void put(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    // The oldest event, without waiting.
    std::optional<Event> take() {
        std::lock_guard lock(mutex_);
        if (events_.empty()) return std::nullopt;
        Event event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::deque<Event> events_;
};

}  // namespace patcher_gui
