#include "command_line.hpp"

#include <algorithm>
#include <boost/program_options.hpp>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/failure.hpp"
#include "core/json_text.hpp"
#include "core/program_options.hpp"
#include "patch_transport/patch_transport.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"

namespace patch_transport {
namespace {

namespace fs = std::filesystem;
namespace po = boost::program_options;

constexpr const char* USAGE =
    "usage: patch_transport INPUT OUTPUT --server ADDRESS [--port PORT] [--flycast-ppp] "
    "[--tavrin-name-handler PATH]";

constexpr const char* DESCRIPTION =
    "Patches the supported original 1ST_READ.BIN, and no other executable, so that the game reaches\n"
    "the server at ADDRESS and PORT (default 9500): it rewrites the three built-in server endpoints\n"
    "and display names and moves the native battle TCP port. Writes the patched executable to OUTPUT\n"
    "and its change manifest to OUTPUT.json, never replacing an existing file, and prints the manifest.\n"
    "The result is an executable only: not a disc image and not a complete sign-in patch.\n"
    "\n"
    "--flycast-ppp adds two PPP setting changes for Flycast's built-in picoPPP link, which\n"
    "expects no PPP authentication and no VJ header compression.\n";

struct UsageError {
    std::string message;
};

struct Arguments {
    fs::path input;
    fs::path output;
    std::string server;
    std::int64_t port = DEFAULT_PORT;
    bool flycast_ppp = false;
    std::optional<fs::path> name_handler;
};

po::options_description visible_options() {
    // Wide enough that the one help text stays on one line.
    po::options_description options("Options", 120);
    // Only the experimental option carries a help text of its own.
    // clang-format off
    options.add_options()
        ("help,h", "")
        ("server", po::value<std::string>()->value_name("ADDRESS")->required(), "")
        ("port", po::value<std::int64_t>()->value_name("PORT"), "")
        ("flycast-ppp", po::bool_switch(), "")
        ("tavrin-name-handler", po::value<std::string>()->value_name("PATH"),
         "Experimental build/tavrin_name.bin; requires coordinated server support");
    // clang-format on
    return options;
}

// The words after the program's own name, which Boost does not expect.
std::vector<std::string> after_program_name(const std::vector<std::string>& words) {
    return words.empty() ? words : std::vector<std::string>(words.begin() + 1, words.end());
}

// A repeated option keeps its last value, as on the patcher's command line.
void keep_last_values(po::parsed_options& parsed) {
    std::vector<po::option>& options = parsed.options;
    for (auto option = options.begin(); option != options.end();) {
        const bool repeated = std::any_of(std::next(option), options.end(), [&](const po::option& later) {
            return later.string_key == option->string_key;
        });
        option = repeated ? options.erase(option) : std::next(option);
    }
}

// Parses the arguments; nullopt means that help was printed.
std::optional<Arguments> parse(const std::vector<std::string>& words, std::ostream& out) {
    const po::options_description visible = visible_options();
    po::options_description hidden;
    hidden.add_options()("input", po::value<std::string>())("output", po::value<std::string>());
    po::options_description all;
    all.add(visible).add(hidden);
    po::positional_options_description positional;
    positional.add("input", 1).add("output", 1);

    po::variables_map values;
    try {
        // default_style accepts unambiguous prefixes of long options.
        po::parsed_options parsed = po::command_line_parser(after_program_name(words))
                                        .options(all)
                                        .positional(positional)
                                        .style(po::command_line_style::default_style)
                                        .run();
        core::refuse_options_as_values(parsed);
        keep_last_values(parsed);
        po::store(parsed, values);
    } catch (const po::error& error) {
        throw UsageError{error.what()};
    }
    if (values.count("help")) {
        out << USAGE << "\n\n" << DESCRIPTION << "\n" << visible << std::flush;
        return std::nullopt;
    }
    if (!values.count("input")) throw UsageError{"missing INPUT, the original executable to read"};
    if (!values.count("output")) throw UsageError{"missing OUTPUT, the patched executable to create"};
    try {
        po::notify(values);
    } catch (const po::error& error) {
        throw UsageError{error.what()};
    }

    Arguments arguments;
    arguments.input = platform::utf8_path(values["input"].as<std::string>());
    arguments.output = platform::utf8_path(values["output"].as<std::string>());
    arguments.server = values["server"].as<std::string>();
    if (values.count("port")) arguments.port = values["port"].as<std::int64_t>();
    arguments.flycast_ppp = values["flycast-ppp"].as<bool>();
    if (values.count("tavrin-name-handler"))
        arguments.name_handler = platform::utf8_path(values["tavrin-name-handler"].as<std::string>());
    return arguments;
}

// True when anything, a dangling symbolic link included, is at `path`. An error
// other than "not found" reads as free; creating the file then reports it.
bool taken(const fs::path& path) {
    try {
        return platform::entry_at(path) != platform::EntryKind::none;
    } catch (const core::Failure&) {
        return false;
    }
}

// Creates `path` only if nothing is there; a file left half written is removed,
// since this call made it.
void write_new_file(const fs::path& path, core::ByteView data) {
    platform::File file(path, platform::File::Mode::create_new);
    try {
        file.write_all(data);
        file.close();
    } catch (...) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw;
    }
}

int run(std::string_view supported_sha256, const Arguments& arguments, std::ostream& out) {
    const core::Bytes original = platform::read_file(arguments.input);
    std::optional<core::Bytes> name_reply;
    if (arguments.name_handler) name_reply = platform::read_file(*arguments.name_handler);

    const Result result =
        patch(supported_sha256, original, arguments.server, arguments.port, arguments.flycast_ppp, name_reply);

    // Tested after the patch, so that a refused executable or address is reported first.
    fs::path manifest_path = arguments.output;
    manifest_path += ".json";
    if (taken(arguments.output) || taken(manifest_path))
        throw UsageError{"Output or manifest already exists; choose a new path"};

    write_new_file(arguments.output, result.executable);
    // If this fails the output stays, as the tool never removes a finished file.
    write_new_file(manifest_path, core::bytes_of(core::to_json_text(result.manifest)));

    // The stream turns each "\n" into the host's line ending, as in the file.
    out << core::to_json_text(result.manifest, "\n") << std::flush;
    if (!out) throw core::Failure("Cannot write the change manifest to standard output");
    return 0;
}

}  // namespace

int run_command_line(std::string_view supported_sha256, const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err) {
    try {
        const std::optional<Arguments> parsed = parse(arguments, out);
        if (!parsed) return 0;
        return run(supported_sha256, *parsed, out);
    } catch (const UsageError& error) {
        err << USAGE << "\n" << error.message << "\n";
        return 2;
    } catch (const std::exception& error) {
        err << error.what() << "\n";
        return 1;
    }
}

}  // namespace patch_transport
