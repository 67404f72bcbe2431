// A patch written as a CHD: from a CHD by default, from a GDI when asked. The
// CHD holds the GDI output's very tracks, as the CHD tool reads them.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "core/digest.hpp"
#include "core/json_text.hpp"
#include "fixtures.hpp"
#include "platform/file.hpp"
#include "platform/injected_fault.hpp"
#include "test_kit/process.hpp"
#include "test_kit/system.hpp"
#include "test_kit/tripping_cancel.hpp"

namespace {

using namespace fixtures;

constexpr const char* COMPLETE = "Patch complete. Original image unchanged.";

// The release's GDI as the build's CHD tool wrote it.
fs::path release_chd() {
    return fs::path(CHD_FOLDER) / "release-cdlz_cdzl_cdfl.chd";
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(ChdOutput, APatchOfAChdIsAChdHoldingTheGdiOutputsTracks) {
    test_kit::ScratchFolder folder;
    Recorder recorder;
    const fs::path written =
        patch_disc::apply(release_chd(), folder / "from-chd", release().package, identity(), recorder.callback());
    EXPECT_EQ(written, folder / "from-chd" / "disc.chd");
    EXPECT_EQ(entries(folder / "from-chd"), (std::set<std::string>{"disc.chd", patch_disc::REPORT_FILE}));
    EXPECT_EQ(recorder.events.back(), (Event{COMPLETE, 100.0}));
    const core::Json report =
        core::parse_json(platform::read_text_file(folder / "from-chd" / patch_disc::REPORT_FILE), "report");
    EXPECT_EQ(report["tracks"], (core::Json::array({{{"name", "disc.chd"}, {"sha256", core::digest(written)}}})));

    // A GDI patched into a CHD gives the same bytes; the patched image is no original.
    patch_disc::apply(release().gdi, folder / "from-gdi", release().package, identity(), {}, nullptr, "chd");
    EXPECT_EQ(core::digest(folder / "from-gdi" / "disc.chd"), core::digest(written));
    EXPECT_EQ(failure_of([&] { patch_disc::validate(written, release().package, identity()); }), damaged(3));

    if (test_kit::under_wine()) return;  // Wine cannot wait for the build machine's CHD tool
    const test_kit::Outcome verified = test_kit::run({CHDMAN, "verify", "-i", written.string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    patch_disc::apply(release().gdi, folder / "gdi", release().package, identity());
    fs::create_directory(folder / "extracted");
    const test_kit::Outcome extracted = test_kit::run(
        {CHDMAN, "extractcd", "-i", written.string(), "-o", (folder / "extracted" / "disc.gdi").string()});
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    for (const auto& [theirs, ours] : {std::pair{"disc01.bin", "track01.bin"}, std::pair{"disc02.raw", "track02.bin"},
                                       std::pair{"disc03.bin", "track03.bin"}})
        EXPECT_EQ(core::digest(folder / "extracted" / theirs), core::digest(folder / "gdi" / ours)) << ours;
}

TEST(ChdOutput, ACancelOrAFullDiskWhileWritingLeavesNothing) {
    test_kit::ScratchFolder folder;
    const auto patch = [&](const core::CancelFlag* cancel) {
        patch_disc::apply(release().gdi, folder / "out", release().package, identity(), {}, cancel, "chd");
    };
    test_kit::TrippingCancel never(100'000'000);
    patch(&never);
    fs::remove_all(folder / "out");
    // The last points are the CHD's hunks and its digest; a sample of them.
    for (long k = never.tests() - 1; k > never.tests() / 2; k -= never.tests() / 16) {
        test_kit::TrippingCancel cancel(k);
        EXPECT_EQ(failure_of([&] { patch(&cancel); }), core::CancelledError::MESSAGE) << k;
        EXPECT_TRUE(fs::is_empty(folder.path())) << k;
    }

#ifndef _WIN32  // only the POSIX file layer meets injected faults
    // The first flush is the CHD's, by its digest.
    const platform::InjectedFault full(platform::InjectedFault::Call::flush, folder.path(), ENOSPC);
    EXPECT_NE(failure_of([&] { patch(nullptr); }).find("No space left on device"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(folder.path()));
#endif
}

}  // namespace
