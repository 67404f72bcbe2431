// The engine's entry points on the release as players download it: the GDI
// folder and the CDI image in zip and 7z archives.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "check_folder.hpp"
#include "core/digest.hpp"
#include "disc_archive/refusals.hpp"
#include "fixtures.hpp"
#include "gdi_image/descriptor.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"
#include "staging.hpp"
#include "synthetic/archive.hpp"
#include "test_kit/temporary_folder_override.hpp"

namespace {

using namespace fixtures;
using synthetic::ArchiveFormat;
using synthetic::ArchiveMember;

constexpr ArchiveFormat FORMATS[] = {ArchiveFormat::zip, ArchiveFormat::seven_zip};
const char* extension(ArchiveFormat format) {
    return format == ArchiveFormat::zip ? ".zip" : ".7z";
}

// Compared letter for letter with what the engine throws.
constexpr const char* UNSUPPORTED_CDI =
    "Unsupported, damaged or already patched CDI. Use Duded Ozezo (English Final ver.).cdi from the original English "
    "Final archive.";
constexpr const char* COMPLETE = "Patch complete. Original image unchanged.";

// The GDI release's archives, written once per test program.
fs::path gdi_archive(ArchiveFormat format) {
    // Static, so the paths handed out stay usable by every later test. The tests only read or copy
    // these archives; one that damages an archive works on its own copy.
    static test_kit::ScratchFolder folder("dudedozezo-archives-");
    static std::map<ArchiveFormat, fs::path> written;
    if (!written.count(format)) written[format] = synthetic::write_gdi_archive(release(), folder.path(), format);
    return written[format];
}

// Points the system's temporary folder, where the check extracts, at a
// folder of the test's own, so that what it leaves there can be seen. The
// shared release and its archives are made first, in the usual place.
class TemporaryFolder {
public:
    // Members are initialised in the order of their declaration: prepared() runs for `path_`
    // first, and only then does `override_` redirect the temporary folder. The folder therefore
    // exists before the system is pointed at it.
    explicit TemporaryFolder(const fs::path& folder) : path_(prepared(folder)), override_(folder) {
        // Compared as text: Wine's libstdc++ cannot tell whether two folders are one.
        EXPECT_EQ((fs::temp_directory_path() / "").lexically_normal(), (folder / "").lexically_normal());
    }
    // A staging folder or a mark left behind would both count as content, so this one test covers
    // the two.
    bool empty() const { return fs::is_empty(path_); }

private:
    // Calling gdi_archive for both formats here fills its cache. Without that, a first call under
    // the override would put the shared archives' scratch folder inside the folder that must end
    // up empty.
    static fs::path prepared(const fs::path& folder) {
        for (const ArchiveFormat format : FORMATS) gdi_archive(format);
        fs::create_directories(folder);
        return folder;
    }

