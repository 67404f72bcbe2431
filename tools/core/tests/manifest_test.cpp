/*
 * Checks how manifest entries become typed values and which sentence refuses a bad one. Most tests
 * build a Manifest straight from a Json value and call its readers; the rest go through
 * parse_manifest or read_manifest, which start from text or from a package folder. The thread
 * through all of them is lazy checking: building a Manifest accepts wrong or absent entries, and
 * the failure comes from reading the entry concerned.
 */
#include "core/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/failure.hpp"
#include "core/package.hpp"
#include "platform/file.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"
#include "test_kit/scratch_folder.hpp"

namespace {

using core::Json;
using core::Manifest;

using test_kit::failure_of;

TEST(Manifest, ReadsEveryEntryAsItsType) {
    // The extra pair of braces around "tracks" and "changes" makes each a list holding one object,
    // which the size checks below rely on. The "unknown" entry shows that a key without a reader
    // does no harm.
    const Json object = {
        {"format", 1},
        {"product", "Ozezo \u00b7 test"},
        {"server", {{"port", 9500}}},
        {"tracks", {{{"number", 1}, {"lba", 0}, {"control", 4}, {"sector", 2352}, {"size", 7}, {"sha256", "ab"}}}},
        {"original_lba", 48200},
        {"executable_size", 12},
        {"input_sha256", "in"},
        {"output_sha256", "out"},
        {"append_sha256", "app"},
        {"changes", {{{"offset", 3}, {"before", "0A 0b"}, {"after", "ccdd"}}}},
        {"unknown", "ignored"}};
    const Manifest manifest(object);
    EXPECT_EQ(manifest.format(), 1);
    EXPECT_EQ(manifest.product(), "Ozezo \u00b7 test");
    EXPECT_EQ(manifest.server(), object["server"]);
    ASSERT_EQ(manifest.tracks().size(), 1u);
    EXPECT_EQ(manifest.tracks()[0].sector.get(), 2352);
    EXPECT_EQ(manifest.tracks()[0].sha256.get(), "ab");
    EXPECT_EQ(manifest.original_lba(), 48200);
    EXPECT_EQ(manifest.executable_size(), 12);
    EXPECT_EQ(manifest.output_sha256(), "out");
    ASSERT_EQ(manifest.changes().size(), 1u);
    EXPECT_EQ(manifest.changes()[0].offset.get(), 3);
    // The text "0A 0b" mixes letter case and has a space between the bytes, and still decodes to
    // 0x0a, 0x0b.
    EXPECT_EQ(manifest.changes()[0].before.get(), (core::Bytes{0x0a, 0x0b}));
    EXPECT_EQ(manifest.changes()[0].after.get(), (core::Bytes{0xcc, 0xdd}));
}

// A reader fails only for the entries it asks for, each with its own sentence.
struct EntryRefusal {
    // The whole manifest for the case, usually with just the entry under test, so a reader that
    // touched another entry would fail with a different sentence.
    Json object;
    std::function<void(const Manifest&)> read;
    std::string message;
};
// The out-of-range row holds 9223372036854775808, which is 2^63 and so one more than a signed
// 64-bit integer can hold. It is still an integer, hence a different sentence from the one for
// 1.5. Rows for list elements name the list and, where a key is absent, that key too.
const EntryRefusal entry_refusals[] = {
    {Json::object(), [](const Manifest& m) { m.output_sha256(); },
     "The patch manifest has no \"output_sha256\" entry."},
    {{{"executable_size", 1.5}},
     [](const Manifest& m) { m.executable_size(); },
     "The patch manifest's \"executable_size\" entry is not an integer."},
    {{{"original_lba", 9223372036854775808u}},
     [](const Manifest& m) { m.original_lba(); },
     "The patch manifest's \"original_lba\" entry is out of range."},
    {{{"product", 7}}, [](const Manifest& m) { m.product(); }, "The patch manifest's \"product\" entry is not text."},
    {{{"tracks", "three"}},
     [](const Manifest& m) { m.tracks(); },
     "The patch manifest's \"tracks\" entry is not a list."},
    {{{"tracks", {{{"number", 1}}}}},
     [](const Manifest& m) { m.tracks()[0].size.get(); },
     "An element of the patch manifest's \"tracks\" entry has no \"size\" entry."},
    {{{"changes", {7}}},
     [](const Manifest& m) { m.changes()[0].offset.get(); },
     "An element of the patch manifest's \"changes\" entry is not a JSON object."},
    {{{"changes", {{{"offset", 0}, {"before", "zz"}, {"after", ""}}}}},
     [](const Manifest& m) { m.changes()[0].before.get(); },
     "Byte text is not hexadecimal."},
    {Json::array(), [](const Manifest& m) { m.format(); }, "The patch manifest is not a JSON object."},
};

// Each entry is refused only when it is asked for, with a sentence that names it.
class ManifestEntryRefusal : public testing::TestWithParam<EntryRefusal> {};

TEST_P(ManifestEntryRefusal, IsTheSentenceOfTheEntryRead) {
    const EntryRefusal& c = GetParam();
    // Built outside failure_of on purpose: construction has to succeed for each row, even the one
    // whose document is an array, and the refusal must come from the read.
    const Manifest manifest(c.object);
    EXPECT_EQ(failure_of([&] { c.read(manifest); }), c.message) << c.object.dump();
}

// No name generator is given, so GoogleTest numbers these cases; the dumped object in the
// assertion tells which row failed.
INSTANTIATE_TEST_SUITE_P(Manifest, ManifestEntryRefusal, testing::ValuesIn(entry_refusals));

TEST(Manifest, EntriesThatAreNotAskedForNeverFail) {
    // A manifest without tracks still names its product.
    EXPECT_EQ(Manifest(Json{{"product", "p"}, {"tracks", 5}}).product(), "p");
}

// The constructor's second argument takes the place of "patch manifest" in the sentence.
// parse_manifest, unlike the constructor, refuses a document that is not an object at once.
TEST(Manifest, SentencesNameTheDocumentTheyCameFrom) {
    EXPECT_EQ(failure_of([] { Manifest(Json::object(), "change manifest").output_sha256(); }),
              "The change manifest has no \"output_sha256\" entry.");
    EXPECT_EQ(failure_of([] { core::parse_manifest("[1]", "x.json"); }), "x.json does not hold a JSON object.");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // parser's own detail open.
    EXPECT_EQ(failure_of([] { core::parse_manifest("{", "x.json"); }).rfind("x.json is not valid JSON: ", 0), 0u);
}

struct ManifestText {
    const char* what;
    // The exact bytes put in the file, which need not be valid UTF-8.
    std::string bytes;
    std::string product;  // empty: refused
};

const ManifestText manifest_texts[] = {
    {"UTF-8", "{\"product\": \"Duded Ozezo \u00b7 Tavrin\"}", "Duded Ozezo \u00b7 Tavrin"},
    {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF{\"product\": \"Zo\u00eb \u30c7\u30a3\u30b9\u30af\"}\r\n",
     "Zo\u00eb \u30c7\u30a3\u30b9\u30af"},
    {"cp1252", "{\"product\": \"Duded Ozezo \xB7 Tavrin\"}", ""},
};

// The package's makers write manifest.json in UTF-8; a player's system may
// have any code page (cp1252 would read "·" as "Â·").
class PackageManifest : public testing::TestWithParam<ManifestText> {};

TEST_P(PackageManifest, IsUtf8OnEverySystem) {
    const ManifestText& c = GetParam();
    const test_kit::ScratchFolder package;
    platform::write_text_file(package.path() / "manifest.json", c.bytes);
    if (c.product.empty()) {
        // The position counts from 0: the text up to and including the opening quote of the value
        // takes 13 bytes and "Duded Ozezo " takes 12, so the lone B7 byte is at 25. Another
        // refused row would need its bad byte at the same place, or a position of its own.
        EXPECT_EQ(failure_of([&] { core::read_manifest(package.path()); }),
                  (package.path() / "manifest.json").string() + " is not valid UTF-8 text (bad byte at position 25).");
    } else {
        EXPECT_EQ(core::read_manifest(package.path()).product(), c.product);
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, PackageManifest, testing::ValuesIn(manifest_texts), test_kit::NamedByWhat());

}  // namespace
