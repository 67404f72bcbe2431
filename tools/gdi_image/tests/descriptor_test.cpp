/*
 * Checks how GDI descriptor text is turned into track records, how bad text is refused, and how
 * records are written back as text. Most cases start from one valid three-track descriptor and
 * replace its second track line, so a result can be traced to that line. Accepted rows compare
 * whole record lists, and refused rows compare the exact failure message. The later tests use real
 * files in a scratch folder, for decoding and opening failures, and then feed the writer's output
 * back to the parser.
 */
#include "gdi_image/descriptor.hpp"

#include <gtest/gtest.h>

#include "core/failure.hpp"
#include "core/line_endings.hpp"
#include "platform/file.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"
#include "test_kit/system.hpp"

namespace {

using gdi_image::TrackRecord;

// These sentences are compared in full, so a change of wording or punctuation in the parser must
// be repeated here.
constexpr const char* NOT_SUPPORTED = "Expected the supported three-track Duded Ozezo GDI.";
constexpr const char* BAD_LINE = "Unsupported GDI track record or nonzero file offset.";
constexpr const char* NOT_LOCAL = "Track filenames must be local to the GDI folder.";
constexpr const char* DUPLICATE = "Duplicate track filenames.";

// Field order is track number, start LBA, control, sector size, file name, file offset. The offset
// must be written as a plain 0.
const std::string TRACK1 = "1 0 4 2352 track01.bin 0";
const std::string TRACK2 = "2 450 0 2352 track02.raw 0";
const std::string TRACK3 = "3 45000 4 2048 track03.bin 0";
// Built from the three strings above, so it must stay below them: globals in one source file are
// initialised in order of definition.
const std::string RELEASE = "3\n" + TRACK1 + "\n" + TRACK2 + "\n" + TRACK3 + "\n";

// What RELEASE parses to. A record has no member for the trailing file offset, since only 0 is
// accepted there.
const std::vector<TrackRecord> RELEASE_RECORDS = {
    {1, 0, 4, 2352, "track01.bin"}, {2, 450, 0, 2352, "track02.raw"}, {3, 45000, 4, 2048, "track03.bin"}};

std::vector<TrackRecord> parse(const std::string& text) {
    return gdi_image::parse_gdi_text(text, "disc.gdi");
}

// The parsed records are dropped; only the failure message matters to the callers.
std::string parse_failure(const std::string& text) {
    return test_kit::failure_of([&] { parse(text); });
}

// The release descriptor with its second track line replaced.
std::string with_track2(const std::string& line) {
    // Tracks 1 and 3 stay valid, so a refusal comes from the given line or from its clash with a
    // neighbour's name.
    return "3\n" + TRACK1 + "\n" + line + "\n" + TRACK3 + "\n";
}

struct Accepted {
    const char* what;
    std::string text;
    std::vector<TrackRecord> records;
};

TEST(ParseGdi, AcceptsEveryFormOfTheSupportedDescriptor) {
    // Copies the expected records and swaps index 1, the second track, to match what with_track2
    // does to the text.
    auto records_with_track2 = [](TrackRecord second) {
        auto records = RELEASE_RECORDS;
        records[1] = std::move(second);
        return records;
    };
    // The byte-order mark is a separate literal because a hex escape takes in every hex digit that
    // follows, so "\xBF3" would swallow the 3. Track fields are read by value: "02 0450" gives 2
    // and 450, and so do the Arabic-Indic digits. 9223372036854775807 still fits in 64 bits; one
    // more gives an empty optional, not a failure.
    const std::vector<Accepted> cases = {
        {"plain", RELEASE, RELEASE_RECORDS},
        {"byte-order mark and CR LF",
         "\xEF\xBB\xBF"
         "3\r\n" +
             TRACK1 + "\r\n" + TRACK2 + "\r\n" + TRACK3 + "\r\n",
         RELEASE_RECORDS},
        {"no final line end", "3\n" + TRACK1 + "\n" + TRACK2 + "\n" + TRACK3, RELEASE_RECORDS},
        {"blank and white lines everywhere",
         "\n \t\n3\n\n" + TRACK1 + "\n   \n" + TRACK2 + "\n\u00a0\n" + TRACK3 + "\n\n\n", RELEASE_RECORDS},
        {"every other line boundary", "3\v" + TRACK1 + "\f" + TRACK2 + "\x1c" + TRACK3 + "\x1d\x1e\u0085\u2028\u2029\r",
         RELEASE_RECORDS},
        {"lines trimmed", "  3\t\n\t" + TRACK1 + "  \n" + TRACK2 + "\u3000\n" + TRACK3, RELEASE_RECORDS},
        {"track number 03 and leading zeros", with_track2("02 0450 0 2352 track02.raw 0"), RELEASE_RECORDS},
        {"runs of any white space between fields", with_track2("2\t\t450 \u00a00\u2003 2352   track02.raw\t0"),
         RELEASE_RECORDS},
        {"digits of other scripts read by value", with_track2("\u0662 \u0664\u0665\u0660 0 2352 track02.raw 0"),
         RELEASE_RECORDS},
        {"quoted name keeps its spaces", with_track2("2 450 0 2352 \"track 02 .raw\" 0"),
         records_with_track2({2, 450, 0, 2352, "track 02 .raw"})},
        {"non-ASCII name", with_track2("2 450 0 2352 \"Spur zwei \u00fc.bin\" 0"),
         records_with_track2({2, 450, 0, 2352, "Spur zwei \u00fc.bin"})},
        {"largest number", with_track2("9223372036854775807 450 0 2352 track02.raw 0"),
         records_with_track2({INT64_MAX, 450, 0, 2352, "track02.raw"})},
        // Larger numbers are still number fields; they match no expected track.
        {"number too large for 64 bits", with_track2("9223372036854775808 450 0 2352 track02.raw 0"),
         records_with_track2({std::nullopt, 450, 0, 2352, "track02.raw"})},
        {"huge digit run", with_track2("2 " + std::string(5000, '9') + " 0 2352 track02.raw 0"),
         records_with_track2({2, std::nullopt, 0, 2352, "track02.raw"})},
    };
    // The label tells which row failed; a mismatch does not stop the rows after it.
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.records) << c.what;
}