    fs::path path_;
    test_kit::TemporaryFolderOverride override_;
};

// Names at the top level only. A set makes the comparison independent of the order in which the
// system lists them, and an unexpected extra name fails it as surely as a missing one.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Every file of an output folder with its digest.
std::map<std::string, std::string> digests(const fs::path& folder) {
    // Keyed by file name, so two equal maps mean the same names with the same content. The folder
    // must hold files only, since each entry is digested.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = core::digest(entry.path());
    return files;
}

TEST(ArchivedRelease, ChecksEitherFormatWithItsExtensionInAnyCase) {
    test_kit::ScratchFolder folder;
    const TemporaryFolder temporary(folder / "tmp");
    // Names that differ in more than their case, since Windows takes those for one file.
    const std::pair<ArchiveFormat, const char*> cases[] = {{ArchiveFormat::zip, "lower.zip"},
                                                           {ArchiveFormat::zip, "UPPER.ZIP"},
                                                           {ArchiveFormat::seven_zip, "lower.7z"},
                                                           {ArchiveFormat::seven_zip, "Mixed.7Z"}};
    // The last message of a successful check, built from the manifest so that it follows the
    // product's name there.
    const std::string verified = "Verified: " + release().manifest["product"].get<std::string>();
    for (const auto& [format, name] : cases) {
        fs::copy_file(gdi_archive(format), folder / name);
        Recorder recorder;
        const auto result = patch_disc::validate(folder / name, release().package, identity(), recorder.callback());
        // The executable the check returns must have the digest the manifest gives, which shows
        // that the bytes came through extraction unchanged.
        EXPECT_EQ(core::sha256_hex(result.executable), release().manifest["output_sha256"]) << name;
        // Each track's check message while it is extracted, with the share of the whole image written.
        ASSERT_GE(recorder.events.size(), 4u) << name;
        EXPECT_EQ(recorder.events.back(), (Event{verified, 100})) << name;
        std::set<std::string> messages;
        // Stops before the last event, which is the "Verified" one tested above. The percentage
        // must never fall from one event to the next, so it counts the whole image and does not
        // start again at each track.
        for (std::size_t i = 0; i + 1 < recorder.events.size(); ++i) {
            messages.insert(recorder.events[i].message);
            if (i > 0) {
                EXPECT_GE(recorder.events[i].percent, recorder.events[i - 1].percent) << name;
            }
        }
        // Equal sets: each of the expected check messages was seen at least once and no other
        // message came between them.
        EXPECT_EQ(messages, (std::set<std::string>(std::begin(CHECKING), std::end(CHECKING)))) << name;
        // The event just before "Verified" has already reached 100. The assertion of at least four
        // events keeps this index in range.
        EXPECT_EQ(recorder.events[recorder.events.size() - 2].percent, 100) << name;
        // Looked at while `result` is still alive: what the check returns does not depend on the
        // extracted files.
        EXPECT_TRUE(temporary.empty()) << name;
    }
}

// A check that was killed cannot remove its folder; the next check does, and
// leaves alone what only looks like one.
TEST(ArchivedRelease, CheckRemovesWhatAKilledCheckLeft) {
    test_kit::ScratchFolder folder;
    const TemporaryFolder temporary(folder / "tmp");
    // Shaped like a real leftover: the check's prefix, some drawn letters, a partly extracted file
    // inside and a mark beside it.
    const fs::path dead = folder / "tmp" / (std::string(patch_disc::CHECK_FOLDER_PREFIX) + "dead");
    fs::create_directories(dead);
    platform::write_text_file(dead / "disc.cdi", "partly extracted");
    // The full mark text is needed, because remove_marked deletes a folder only when its mark was
    // written whole. It is written as a plain file, so nobody holds its lock and it counts as
    // abandoned.
    platform::write_text_file(patch_disc::StagingFolder::mark_of(dead), patch_disc::STAGING_MARK_TEXT);
    // Has the prefix but no mark. The clean-up starts from the marks it finds, so it never comes
    // to this folder.
    const fs::path lookalike = folder / "tmp" / (std::string(patch_disc::CHECK_FOLDER_PREFIX) + "not-ours");
    fs::create_directories(lookalike);
    patch_disc::validate(gdi_archive(ArchiveFormat::zip), release().package, identity());
    // The dead folder, its mark and the new check's own folder are all gone; only the lookalike
    // remains.
    EXPECT_EQ(entries(folder / "tmp"), std::set<std::string>{lookalike.filename().string()});
}

TEST(ArchivedRelease, PatchIsTheSameAsFromTheExtractedImage) {
    test_kit::ScratchFolder folder;
    const TemporaryFolder temporary(folder / "tmp");
    // The unpacked image gives the reference that both archive formats are compared with.
    patch_disc::apply(release().gdi, folder / "from-image", release().package, identity());
    const auto expected = digests(folder / "from-image");
    for (const ArchiveFormat format : FORMATS) {
        // Gives "from.zip" and "from.7z", which name output folders here, not archives.
        const std::string name = std::string("from") + extension(format);
        Recorder recorder;
        EXPECT_EQ(
            patch_disc::apply(gdi_archive(format), folder / name, release().package, identity(), recorder.callback()),
            folder / name / "disc.gdi");
        EXPECT_EQ(digests(folder / name), expected) << name;
        // The extraction was the copy: nothing is copied again.
        for (const Event& event : recorder.events) EXPECT_FALSE(event.message.starts_with("Copying")) << event;
        EXPECT_EQ(recorder.events.back(), (Event{COMPLETE, 100}));
    }
    // The exact list also proves that no staging folder or mark stayed beside the outputs, where a
    // patch makes them.
    EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"tmp", "from-image", "from.zip", "from.7z"}));
    EXPECT_TRUE(temporary.empty());
}

