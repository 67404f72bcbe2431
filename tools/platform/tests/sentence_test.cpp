/*
 * Runs platform::with_full_stop over a table of texts and compares each result with the exact text
 * expected.
 */
#include "platform/sentence.hpp"

#include <gtest/gtest.h>

namespace {

// The system's texts end a sentence themselves in some scripts and not in others.
TEST(Sentence, AFullStopIsAddedOnlyWhereTheTextHasNone) {
    // U+3002 and a question mark count as endings, so those rows return unchanged; empty text
    // becomes a lone period.
    const struct {
        const char* text;
        const char* ended;
    } cases[] = {
        {"Access denied", "Access denied."},
        {"Acc\u00e8s refus\u00e9.", "Acc\u00e8s refus\u00e9."},
        {"\u30a2\u30af\u30bb\u30b9\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002",
         "\u30a2\u30af\u30bb\u30b9\u304c\u62d2\u5426\u3055\u308c\u307e\u3057\u305f\u3002"},
        {"\u62d2\u7edd\u8bbf\u95ee\u3002", "\u62d2\u7edd\u8bbf\u95ee\u3002"},
        {"Is the disk full?", "Is the disk full?"},
        {"", "."},
    };
    // A mismatch doesn't stop the loop; the streamed text identifies its row.
    for (const auto& c : cases) EXPECT_EQ(platform::with_full_stop(c.text), c.ended) << c.text;
}

}  // namespace