struct Refused {
    const char* what;
    std::string text;
    const char* message;
};

TEST(ParseGdi, RefusesEverythingElseWithItsSentence) {
    // Rows follow the messages: line count and header, field form, file name, then duplicates. The
    // header, control and offset are matched as written, so "03", "04" and "00" fail although a
    // track number of 02 passes. The NUL is added as a separate char because a string built from a
    // plain literal would end there. Full case folding turns ß into "ss", which makes STRASSE.bin
    // and straße.bin the same name. The last row shows that names are compared beyond direct
    // neighbours.
    const std::vector<Refused> cases = {
        {"empty", "", NOT_SUPPORTED},
        {"two tracks", "3\n" + TRACK1 + "\n" + TRACK2 + "\n", NOT_SUPPORTED},
        {"fifth line: a comment", RELEASE + "; dumped by hand\n", NOT_SUPPORTED},
        {"fifth line: a fourth track", RELEASE + "4 45100 4 2048 track04.bin 0\n", NOT_SUPPORTED},
        {"header 03", "03\n" + TRACK1 + "\n" + TRACK2 + "\n" + TRACK3 + "\n", NOT_SUPPORTED},
        {"header in another script", "\u0663\n" + TRACK1 + "\n" + TRACK2 + "\n" + TRACK3 + "\n", NOT_SUPPORTED},
        // The line count is tested before any track line is looked at.
        {"bad track line in a five-line file", RELEASE + "rubbish\n", NOT_SUPPORTED},
        {"control 1", with_track2("2 450 1 2352 track02.raw 0"), BAD_LINE},
        {"control 04", with_track2("2 450 04 2352 track02.raw 0"), BAD_LINE},
        {"sector 2336", with_track2("2 450 0 2336 track02.raw 0"), BAD_LINE},
        {"sector 23520", with_track2("2 450 0 23520 track02.raw 0"), BAD_LINE},
        {"offset 00", with_track2("2 450 0 2352 track02.raw 00"), BAD_LINE},
        {"offset 150", with_track2("2 450 0 2352 track02.raw 150"), BAD_LINE},
        {"offset missing", with_track2("2 450 0 2352 track02.raw"), BAD_LINE},
        {"extra field", with_track2("2 450 0 2352 track02.raw 0 0"), BAD_LINE},
        {"sign on a number", with_track2("+2 450 0 2352 track02.raw 0"), BAD_LINE},
        {"empty quoted name", with_track2("2 450 0 2352 \"\" 0"), BAD_LINE},
        {"unclosed quote", with_track2("2 450 0 2352 \"track02.raw 0"), BAD_LINE},
        {"unquoted name with a space", with_track2("2 450 0 2352 track 02.raw 0"), BAD_LINE},
        {"quote inside a bare name", with_track2("2 450 0 2352 track\"02.raw 0"), BAD_LINE},
        {"no separator after the quoted name", with_track2("2 450 0 2352 \"track02.raw\"0"), BAD_LINE},
        {"slash", with_track2("2 450 0 2352 sub/track02.raw 0"), NOT_LOCAL},
        {"parent folder", with_track2("2 450 0 2352 ../track02.raw 0"), NOT_LOCAL},
        {"dot dot", with_track2("2 450 0 2352 .. 0"), NOT_LOCAL},
        {"dot", with_track2("2 450 0 2352 . 0"), NOT_LOCAL},
        {"backslash", with_track2("2 450 0 2352 sub\\track02.raw 0"), NOT_LOCAL},
        {"drive prefix", with_track2("2 450 0 2352 C:track02.raw 0"), NOT_LOCAL},
        {"wildcard", with_track2("2 450 0 2352 track0?.raw 0"), NOT_LOCAL},
        {"trailing period", with_track2("2 450 0 2352 track02. 0"), NOT_LOCAL},
        {"trailing space inside quotes", with_track2("2 450 0 2352 \"track02.raw \" 0"), NOT_LOCAL},
        {"NUL in the name", with_track2(std::string("2 450 0 2352 track02.raw") + '\0' + "x 0"), NOT_LOCAL},
        {"same name in capitals", with_track2("2 450 0 2352 TRACK01.BIN 0"), DUPLICATE},
        {"same name by full case folding",
         "3\n1 0 4 2352 STRASSE.bin 0\n2 450 0 2352 stra\u00dfe.bin 0\n" + TRACK3 + "\n", DUPLICATE},
        {"first and last equal", "3\n" + TRACK1 + "\n" + TRACK2 + "\n3 45000 4 2048 Track01.Bin 0\n", DUPLICATE},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text), c.message) << c.what;
}

