// A cancel flag that turns set at a chosen test, to reach a cancel point deep in some work.
#pragma once

#include <limits>

#include "core/cancel.hpp"

namespace test_kit {

// Reports set from its k-th test on (k = 1 is the first; by default never),
// and counts every test.
class TrippingCancel : public core::CancelFlag {
public:
    explicit TrippingCancel(long trip_at = std::numeric_limits<long>::max()) : trip_at_(trip_at) {}
    bool is_set() const override { return ++tests_ >= trip_at_; }
    long tests() const { return tests_; }

private:
    long trip_at_;
    mutable long tests_ = 0;
};

}  // namespace test_kit
