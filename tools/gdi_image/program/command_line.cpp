// pack_boot_disc TRACK EXECUTABLE --report PATH: packs a patched executable into
// an extracted MODE1/2048 track, in place, and records where it went.
#include "command_line.hpp"

#include <boost/program_options.hpp>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "core/failure.hpp"
#include "core/json_text.hpp"
#include "core/manifest.hpp"
#include "core/program_options.hpp"
#include "gdi_image/boot_track.hpp"
#include "platform/file.hpp"
#include "platform/host_text.hpp"
#include "platform/path_text.hpp"

namespace pack_boot_disc {
namespace {

namespace fs = std::filesystem;
namespace po = boost::program_options;

// Heads the help text on `out`, and stands above the message of a usage error on `err`.
constexpr const char* USAGE = "usage: pack_boot_disc TRACK EXECUTABLE --report PATH";

// The refusals stand in the order in which gdi_image::pack makes its checks, all before its first
// write, so a change to those checks needs a change here.
constexpr const char* DESCRIPTION =
    "Writes a patched 1ST_READ.BIN into the blank reserved sectors of an extracted MODE1/2048 data\n"
    "track and points the root directory's 1ST_READ.BIN record at it. The change manifest is read\n"
    "from EXECUTABLE.json; the result is written to the --report file and printed.\n"
    "\n"
    "TRACK IS CHANGED IN PLACE: pass a throw-away extracted copy, never your disc image.\n"
    "\n"
    "Refuses, before writing anything: an executable whose SHA-256 differs from its change\n"
    "manifest's output_sha256; a track that is not the supported ISO 9660 layout; a disc whose\n"
    "1ST_READ.BIN is not the supported original (one already packed included); and a reserved\n"
    "extent that a file or directory uses or that is not blank.\n";

// A mistake in the arguments, as opposed to a failed pack. It does not derive from std::exception,
// so the general handler in run_command_line cannot take it and give status 1 in place of 2.
struct UsageError {
    std::string message;
};

struct Arguments {
    fs::path track;
    fs::path executable;
    fs::path report;
};

// The words after the program's own name, which Boost does not expect.
std::vector<std::string> after_program_name(const std::vector<std::string>& words) {
    // An empty list is returned as it is, because begin() + 1 would then lie past the end.
    return words.empty() ? words : std::vector<std::string>(words.begin() + 1, words.end());
}

// Parses the arguments; nullopt means that help was printed.
std::optional<Arguments> parse(const std::vector<std::string>& words, std::ostream& out) {
    // Only this group is printed by --help; the required --report is enforced later, by
    // po::notify.
    po::options_description visible("Options");
    visible.add_options()                      //
        ("help,h", "show this help and exit")  //
        ("report", po::value<std::string>()->value_name("PATH")->required(),
         "file that receives the pack result as JSON (replaced if it exists)");
    // Boost maps positional words to named options, so TRACK and EXECUTABLE need names here. They
    // stay in a separate group to keep them out of the help.
    po::options_description hidden;
    hidden.add_options()("track", po::value<std::string>())("executable", po::value<std::string>());
    po::options_description all;
    all.add(visible).add(hidden);
    po::positional_options_description positional;
    // Each name takes one word, so a third positional word makes the parser throw a po::error,
    // which ends as a usage error.
    positional.add("track", 1).add("executable", 1);

    po::variables_map values;
    try {
        const po::parsed_options parsed = po::command_line_parser(after_program_name(words))
                                              .options(all)
                                              .positional(positional)
                                              .style(po::command_line_style::default_style)
                                              .run();
        core::refuse_options_as_values(parsed);
        po::store(parsed, values);
        // Help is handled before po::notify, which throws when --report is missing; otherwise
        // --help alone would be refused.
        if (values.count("help")) {
            out << USAGE << "\n\n" << DESCRIPTION << "\n" << visible << std::flush;
            return std::nullopt;
        }
        // The positional words are checked before po::notify, so an empty command line is told
        // about TRACK first and not about --report.
        if (!values.count("track")) throw UsageError{"missing TRACK, the extracted track file to change"};
        if (!values.count("executable")) throw UsageError{"missing EXECUTABLE, the patched executable"};
        po::notify(values);
    } catch (const po::error& error) {
        // Boost's own errors become usage errors too, so they also give the usage line and status
        // 2.
        throw UsageError{error.what()};
    }
    // The three as<std::string>() calls need values that are present: the two checks above and
    // po::notify have made sure of that.
    return Arguments{platform::utf8_path(values["track"].as<std::string>()),
                     platform::utf8_path(values["executable"].as<std::string>()),
                     platform::utf8_path(values["report"].as<std::string>())};
}

// The suffix is added to the whole file name and does not replace its extension: patched.bin is
// described by patched.bin.json.
core::Manifest read_change_manifest(const fs::path& executable) {
    fs::path path = executable;
    path += ".json";
    return core::parse_manifest(platform::host_text_to_utf8(platform::read_text_file(path), path.string()),
                                path.string(), "change manifest");
}

// The report is written only after pack has returned, so a refused pack leaves an existing report
// alone. When writing the report or the output fails, the track has already been changed. No
// durability is passed, so pack flushes the track to storage itself.
int run(std::string_view supported_sha256, const Arguments& arguments, std::ostream& out) {
    const core::Manifest manifest = read_change_manifest(arguments.executable);
    const core::Json result =
        gdi_image::pack(arguments.track, platform::read_file(arguments.executable), manifest, supported_sha256);
    platform::write_text_file(arguments.report, core::to_json_text(result), platform::File::Mode::replace);
    // The flush comes before the stream is tested, so that an error held back by buffering shows
    // up here and gives status 1.
    out << core::to_json_line(result) << "\n" << std::flush;
    if (!out) throw core::Failure("Cannot write the pack result to standard output");
    return 0;
}

// The tool's messages end without a period; those of the libraries it calls end with one.
std::string without_final_period(std::string message) {
    // One period at most is removed, and an empty message passes through unchanged.
    if (message.ends_with('.')) message.pop_back();
    return message;
}

}  // namespace

int run_command_line(std::string_view supported_sha256, const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& err) {
    try {
        const std::optional<Arguments> parsed = parse(arguments, out);
        // No arguments means that help was printed, which counts as success.
        return parsed ? run(supported_sha256, *parsed, out) : 0;
    } catch (const UsageError& error) {
        err << USAGE << "\n" << without_final_period(error.message) << "\n";
        return 2;
    } catch (const std::exception& error) {
        err << without_final_period(error.what()) << "\n";
        return 1;
    }
}

}  // namespace pack_boot_disc