// An archive of the GDI release with `change` made to its members.
using Change = std::function<void(std::vector<ArchiveMember>&, const fs::path& scratch)>;

// Needs the "/" before the name, so it finds only members inside a folder. The result refers into
// `members`: adding a member afterwards may leave it dangling.
ArchiveMember& member_named(std::vector<ArchiveMember>& members, const std::string& file) {
    for (ArchiveMember& member : members)
        if (member.name.ends_with("/" + file)) return member;
    throw std::runtime_error("no member " + file);
}

// track02.raw's bytes after `edit`, written beside the test's archives.
Change track2_edited(std::function<void(core::Bytes&)> edit) {
    // `edit` is captured by value, because the returned change is called long after track2_edited
    // has returned.
    return [edit](std::vector<ArchiveMember>& members, const fs::path& scratch) {
        core::Bytes bytes = platform::read_file(release_folder() / "track02.raw");
        edit(bytes);
        // Written to the case's scratch folder, and the member is pointed there, so the release
        // shared by the other tests keeps its own track.
        platform::write_file(scratch / "track02.raw", bytes);
        member_named(members, "track02.raw").source = scratch / "track02.raw";
    };
}

TEST(ArchivedRelease, RefusalsLeaveNothingBehind) {
    test_kit::ScratchFolder folder;
    const std::string outside = disc_archive::OUTSIDE;
    const std::string damaged_archive = disc_archive::DAMAGED;
    struct Case {
        const char* what;
        ArchiveFormat format;
        Change change;
        std::string message;  // a refusal that ends with the library's text is matched by its start
    };
    // Each row starts from a good archive and changes one thing. The two damaged tracks differ in
    // kind: flipping one bit of byte 1000 keeps the length and alters the content, while adding a
    // byte keeps the content and alters the length.
    const Case cases[] = {
        {"no image", ArchiveFormat::zip, [](auto& m, auto&) { m = {ArchiveMember::text("readme.txt", "hello")}; },
         disc_archive::NO_IMAGE},
        {"a track missing", ArchiveFormat::zip, [](auto& m, auto&) { m.pop_back(); }, disc_archive::NO_IMAGE},
        {"a track in another folder", ArchiveFormat::seven_zip,
         [](auto& m, auto&) { member_named(m, "track02.raw").name = "elsewhere/track02.raw"; }, disc_archive::NO_IMAGE},
        {"a second image", ArchiveFormat::zip,
         [](auto& m, auto&) { m.push_back(ArchiveMember::text("extra.cdi", "x")); }, disc_archive::SEVERAL_IMAGES},
        {"a path to the parent", ArchiveFormat::zip,
         [](auto& m, auto&) { m.push_back(ArchiveMember::text("../evil.txt", "x")); }, outside + "../evil.txt."},
        {"an absolute path", ArchiveFormat::seven_zip,
         [](auto& m, auto&) { m.push_back(ArchiveMember::text("/tmp/evil.txt", "x")); }, outside + "/tmp/evil.txt."},
        {"a link", ArchiveFormat::zip,
         [](auto& m, auto&) { m.push_back(ArchiveMember::symlink("Duded Ozezo (DCHQ Final English)/up", "..")); },
         outside + "Duded Ozezo (DCHQ Final English)/up."},
        {"a track changed", ArchiveFormat::seven_zip, track2_edited([](core::Bytes& b) { b[1000] ^= 1; }), damaged(2)},
        {"a track one byte long", ArchiveFormat::zip, track2_edited([](core::Bytes& b) { b.push_back(0); }),
         damaged(2)},
        {"another descriptor", ArchiveFormat::zip,
         [](auto& m, auto&) { member_named(m, "disc.gdi") = ArchiveMember::text(m[1].name, "2\n"); },
         gdi_image::UNSUPPORTED_GDI},
        {"a small CDI", ArchiveFormat::seven_zip, [](auto& m, auto&) { m = {ArchiveMember::text("x.CDI", "x")}; },
         UNSUPPORTED_CDI},
        {"a track in two letter cases, neither the descriptor's", ArchiveFormat::zip,
         [](auto& m, auto&) {
             ArchiveMember& track = member_named(m, "track01.bin");
             // "track01.bin" has 11 letters, so replacing the last 11 changes the file name and
             // keeps the folder before it.
             track.name.replace(track.name.size() - 11, 11, "Track01.bin");
             // A copy, not a reference: it needs a name of its own, and push_back may move the
             // member that `track` refers to. Both names then match the descriptor's "track01.bin"
             // when case is ignored and neither matches it exactly, so there is no way to choose.
             ArchiveMember other = track;
             other.name.replace(other.name.size() - 11, 11, "TRACK01.BIN");
             m.push_back(other);
         },
         disc_archive::SEVERAL_IMAGES},
    };
    const fs::path tmp = folder / "tmp";
    const TemporaryFolder temporary(tmp);
    // Numbers both the case and the parent folders. A case reads it before refused_alike raises
    // it, so "case3" goes with "parent3", and the later calls go on counting without a clash.
    int i = 0;
    // Runs the check and the patch on the same archive and expects the same refusal from both. The
    // parent is new for each call, so finding it empty proves that neither the output nor a
    // staging folder was left.
    const auto refused_alike = [&](const std::string& what, const fs::path& archive, const std::string& message) {
        const fs::path parent = folder / ("parent" + std::to_string(i++));
        fs::create_directory(parent);
        const std::string checked = failure_of([&] { patch_disc::validate(archive, release().package, identity()); });
        const std::string patched =
            failure_of([&] { patch_disc::apply(archive, parent / "out", release().package, identity()); });
        for (const std::string& refusal : {checked, patched}) {
            // A message that ends in ": " is continued by text the test does not fix, so only its
            // start and the closing full stop are compared. All others must match whole.
            if (message.ends_with(": "))
                EXPECT_TRUE(refusal.starts_with(message) && refusal.ends_with(".")) << what << ": " << refusal;
            else
                EXPECT_EQ(refusal, message) << what;
        }
        EXPECT_TRUE(fs::is_empty(parent)) << what;
        EXPECT_TRUE(temporary.empty()) << what;
    };
    for (const Case& c : cases) {
        const fs::path scratch = folder / ("case" + std::to_string(i));
        fs::create_directory(scratch);
        std::vector<ArchiveMember> members = synthetic::gdi_members(release());
        c.change(members, scratch);
        const fs::path archive = scratch / (std::string("release") + extension(c.format));
        synthetic::write_archive(archive, c.format, members);
        refused_alike(c.what, archive, c.message);
    }

    // Made once with 7-Zip; libarchive reads no encrypted member.
    refused_alike("a password", platform::utf8_path(PASSWORD_FIXTURE), disc_archive::PASSWORD);
    for (const ArchiveFormat format : FORMATS) {
        const fs::path truncated = folder / (std::string("truncated") + extension(format));
        fs::copy_file(gdi_archive(format), truncated);
        // Cuts the copy to two thirds, 900 bytes to 600 for example. The beginning stays intact,
        // so the damage lies in what is missing from the end.
        fs::resize_file(truncated, platform::file_size(truncated) * 2 / 3);
        refused_alike("truncated", truncated, damaged_archive);
    }
    // The extension alone sends this file to the archive reader; its content is what gets refused.
    // The library's text is known here, so the whole message is compared.
    platform::write_text_file(folder / "text.zip", "This is no archive.\n");
    refused_alike("no archive", folder / "text.zip", damaged_archive + "Unrecognized archive format.");
}

