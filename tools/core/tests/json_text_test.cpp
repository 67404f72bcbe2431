/*
 * Pins down the text that core writes for JSON values and the failure it raises for text it cannot
 * parse. The first two tests build a value in memory and compare the whole output, so spacing, key
 * order and escapes are all part of the contract; the last goes the other way, from bad text to a
 * message.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include "core/failure.hpp"
#include "core/line_endings.hpp"
#include "test_kit/failure.hpp"

namespace {

TEST(JsonText, IndentedFormEscapesNonAsciiAndEndsWithALineEnd) {
    core::Json value;
    value["b"] = 1;
    value["a"] = "Tavrin \u00e9\U0001F600";
    value["list"] = core::Json::array({core::Json::object({{"name", "t"}, {"n", 2}})});
    value["empty"] = core::Json::array();
    value["none"] = core::Json::object();
    EXPECT_EQ(core::to_json_text(value), core::to_host_lines("{\n"
                                                             "  \"b\": 1,\n"
                                                             "  \"a\": \"Tavrin \\u00e9\\ud83d\\ude00\",\n"
                                                             "  \"list\": [\n"
                                                             "    {\n"
                                                             "      \"name\": \"t\",\n"
                                                             "      \"n\": 2\n"
                                                             "    }\n"
                                                             "  ],\n"
                                                             "  \"empty\": [],\n"
                                                             "  \"none\": {}\n"
                                                             "}\n"));
}

TEST(JsonText, OneLineForm) {
    core::Json value;
    value["original_lba"] = 48000;
    value["ok"] = true;
    value["s"] = "x";
    EXPECT_EQ(core::to_json_line(value), "{\"original_lba\": 48000, \"ok\": true, \"s\": \"x\"}");
}

TEST(JsonText, ParseFailureIsASentenceNamingTheSource) {
    // A syntax error, and a number beyond a double's range (which the parser reports as out of range).
    for (const std::string text : {"{\"a\": ", "{\"size\": 1e999}"}) {
        // Only the start and the final period are fixed; the detail between them may change
        // freely.
        const std::string message = test_kit::failure_of([&] { core::parse_json(text, "manifest.json"); });
        EXPECT_TRUE(message.starts_with("manifest.json is not valid JSON: ")) << text << ": " << message;
        EXPECT_TRUE(message.ends_with('.')) << message;
    }
}

}  // namespace
