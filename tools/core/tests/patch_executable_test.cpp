/*
 * Exercises core::patch_executable, which checks an executable and a blob against a manifest,
 * applies the listed byte changes, appends the blob and verifies the result's digest. make()
 * builds a small input whose digests match; a test then adjusts the manifest or spoils one part
 * and compares the output or the failure sentence. Since the expected output depends on the
 * changes, tests that expect success set "output_sha256" after make().
 */
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hex.hpp"
#include "core/package.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"

namespace {

using core::Bytes;
using core::Json;

// The three inputs of one patch_executable call, kept apart so that a case can alter one and leave
// the digests in the manifest as they were.
struct Fixture {
    Bytes original;
    Bytes append;
    Json manifest;
};

// A 64-byte original with bytes 0..63, a 5-byte blob, and the given changes.
Fixture make(const Json& changes, const Bytes& expected_output = {}) {
    Fixture f;
    for (int i = 0; i < 64; ++i) f.original.push_back(std::uint8_t(i));
    f.append = Bytes{9, 8, 7, 6, 5};
    // Digests are taken here, once: a later edit of original or append no longer matches them,
    // which is what the damage cases rely on. Without expected_output the last digest is that of
    // no bytes, so it must be replaced before a patch can succeed.
    f.manifest = {{"executable_size", 64},
                  {"input_sha256", core::sha256_hex(f.original)},
                  {"append_sha256", core::sha256_hex(f.append)},
                  {"changes", changes},
                  {"output_sha256", core::sha256_hex(expected_output)}};
    return f;
}

Json change(std::int64_t offset, const std::string& before, const std::string& after) {
    return {{"offset", offset}, {"before", before}, {"after", after}};
}

// Takes data by value, so the caller's bytes stay as they were.
Bytes with_append(Bytes data, const Bytes& append) {
    data.insert(data.end(), append.begin(), append.end());
    return data;
}

std::string patch_failure(const Fixture& f) {
    return test_kit::failure_of([&] { core::patch_executable(f.original, f.manifest, f.append); });
}

TEST(PatchExecutable, AppliesChangesInOrderThenAppendsTheBlob) {
    // The second change expects bb at offset 3, where the original has 03: it matches only because
    // the first change has already written there. Bytes 2 to 4 go from 02 03 04 to aa bb 04 and
    // then to aa cc 05. The empty change at 64 shows that an offset equal to the size is accepted
    // when no bytes follow.
    Fixture f = make(Json::array({change(2, "0203", "AAbb"), change(3, "bb04", "cc05"), change(64, "", "")}));
    Bytes expected = f.original;
    expected[2] = 0xaa;
    expected[3] = 0xcc;
    expected[4] = 0x05;
    expected = with_append(expected, f.append);
    f.manifest["output_sha256"] = core::sha256_hex(expected);
    EXPECT_EQ(core::patch_executable(f.original, f.manifest, f.append), expected);

    // With no changes the result is the original followed by the blob.
    Fixture none = make(Json::array());
    none.manifest["output_sha256"] = core::sha256_hex(with_append(none.original, none.append));
    EXPECT_EQ(core::patch_executable(none.original, none.manifest, none.append),
              with_append(none.original, none.append));
}

struct Refusal {
    const char* what;
    // Edits a fresh fixture in place, so no case sees another's damage.
    std::function<void(Fixture&)> spoil;
    const char* message;
};

// In the order of the checks: each spoils one thing of a valid patch.
const Refusal refusals[] = {
    {"one byte short", [](Fixture& f) { f.original.pop_back(); }, "Unsupported or already patched executable."},
    {"wrong digest", [](Fixture& f) { f.original[0] ^= 1; }, "Unsupported or already patched executable."},
    {"upper-case digest",
     [](Fixture& f) {
         // The digest keeps its value and changes only its letter case, so it has to match as
         // exact text.
         std::string d = f.manifest["input_sha256"];
         for (auto& c : d) c = char(std::toupper(c));
         f.manifest["input_sha256"] = d;
     },
     "Unsupported or already patched executable."},
    {"damaged blob", [](Fixture& f) { f.append[0] ^= 1; }, "Damaged patch data."},
    {"damaged blob before a bad change",
     [](Fixture& f) {
         // Two things are wrong here, and the sentence shows which check comes first: the blob's
         // digest is tested before any change is looked at.
         f.append[0] ^= 1;
         f.manifest["changes"] = Json::array({change(0, "ff", "00")});
     },
     "Damaged patch data."},
    {"past the end", [](Fixture& f) { f.manifest["changes"] = Json::array({change(63, "3f40", "0000")}); },
     "Unexpected executable patch bytes."},
    {"negative", [](Fixture& f) { f.manifest["changes"] = Json::array({change(-1, "", "")}); },
     "Unexpected executable patch bytes."},
    {"lengths differ", [](Fixture& f) { f.manifest["changes"] = Json::array({change(0, "00", "0000")}); },
     "Unexpected executable patch bytes."},
    {"bytes differ", [](Fixture& f) { f.manifest["changes"] = Json::array({change(0, "01", "00")}); },
     "Unexpected executable patch bytes."},
    {"overlap expects the first change's bytes",
     [](Fixture& f) {
         // Both changes expect 00 at offset 0, but the first has left ff there, so the second is
         // refused.
         f.manifest["changes"] = Json::array({change(0, "00", "ff"), change(0, "00", "01")});
     },
     "Unexpected executable patch bytes."},
    {"not hex", [](Fixture& f) { f.manifest["changes"] = Json::array({change(0, "zz", "00")}); },
     "Byte text is not hexadecimal."},
    {"result differs", [](Fixture& f) { f.manifest["output_sha256"] = core::sha256_hex(f.original); },
     "Patched executable verification failed."},
    {"missing key", [](Fixture& f) { f.manifest.erase("append_sha256"); },
     "The patch manifest has no \"append_sha256\" entry."},
    {"wrong type", [](Fixture& f) { f.manifest["executable_size"] = "64"; },
     "The patch manifest's \"executable_size\" entry is not an integer."},
};

class PatchRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(PatchRefusal, IsTheSentenceOfTheFirstCheckThatFails) {
    // The digest of the single byte 1 cannot match the 69-byte result. A spoiled input that
    // slipped past its own check would therefore end in the verification sentence, and the case
    // would fail instead of passing unnoticed.
    Fixture f = make(Json::array(), Bytes{1});
    GetParam().spoil(f);
    EXPECT_EQ(patch_failure(f), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(PatchExecutable, PatchRefusal, testing::ValuesIn(refusals), test_kit::NamedByWhat());

// The accepted side of the bound: offset 62 plus 2 bytes is exactly 64, while the "past the end"
// case reaches 65.
TEST(PatchExecutable, ChangeEndingAtTheLastByteIsAccepted) {
    Fixture f = make(Json::array({change(62, "3e3f", "0000")}));
    Bytes expected = f.original;
    expected[62] = expected[63] = 0;
    expected = with_append(expected, f.append);
    f.manifest["output_sha256"] = core::sha256_hex(expected);
    EXPECT_EQ(core::patch_executable(f.original, f.manifest, f.append), expected);
}

}  // namespace