// Unpacked on Windows, a descriptor naming "TRACK01.BIN" opens "track01.bin": so does the archive's check.
TEST(ArchivedRelease, TrackNamesAreFoundInAnyLetterCase) {
    test_kit::ScratchFolder folder;
    const TemporaryFolder temporary(folder / "tmp");
    for (const ArchiveFormat format : FORMATS) {
        std::vector<ArchiveMember> members = synthetic::gdi_members(release());
        ArchiveMember& descriptor = member_named(members, "disc.gdi");
        std::string text = platform::read_text_file(release().gdi);
        for (const char* track : {"track01.bin", "track02.raw", "track03.bin"}) {
            // The assertion that follows stops the test if the descriptor no longer names the
            // track. Otherwise the loop would index from npos.
            const std::size_t at = text.find(track);
            ASSERT_NE(at, std::string::npos) << track;
            // Changes the first seven letters only: "track01.bin" becomes "TRACK01.bin" in the
            // descriptor, while the archive's member keeps its lower-case name. The cast is needed
            // because toupper is undefined for negative values.
            for (std::size_t c = at; c < at + 7; ++c) text[c] = char(std::toupper(static_cast<unsigned char>(text[c])));
        }
        // Keeps the member's name and place and replaces only its text. The tracks are untouched,
        // so the check must give the same executable as for the unchanged release.
        descriptor = ArchiveMember::text(descriptor.name, text);
        const fs::path archive = folder / (std::string("upper") + extension(format));
        synthetic::write_archive(archive, format, members);
        const auto result = patch_disc::validate(archive, release().package, identity());
        EXPECT_EQ(core::sha256_hex(result.executable), release().manifest["output_sha256"]) << extension(format);
    }
}

