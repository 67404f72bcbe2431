/*
 * Pins down how parse_command_line reads the patcher's options: which spellings it accepts, which
 * lines it refuses with UsageError, and what the help text reveals. The parse helper puts the
 * program's name in front, so cases list only the words after it. Table-driven tests trace the
 * arguments of each row, which tells a failing row from its neighbours.
 */
#include "patcher_gui/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace patcher_gui {
namespace {

CommandLine parse(const std::vector<const char*>& arguments) {
    std::vector<std::string> line{"patcher_gui"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return parse_command_line(line);
}

// Covers a value after a space or an equals sign, names cut to an unambiguous prefix, and a
// repeated option, where the last value wins. Help does not discard the other options.
TEST(CommandLine, AcceptedForms) {
    // Rows are filled in field order: an empty pair of braces means the option is absent, and help
    // stays false where it is left out.
    struct Case {
        std::vector<const char*> arguments;
        std::optional<std::string> self_test, test_image, test_output;
        bool help = false;
    };
    const Case cases[] = {
        {{}, {}, {}, {}},
        {{"--self-test", "r.json"}, "r.json", {}, {}},
        {{"--self", "r.json"}, "r.json", {}, {}},
        {{"--self-test=r.json", "--test-i=d.gdi", "--test-o", "out"}, "r.json", "d.gdi", "out"},
        {{"--self-test", "first", "--self-test", "last"}, "last", {}, {}},
        {{"--test-image", "d.gdi"}, {}, "d.gdi", {}},
        {{"-h"}, {}, {}, {}, true},
        {{"--help", "--self-test", "r.json"}, "r.json", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.self_test, c.self_test);
        EXPECT_EQ(line.test_image, c.test_image);
        EXPECT_EQ(line.test_output, c.test_output);
        EXPECT_EQ(line.help, c.help);
    }
}

// "--test" fits several options and is refused, and an empty value after the equals sign counts as
// missing.
TEST(CommandLine, UsageErrors) {
    const std::vector<std::vector<const char*>> cases = {
        {"--test", "x"},  // ambiguous prefix
        {"image.gdi"},    // no positional arguments
        {"--self-test"},  // missing value
        {"--self-test="},
        {"--verbose"},  // unknown option
        {"--self-test", "r", "extra"},
        {"-s", "r"},
        // An option where a value belongs is not taken as that value.
        {"--self-test", "--help"},
        {"--test-image", "-h", "--self-test", "r"},
        {"--self-test", "r", "--test-output", "--test-image", "d.gdi"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_THROW(parse(arguments), UsageError);
    }
}

// "--test-o" begins both --test-output and --test-output-form, yet has to mean the first.
// "--test-output-f" fits only the second and is still refused. Of the values, chd and gdi pass and
// cdi does not.
TEST(CommandLine, TheOutputFormIsTakenByItsWholeNameOnly) {
    EXPECT_EQ(parse({"--self-test", "r", "--test-output-form", "chd"}).test_output_form, "chd");
    EXPECT_EQ(parse({"--test-output-form=chd", "--test-output-form", "gdi"}).test_output_form, "gdi");
    EXPECT_EQ(parse({"--test-o", "out"}).test_output_form, std::nullopt);
    EXPECT_EQ(parse({"--test-o", "out"}).test_output, "out");
    for (const std::vector<const char*>& arguments :
         std::vector<std::vector<const char*>>{{"--test-output-form", "cdi"},
                                               {"--test-output-form"},
                                               {"--test-output-form", "--self-test", "r"},
                                               {"--test-output-f", "chd"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_THROW(parse(arguments), UsageError);
    }
}

TEST(CommandLine, HelpListsOnlyTheHelpOption) {
    const std::string help = help_text("patcher_gui");
    // Searching backwards from position 0 can match only at the very start, so the help has to
    // open with the usage line.
    EXPECT_EQ(help.rfind(usage_line("patcher_gui") + "\n", 0), 0u);
    EXPECT_NE(help.find("Tavrin playtest patcher"), std::string::npos);
    EXPECT_NE(help.find("--help"), std::string::npos);
    // Searched without dashes and through the whole text, so the usage line must not mention these
    // options either.
    for (const char* hidden : {"self-test", "test-image", "test-output", "test-output-form"})
        EXPECT_EQ(help.find(hidden), std::string::npos);
}

}  // namespace
}  // namespace patcher_gui
