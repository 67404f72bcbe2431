#include "patcher_gui/command_line.hpp"

#include <boost/program_options.hpp>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/program_options.hpp"
#include "patcher_gui/self_test.hpp"
#include "platform/console.hpp"
#include "platform/path_text.hpp"

namespace po = boost::program_options;

namespace patcher_gui {

namespace {

po::options_description visible_options() {
    po::options_description visible(DESCRIPTION);
    visible.add_options()("help,h", "show this help message and exit");
    return visible;
}

po::options_description all_options() {
    po::options_description hidden;
    hidden.add_options()("self-test", po::value<std::string>())("test-image", po::value<std::string>())(
        "test-output", po::value<std::string>());
    po::options_description all;
    all.add(visible_options()).add(hidden);
    return all;
}

// The form the self-test patches into, taken by its whole name only, so that
// no prefix the three other options accept becomes ambiguous. Removed from
// `arguments`; the last one counts.
constexpr std::string_view OUTPUT_FORM = "--test-output-form";

std::optional<std::string> take_output_form(std::vector<std::string>& arguments) {
    std::optional<std::string> form;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == OUTPUT_FORM) {
            if (i + 1 == arguments.size() || arguments[i + 1].starts_with("-"))
                throw UsageError("the required argument for option '--test-output-form' is missing");
            form = arguments[++i];
        } else if (argument.starts_with(std::string(OUTPUT_FORM) + "=")) {
            form = argument.substr(OUTPUT_FORM.size() + 1);
        } else {
            rest.push_back(argument);
        }
    }
    if (form && *form != "gdi" && *form != "chd")
        throw UsageError("the argument ('" + *form +
                         "') for option '--test-output-form' is invalid; choose gdi or chd");
    arguments = std::move(rest);
    return form;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    po::parsed_options parsed(nullptr);
    std::optional<std::string> output_form;
    try {
        // An empty positional description makes every positional argument an error.
        std::vector<std::string> after_name(arguments.empty() ? arguments.begin() : arguments.begin() + 1,
                                            arguments.end());
        output_form = take_output_form(after_name);
        parsed = po::command_line_parser(after_name)
                     .options(all_options())
                     .positional(po::positional_options_description())
                     .style(po::command_line_style::default_style)
                     .run();
        core::refuse_options_as_values(parsed);
    } catch (const po::error& error) {
        throw UsageError(error.what());
    }
    // Read the parsed options in order instead of storing them, so that a repeated
    // option keeps its last value instead of being refused.
    CommandLine result;
    result.test_output_form = output_form;
    for (const po::option& option : parsed.options) {
        if (option.string_key == "help") {
            result.help = true;
            continue;
        }
        if (option.value.size() != 1) throw UsageError("option '--" + option.string_key + "' needs one value");
        const std::string& value = option.value.front();
        if (option.string_key == "self-test") {
            result.self_test = value;
        } else if (option.string_key == "test-image") {
            result.test_image = value;
        } else if (option.string_key == "test-output") {
            result.test_output = value;
        } else if (option.string_key == "test-output-form") {
            if (value != "gdi" && value != "chd")
                throw UsageError("argument --test-output-form: invalid choice: '" + value +
                                 "' (choose from 'gdi', 'chd')");
            result.test_output_form = value;
        } else {
            throw UsageError("unrecognised option '" + option.string_key + "'");
        }
    }
    return result;
}

std::string usage_line(const std::string& program) {
    return "usage: " + program + " [-h]";
}

std::string help_text(const std::string& program) {
    std::ostringstream text;
    text << usage_line(program) << "\n\n" << visible_options();
    return text.str();
}

int run_command_line(const std::vector<std::string>& arguments, const core::ReleaseIdentity& identity,
                     std::ostream& out, std::ostream& err) {
    const std::string program =
        arguments.empty() ? "patcher_gui" : platform::utf8_path(arguments.front()).filename().string();
    CommandLine options;
    try {
        options = parse_command_line(arguments);
    } catch (const UsageError& error) {
        const std::string text = usage_line(program) + "\n" + program + ": error: " + error.what();
        err << text << "\n";
        err.flush();
        // Started from the desktop with arguments (an image dropped onto the program, say), the
        // player would see nothing at all.
        if (!platform::standard_error_is_seen()) platform::show_failure_box(WINDOW_TITLE, text);
        return 2;
    }
    if (options.help) {
        out << help_text(program);
        return 0;
    }
    try {
        run_program(options, identity);
    } catch (const std::exception& failure) {
        err << failure.what() << "\n";
        err.flush();
        // The window never appeared (Tcl or Tk could not start, say), and a player who started it
        // from the desktop sees no standard error. The self-test is run from scripts, which read it.
        if (!options.self_test) platform::show_failure_box(WINDOW_TITLE, failure.what());
        return 1;
    }
    return 0;
}

}  // namespace patcher_gui