// A FIFO or a folder named like an archive or an image is refused at once:
// opening a FIFO to read it would wait for a writer for ever.
TEST(ArchivedRelease, OnlyRegularFilesAreRead) {
    test_kit::ScratchFolder folder;
    constexpr const char* NOT_A_FILE =
        "The selected image is not a file; select the .cdi, .gdi or .chd image, or the archive it came in.";
    // The folder case runs on every system; the FIFOs are added only where mkfifo exists.
    std::vector<fs::path> specials = {folder / "folder.zip"};
    fs::create_directory(specials[0]);
#ifndef _WIN32
    // Covers both archive formats and both plain images, so the refusal has to come before any of
    // their readers opens the file.
    for (const char* name : {"x.zip", "x.7z", "x.cdi", "x.gdi"}) {
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
        specials.push_back(folder / name);
    }
#endif
    for (const fs::path& special : specials) {
        EXPECT_EQ(failure_of([&] { patch_disc::validate(special, release().package, identity()); }), NOT_A_FILE)
            << special;
        EXPECT_EQ(failure_of([&] { patch_disc::apply(special, folder / "out", release().package, identity()); }),
                  NOT_A_FILE)
            << special;
    }
}

TEST(ArchivedRelease, CancellingAtAnyBlockLeavesNothingBehind) {
    test_kit::ScratchFolder folder;
    const fs::path tmp = folder / "tmp";
    const TemporaryFolder temporary(tmp);
    const fs::path output = folder / "out";
    for (const ArchiveFormat format : FORMATS) {
        // The check is run first and then the patch, each with its own count of flag tests, since
        // a patch goes on testing the flag after the extraction.
        for (const bool patch : {false, true}) {
            const auto run = [&](const core::CancelFlag* cancel) {
                if (patch)
                    patch_disc::apply(gdi_archive(format), output, release().package, identity(), {}, cancel);
                else
                    patch_disc::validate(gdi_archive(format), release().package, identity(), {}, cancel);
            };
            // Every test of the flag that a whole run makes: the start, each header, each block extracted or
            // passed over, and (for the patch) those that follow the extraction.
            TrippingCancel never(1'000'000);
            // A full run whose flag is meant not to trip. It counts how often the flag is tested,
            // and that count bounds the loop below.
            run(&never);
            // The full patch made the output, which would spoil the runs that follow. After a
            // check there is nothing to remove, and remove_all accepts that.
            fs::remove_all(output);
            const std::string what = std::string(patch ? "patch from " : "check of ") + extension(format);
            // In steps that meet every phase without running the whole count.
            for (long k = 1; k < never.tests(); k += 3) {
                // Trips at test k. With ten tests counted, k takes 1, 4 and 7.
                TrippingCancel cancel(k);
                EXPECT_EQ(failure_of([&] { run(&cancel); }), core::CancelledError::MESSAGE) << what << " at " << k;
                // Only "tmp" may be left: no output, even when the patch was stopped late, and no
                // staging folder or mark beside it. Each run therefore begins from the same state
                // as the one before.
                EXPECT_EQ(entries(folder.path()), std::set<std::string>{"tmp"}) << what << " at " << k;
                EXPECT_TRUE(temporary.empty()) << what << " at " << k;
            }
        }
    }
}

