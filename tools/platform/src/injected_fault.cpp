/*
 * Makes chosen file calls wait, fail or both while a fault object lives. Each fault joins a shared
 * list when built and leaves it when destroyed; meet() takes the first that matches, counts the
 * call, sleeps and returns its error, or 0 for none. One mutex guards the list and the counts.
 */
#include "platform/injected_fault.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

std::atomic<int> living{0};  // read on every call: no lock while no fault lives
std::mutex faults_mutex;
std::vector<InjectedFault*>& faults() {
    static std::vector<InjectedFault*> all;
    return all;
}

// Whether `path` is `place` or lies under it, as written.
bool within(const std::filesystem::path& path, const std::filesystem::path& place) {
    // Compared part by part: "/a/b" covers "/a/b/c" but not "/a/bc".
    return std::mismatch(place.begin(), place.end(), path.begin(), path.end()).first == place.end();
}

}  // namespace

InjectedFault::InjectedFault(Call call, std::filesystem::path path, int error, std::chrono::milliseconds delay,
                             std::uint64_t from)
    : call_(call), path_(std::move(path)), error_(error), delay_(delay), from_(from) {
    const std::lock_guard lock(faults_mutex);
    faults().push_back(this);
    living.fetch_add(1);
}

InjectedFault::~InjectedFault() {
    const std::lock_guard lock(faults_mutex);
    std::erase(faults(), this);
    living.fetch_sub(1);
}

int InjectedFault::calls() const {
    const std::lock_guard lock(faults_mutex);
    return calls_;
}

int InjectedFault::meet(Call call, const std::filesystem::path& path, std::uint64_t end) {
    if (living.load() == 0) return 0;
    std::chrono::milliseconds delay{};
    int error = 0;
    {
        const std::lock_guard lock(faults_mutex);
        const auto match = std::find_if(faults().begin(), faults().end(), [&](const InjectedFault* fault) {
            // With from_ at 100, a call ending at 100 passes and one ending at 101 is met.
            return fault->call_ == call && within(path, fault->path_) && end > fault->from_;
        });
        if (match == faults().end()) return 0;
        ++(*match)->calls_;
        // Copied under the lock, since the fault may be destroyed once it is released; the sleep
        // then holds up no other thread.
        delay = (*match)->delay_;
        error = (*match)->error_;
    }
    std::this_thread::sleep_for(delay);
    return error;
}

}  // namespace platform
