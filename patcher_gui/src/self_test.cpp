/*
 * Runs the patcher as a window or, when the options ask for it, as an unattended self-test that
 * leaves a JSON record. run_program builds the window and the patcher, then either starts the
 * event loop or passes both on to run_self_test. There the window is hidden, the record gathered
 * and written, and the window destroyed, whether or not a step threw.
 */
#include "patcher_gui/self_test.hpp"

#include "build_settings/build_settings.hpp"
#include "core/package.hpp"
#include "patch_disc/patch_disc.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"

namespace patcher_gui {

namespace {

core::Json self_test_record(tcl::MainWindow& window, Patcher& patcher, const CommandLine& options,
                            const core::ReleaseIdentity& identity) {
    window.update();
    core::Json record = core::Json::object();
    record["tk"] = tcl::eval(window.interp(), "info patchlevel");
    record["product"] = core::read_manifest(patcher.package()).product();
    record["frozen"] = build_settings::DISTRIBUTION;
    record["executable"] = platform::running_program_path().string();

    patcher.instructions();
    window.update();
    const std::string connection = core::read_connection_text(patcher.package());
    // Kept as true or false in the record, while a check that throws ends the self-test without
    // any record.
    record["connection_instructions"] = connection.find(identity.service_address) != std::string::npos;

    // An output path without an image is ignored. "validated" is never false: when validate
    // throws, no record is returned.
    if (options.test_image) {
        const std::filesystem::path image = platform::utf8_path(*options.test_image);
        patch_disc::validate(image, patcher.package(), identity);
        record["validated"] = true;
        if (options.test_output) {
            // In the system's own form, as the window shows it, whatever form the option had.
            record["patched"] = patch_disc::apply(image, platform::utf8_path(*options.test_output), patcher.package(),
                                                  identity, {}, nullptr, options.test_output_form.value_or(""))
                                    .make_preferred()
                                    .string();
        }
    }
    return record;
}

}  // namespace

// options.self_test must hold a value, since it names the result file.
void run_self_test(tcl::MainWindow& window, Patcher& patcher, const CommandLine& options,
                   const core::ReleaseIdentity& identity) {
    window.withdraw();
    try {
        const core::Json record = self_test_record(window, patcher, options, identity);
        // Written last, so a failure anywhere leaves an existing result file untouched.
        platform::write_text_file(platform::utf8_path(*options.self_test), core::to_json_text(record),
                                  platform::File::Mode::replace);
    } catch (...) {
        window.destroy();
        throw;
    }
    window.destroy();
}

void run_program(const CommandLine& options, const core::ReleaseIdentity& identity) {
    // Declared before the patcher, so that the interpreter the patcher was given is deleted after
    // it.
    tcl::MainWindow window;
    Patcher patcher(window.interp(), {}, default_engine(identity));
    if (options.self_test) {
        run_self_test(window, patcher, options, identity);
    } else {
        window.run();
    }
}

}  // namespace patcher_gui
