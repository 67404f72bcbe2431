// The rules over a member list: which paths are safe, which member is the
// image, and which members lie beside it.
#include "disc_archive/members.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "core/failure.hpp"
#include "disc_archive/refusals.hpp"
#include "test_kit/failure.hpp"

namespace {

using disc_archive::Member;
using disc_archive::MemberKind;
using Path = std::optional<std::vector<std::string>>;

// Kept in lower case with the leading period, the form lowercase_extension returns. The "DISC.CdI"
// case below still has to match, so letter case in a member's name must not matter.
constexpr std::string_view IMAGE_EXTENSIONS[] = {".gdi", ".cdi"};

// The default size of 1 serves cases where only name and kind matter. A case that needs an
// encrypted member sets that flag on the returned value.
Member file(std::string name, std::uint64_t size = 1) {
    return {std::move(name), MemberKind::file, size, false};
}
// Callers pass names with and without a trailing slash ("gdi/", "gdi/x.bin"), so it is the kind
// that has to mark a folder, not the spelling.
Member folder(std::string name) {
    return {std::move(name), MemberKind::folder, 0, false};
}

// The chosen member's name, or the refusal's sentence.
std::string choice(const std::vector<Member>& members) {
    // Declared outside the lambda so that it outlives the call; it stays empty when choose_image
    // throws before the assignment.
    std::string chosen;
    const std::string refusal =
        test_kit::failure_of([&] { chosen = members[disc_archive::choose_image(members, IMAGE_EXTENSIONS)].name; });
    return refusal.empty() ? chosen : refusal;
}

TEST(MemberPath, SplitsAtEitherSeparatorAndRefusesWhatLeavesTheFolder) {
    // Three outcomes are kept apart: a list of parts, an empty list for an empty name, and nullopt
    // for a refusal. Empty and "." parts vanish, so "./a//b/" gives a, b. A ".." part refuses even
    // where the result would stay inside, as in "a\..\x.cdi", while "..a" and "b.." are ordinary
    // names.
    const std::pair<const char*, Path> cases[] = {
        {"disc.cdi", Path({"disc.cdi"})},
        {"Duded Ozezo/disc.gdi", Path({"Duded Ozezo", "disc.gdi"})},
        {"./a//b/", Path({"a", "b"})},
        {"a\\b\\track01.bin", Path({"a", "b", "track01.bin"})},
        {"..a/b..", Path({"..a", "b.."})},
        {"", Path(std::vector<std::string>{})},
        {"/etc/passwd", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:x.cdi", std::nullopt},
        {"c:/x.cdi", std::nullopt},
        {"../x.cdi", std::nullopt},
        {"a/../../x.cdi", std::nullopt},
        {"a\\..\\x.cdi", std::nullopt},
        // Windows drops the periods and spaces that end a name, so these name the parent there.
        {"a/.. /x.cdi", std::nullopt},
        {"a/.../x.cdi", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(disc_archive::member_path(name), expected) << name;
}

TEST(MemberNames, ExtensionsInAnyLetterCase) {
    // Only the last period counts, so "a.tar.7Z" gives ".7z". A period that opens the name starts
    // no extension, so ".gdi" gives none, yet "disc." gives a lone period.
    const std::pair<const char*, const char*> extensions[] = {{"Disc.CDI", ".cdi"}, {"a.tar.7Z", ".7z"}, {".gdi", ""},
                                                              {"..x.Zip", ".zip"},  {"disc.", "."},      {"disc", ""}};
    for (const auto& [name, extension] : extensions)
        EXPECT_EQ(disc_archive::lowercase_extension(name), extension) << name;
    for (const char* name : {"release.zip", "RELEASE.ZIP", "release.7Z", "a.b.7z"})
        EXPECT_TRUE(disc_archive::is_archive_name(name)) << name;
    // ".zip" fails because it is all name and no extension; "release.zip.part" fails because only
    // its last extension is looked at.
    for (const char* name : {".zip", "release.7zip", "release.zip.part", "release.rar", "zip"})
        EXPECT_FALSE(disc_archive::is_archive_name(name)) << name;
}

TEST(ChooseImage, TheOneImageOrTheRefusalInOrder) {
    const std::string outside = disc_archive::OUTSIDE;
    // The encrypted member is deliberately not the image: one encrypted file anywhere is enough
    // for the password refusal.
    Member encrypted_readme = file("readme.txt");
    encrypted_readme.encrypted = true;
    // The link's own name lies inside the folder, so its kind alone must bring the refusal.
    const Member link = {"gdi/track01.bin", MemberKind::link, 0, false};
    // Cases with two faults pin the order of the checks. An encrypted readme beside "/etc/x"
    // reports the path, not the password. "a/disc.cdi" and "a/./disc.cdi" both split into a,
    // disc.cdi, so they count as one name held twice and not as several images; the sentence
    // quotes the second spelling.
    const std::pair<std::vector<Member>, std::string> cases[] = {
        {{file("Duded.cdi")}, "Duded.cdi"},
        {{file("readme.txt"), file("DISC.CdI")}, "DISC.CdI"},
        {{folder("gdi/"), file("gdi/disc.gdi"), file("gdi/track01.bin")}, "gdi/disc.gdi"},
        // macOS's resource-fork copy is no second image.
        {{file("__MACOSX/._disc.cdi"), file("disc.cdi")}, "disc.cdi"},
        // Devices and other kinds are never extracted, and no reason to refuse.
        {{{"fifo", MemberKind::other, 0, false}, file("disc.cdi")}, "disc.cdi"},
        {{file("readme.txt"), folder("image.cdi/")}, disc_archive::NO_IMAGE},
        {{}, disc_archive::NO_IMAGE},
        {{file("a/disc.cdi"), file("b/disc.gdi")}, disc_archive::SEVERAL_IMAGES},
        {{file("one.cdi"), file("two.CDI")}, disc_archive::SEVERAL_IMAGES},
        {{file("disc.cdi"), encrypted_readme}, disc_archive::PASSWORD},
        // One unsafe member refuses the whole archive, before anything else is looked at.
        {{file("disc.cdi"), file("../evil.txt")}, outside + "../evil.txt."},
        {{encrypted_readme, file("/etc/x")}, outside + "/etc/x."},
        {{file("gdi/disc.gdi"), link}, outside + "gdi/track01.bin."},
        {{file("a/disc.cdi"), file("a/./disc.cdi")},
         std::string(disc_archive::DAMAGED) + "it holds a/./disc.cdi twice."},
    };
    for (const auto& [members, expected] : cases) EXPECT_EQ(choice(members), expected) << members.size() << " members";
}

TEST(FindBeside, OnlyFilesInTheImagesOwnFolder) {
    // The checks below use positions in this list, so a new member belongs at the end.
    const std::vector<Member> members = {folder("gdi/"),      file("gdi/disc.gdi"),     file("gdi\\track01.bin"),
                                         file("track02.raw"), folder("gdi/x.bin"),      file("gdi/sub/track03.bin"),
                                         file("track03.bin"), file("other/track03.bin")};
    const auto beside = [&](std::size_t image, const char* name) {
        return disc_archive::find_beside(members, image, name);
    };
    // The image is spelled with a slash and the track with a backslash, so folders have to be
    // compared by parts, not as raw text.
    EXPECT_EQ(beside(1, "track01.bin"), 2u);
    // Each name exists somewhere in the list but not as a file beside the image: at the top level,
    // as a folder, in other folders, or only as part of a longer path.
    for (const char* absent : {"track02.raw", "x.bin", "track03.bin", "sub"})
        EXPECT_EQ(beside(1, absent), std::nullopt) << absent;
    // Member 6 has no folder, so its neighbours are the top-level files.
    EXPECT_EQ(beside(6, "track02.raw"), 3u);
}

// As the system that unpacked the archive finds them: the exact name first,
// then the one name that differs only in letter case, folders included.
TEST(FindBeside, LetterCaseAsAnUnpackedFolderHasIt) {
    const std::string several = disc_archive::SEVERAL_IMAGES;
    // Stands for an empty result; no member in the cases bears this name, so it can't be mistaken
    // for a find.
    const std::string none = "none";
    // With track01.bin and TRACK01.BIN both present, asking for "track01.bin" finds the exact one,
    // but "Track01.bin" fits both equally and is refused. The accented names fail if only ASCII
    // letters are folded.
    const std::tuple<std::vector<Member>, const char*, std::string> cases[] = {
        {{file("Disc/disc.gdi"), file("Disc/track01.bin")}, "Track01.bin", "Disc/track01.bin"},
        {{file("Disc/disc.gdi"), file("DISC/TRACK01.BIN")}, "track01.bin", "DISC/TRACK01.BIN"},
        {{file("\u00c9t\u00e9/disc.gdi"), file("\u00e9T\u00c9/Tr\u00c4ck.bin")},
         "tr\u00e4ck.bin",
         "\u00e9T\u00c9/Tr\u00c4ck.bin"},
        {{file("disc.gdi"), file("track01.bin"), file("TRACK01.BIN")}, "track01.bin", "track01.bin"},
        {{file("disc.gdi"), file("track01.bin"), file("TRACK01.BIN")}, "Track01.bin", several},
        {{file("disc.gdi"), file("other/track01.bin")}, "Track01.bin", none},
    };
    // The image is the first member in every case, hence the index 0 below.
    for (const auto& [members, name, expected] : cases) {
        std::string found;
        const std::string refusal = test_kit::failure_of([&] {
            const auto index = disc_archive::find_beside(members, 0, name);
            found = index ? members[*index].name : none;
        });
        EXPECT_EQ(refusal.empty() ? found : refusal, expected) << name;
    }
}

// A name in a sentence is one line of text the patcher controls.
TEST(ShownName, EscapesWhatWouldMoveOrHideTextAndCutsLongNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Duded Ozezo (English Final ver.).cdi", "Duded Ozezo (English Final ver.).cdi"},
        {"tr\u00e1ck \u00b7 01.bin", "tr\u00e1ck \u00b7 01.bin"},
        {"../x.\nPatch complete.\x1b[2K\u202Egdi.exe", "../x.\\x0APatch complete.\\x1B[2K\\u202Egdi.exe"},
        {"a\tb\rc\x7f\u0085\u2028\u2066", "a\\x09b\\x0Dc\\x7F\\x85\\u2028\\u2066"},
        {"caf\xe9", "caf\\xE9"},
        {std::string(100, 'a'), std::string(disc_archive::SHOWN_NAME_LENGTH, 'a') + "\u2026"},
        {std::string(disc_archive::SHOWN_NAME_LENGTH, 'b'), std::string(disc_archive::SHOWN_NAME_LENGTH, 'b')},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(disc_archive::shown_name(name), shown) << name;
    // The 3 is the ellipsis, U+2026, which takes three bytes in UTF-8; each x takes one.
    EXPECT_EQ(disc_archive::shown_name(std::string(60'000, 'x')).size(), disc_archive::SHOWN_NAME_LENGTH + 3);
}

}  // namespace