TEST(ParseGdi, FileThatIsNotUtf8OrMissingFailsNamingIt) {
    test_kit::ScratchFolder folder;
    const auto bad = folder / "bad.gdi";
    // The bad byte's position counts from zero: "3\n" takes 2 bytes and "1 0 4 2352 track" takes
    // 16, so \xff is at 18.
    platform::write_text_file(bad, "3\n1 0 4 2352 track\xff.bin 0\n" + TRACK2 + "\n" + TRACK3 + "\n");
    EXPECT_EQ(test_kit::failure_of([&] { gdi_image::parse_gdi(bad); }),
              bad.string() + " is not valid UTF-8 text (bad byte at position 18).");
    // The middle of this message comes from a helper given the same path, so the test does not
    // spell out the reason itself.
    EXPECT_EQ(test_kit::failure_of([&] { gdi_image::parse_gdi(folder / "missing.gdi"); }),
              "Cannot open " + (folder / "missing.gdi").string() + ": " +
                  test_kit::missing_reason(folder / "missing.gdi") + ".");
    // A lone UTF-16 surrogate encoded as UTF-8 is not UTF-8 either.
    platform::write_text_file(bad,
                              "\xEF\xBB\xBF"
                              "3\n1 0 4 2352 \xED\xA0\x80.bin 0\n" +
                                  TRACK2 + "\n" + TRACK3 + "\n");
    // The bytes ED A0 80 would decode to U+D800. Only the failure's type is checked here, not its
    // message.
    EXPECT_THROW(gdi_image::parse_gdi(bad), core::Failure);
}

TEST(GdiText, NamesTheOutputTracksWithTheSourceFields) {
    const std::vector<TrackRecord> source = {
        {1, 0, 4, 2352, "Spur 1.bin"}, {2, 450, 0, 2352, "x"}, {3, 45000, 4, 2048, "DATA.ISO"}};
    // Source names and extensions are dropped, so "DATA.ISO" becomes track03.bin. The expected
    // text goes through to_host_lines because the writer uses the host's line ends.
    EXPECT_EQ(gdi_image::gdi_text(source), core::to_host_lines("3\n"
                                                               "1 0 4 2352 track01.bin 0\n"
                                                               "2 450 0 2352 track02.bin 0\n"
                                                               "3 45000 4 2048 track03.bin 0\n"));
    // Positions, not track numbers, give the file names.
    const std::vector<TrackRecord> renumbered = {{7, 12, 0, 2048, "a"}, {1, 5, 4, 2352, "b"}, {3, 9, 0, 2048, "c"}};
    // Track 7 comes first and so gets track01.bin. The records keep their given order, sorted
    // neither by number nor by LBA.
    EXPECT_EQ(gdi_image::gdi_text(renumbered), core::to_host_lines("3\n"
                                                                   "7 12 0 2048 track01.bin 0\n"
                                                                   "1 5 4 2352 track02.bin 0\n"
                                                                   "3 9 0 2048 track03.bin 0\n"));
    // What it writes reads back as the same numbers.
    auto reread = gdi_image::parse_gdi_text(gdi_image::gdi_text(source), "disc.gdi");
    // Whole records can't be compared with the source, because the writer renamed the files; index
    // 0 must read back as track01.bin.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reread[i].lba, source[i].lba);
        EXPECT_EQ(reread[i].name, "track0" + std::to_string(i + 1) + ".bin");
    }
}

}  // namespace
