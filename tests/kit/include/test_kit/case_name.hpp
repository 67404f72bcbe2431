// Names for the cases of a parameterised test, so that CTest lists each case
// by what it shows.
#pragma once

#include <string>
#include <string_view>

namespace test_kit {

// `description` as a test name: each word capitalised, everything but
// letters and digits dropped ("a record of 33 bytes" -> "ARecordOf33Bytes"),
// an apostrophe within a word too ("the track's end" -> "TheTracksEnd").
std::string case_name(std::string_view description);

// For INSTANTIATE_TEST_SUITE_P: names each case after its `what`.
struct NamedByWhat {
    template <class Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param.what);
    }
};

}  // namespace test_kit
