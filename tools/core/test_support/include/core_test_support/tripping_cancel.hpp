// A cancel flag that turns set at a chosen test, to reach a cancel point deep in some work.
#pragma once

#include "core/cancel.hpp"

namespace core_test_support {

// Reports set from its k-th test on (k = 1 is the first), and counts every test.
class TrippingCancel : public core::CancelFlag {
public:
    explicit TrippingCancel(long trip_at) : trip_at_(trip_at) {}
    bool is_set() const override { return ++tests_ >= trip_at_; }
    long tests() const { return tests_; }

private:
    long trip_at_;
    mutable long tests_ = 0;
};

}  // namespace core_test_support