const synthetic::Written& cdi_release() {
    return synthetic::shared_release(true);
}

TEST(ArchivedCdi, PatchFrom7zIsTheSameAsFromTheImage) {
    test_kit::ScratchFolder folder;
    // Written to this test's own folder, unlike the GDI archives, which are shared.
    const fs::path archive = synthetic::write_cdi_archive(cdi_release(), folder.path(), ArchiveFormat::seven_zip);
    Recorder recorder;
    EXPECT_EQ(patch_disc::apply(archive, folder / "from.7z", cdi_release().package, cdi_release().identity(),
                                recorder.callback()),
              folder / "from.7z" / "disc.cdi");
    patch_disc::apply(cdi_release().cdi, folder / "from-image", cdi_release().package, cdi_release().identity());
    // The image and the archive must lead to the same files with the same content.
    EXPECT_EQ(digests(folder / "from.7z"), digests(folder / "from-image"));

    // The check's message moves with the bytes extracted; the extraction was the copy.
    const std::string product = cdi_release().manifest["product"];
    ASSERT_GE(recorder.events.size(), 4u);
    // Finds the event that ends the check. The bound is tested before the element is read, and the
    // assertion after the loop stops the test if no such event came.
    std::size_t verified = 0;
    while (verified < recorder.events.size() && recorder.events[verified].message != "Verified: " + product + " CDI")
        ++verified;
    ASSERT_LT(verified, recorder.events.size());
    // The check has one message throughout, so only the number of events shows that progress was
    // reported during the extraction and not just at its ends.
    EXPECT_GT(verified, 50u);
    for (std::size_t i = 0; i < verified; ++i) {
        EXPECT_EQ(recorder.events[i].message, "Checking English Final CDI\u2026");
        if (i > 0) {
            EXPECT_GE(recorder.events[i].percent, recorder.events[i - 1].percent);
        }
    }
    // Sector writing follows the verification directly, with no copying step in between.
    EXPECT_EQ(recorder.events[verified + 1].message, "Writing CDI sectors and error correction\u2026");
    EXPECT_EQ(recorder.events.back(), (Event{COMPLETE, 100}));
}

}  // namespace
