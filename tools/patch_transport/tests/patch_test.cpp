/*
 * Checks the patching library in process against a synthetic executable that is built once and
 * shared by the tests. Calls through the local `patch` wrapper supply the matching digest, so they
 * get past the identity check; tests about damaged or foreign input call the library directly and
 * choose the digest themselves. Expected bytes, offsets and reasons are mostly written out as
 * literals, so a change to the library's tables shows up here. The shared bytes must stay
 * unmodified, which is why a test that needs other bytes edits its own copy.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hex.hpp"
#include "patch_transport/patch_transport.hpp"
#include "synthetic/release.hpp"
#include "test_kit/case_name.hpp"
#include "test_kit/failure.hpp"

namespace {

using core::Bytes;
using core::Json;
using patch_transport::Result;

// Built on first use and then kept, so repeated calls cost nothing and offsets read from it stay
// comparable between patches.
const Bytes& original() {
    static const Bytes bytes = synthetic::original_executable(synthetic::DEFAULT_SEED);
    return bytes;
}

// Taken from the synthetic bytes themselves, so the identity check passes and the later checks can
// be reached.
const std::string& original_sha256() {
    static const std::string digest = core::sha256_hex(original());
    return digest;
}

// The default port 9500 is also the built-in one (bytes 1c25), so with it only the address half of
// an endpoint can change. A test of the port must pass another value.
Result patch(std::string_view address, const Json& port = 9500, bool flycast_ppp = false,
             const std::optional<Bytes>& reply = std::nullopt) {
    return patch_transport::patch(original_sha256(), original(), address, port, flycast_ppp, reply);
}

using test_kit::failure_of;

// "1.2.3" ends where the fourth field's dot is due. Its message is captured from a real call, so
// the address table can demand the same text for every malformed form without repeating the
// wording.
std::string parser_message() {
    return failure_of([] { patch_transport::parse_ipv4("1.2.3"); });
}

// File offsets of the endpoints (changes 1 to 3) and the battle port (change 7).
constexpr std::size_t ENDPOINTS[] = {0xb1f34, 0xc2bbc, 0xc2fdc};
// A file offset is the address minus 0x8c010000: 0x8c0b3d28 gives 0xa3d28.
constexpr std::size_t BATTLE_PORT = 0xa3d28;
constexpr std::size_t NAME_HANDLER = 0x9ce46;

// Gives lowercase hex text that compares directly with the manifest's "before" and "after". The
// caller keeps offset + length within `data`.
std::string hex_at(const Bytes& data, std::size_t offset, std::size_t length) {
    return core::encode_hex(core::ByteView(data).subspan(offset, length));
}

TEST(TransportPatch, AddressesAreParsedStrictlyAndMustBeUnicast) {
    enum Outcome { accepted, parser, unicast };
    struct Case {
        std::string address;
        Outcome outcome;
        std::string endpoint = "";  // the written endpoint for accepted addresses, at port 9500
    };
    const std::string parser_refusal = parser_message();
    // Calling back() on an empty string is undefined, so the test stops here if the sample gave no
    // message.
    ASSERT_FALSE(parser_refusal.empty());
    EXPECT_NE(parser_refusal.back(), '.');
    // The last row passes its length, 8, to keep the trailing NUL; built from the literal alone it
    // would be the valid 1.2.3.4. In "1234.1.1.1" the digit loop stops after 123 and then finds 4
    // where a dot is due.
    const Case cases[] = {
        {"192.0.2.10", accepted, "0a0200c01c25"},
        {"127.0.0.1", accepted, "0100007f1c25"},
        {"240.0.0.1", accepted, "010000f01c25"},
        {"255.255.255.254", accepted, "feffffff1c25"},
        {"0.1.2.3", accepted, "030201001c25"},
        {"223.255.255.255", accepted, "ffffffdf1c25"},
        {"0.0.0.0", unicast},
        {"224.0.0.0", unicast},
        {"230.1.2.3", unicast},
        {"239.255.255.255", unicast},
        {"255.255.255.255", unicast},
        {"01.2.3.4", parser},
        {"1.2.3.00", parser},
        {"1.2.3", parser},
        {"1.2.3.4.5", parser},
        {"256.1.1.1", parser},
        {"1.2.3.999", parser},
        {"1234.1.1.1", parser},
        {"", parser},
        {" 1.2.3.4", parser},
        {"1.2.3.4 ", parser},
        {"1. 2.3.4", parser},
        {"+1.2.3.4", parser},
        {"-1.2.3.4", parser},
        {"1.2.3.4/24", parser},
        {"1..3.4", parser},
        {".1.2.3", parser},
        {"1.2.3.", parser},
        {"1.2.3.0x4", parser},
        {"\xd9\xa1.2.3.4", parser},  // ARABIC-INDIC DIGIT ONE
        {std::string("1.2.3.4\0", 8), parser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("address \"" + c.address + "\"");
        switch (c.outcome) {
            case accepted:
                // The first change is the discovery endpoint. One is enough here because the three
                // endpoints receive the same six bytes; the port test reads all of them.
                EXPECT_EQ(patch(c.address).manifest["changes"][0]["after"], c.endpoint);
                break;
            case parser:
                EXPECT_EQ(failure_of([&] { patch(c.address); }), parser_refusal);
                break;
            case unicast:
                EXPECT_EQ(failure_of([&] { patch(c.address); }), "Expected a unicast server IPv4 address");
                break;
        }
    }
}

TEST(TransportPatch, PortMustBeAnIntegerFromOneTo65535) {
    struct Case {
        Json port;
        std::string endpoint_port;  // empty when refused
    };
    // Several refused values would turn into valid ports if they were narrowed to 16 bits before
    // the range test: -1 and the largest 64-bit value become 65535, and -65535 becomes 1. The
    // boolean, 9500.0, string and null rows fail by JSON type, whatever their value.
    const Case cases[] = {
        {1, "0100"},   {65535, "ffff"}, {9501, "1d25"}, {0, ""},
        {65536, ""},   {-1, ""},        {-65535, ""},   {Json(std::uint64_t(-1)), ""},
        {true, ""},    {false, ""},     {9500.0, ""},   {"9500", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("port " + c.port.dump());
        if (c.endpoint_port.empty()) {
            EXPECT_EQ(failure_of([&] { patch("192.0.2.10", c.port); }), "Invalid server UDP port");
        } else {
            const Bytes patched = patch("192.0.2.10", c.port).executable;
            for (std::size_t offset : ENDPOINTS) EXPECT_EQ(hex_at(patched, offset, 6), "0a0200c0" + c.endpoint_port);
            // The battle port is a constant, 3512 or 0x0db8, and does not follow the port
            // argument.
            EXPECT_EQ(hex_at(patched, BATTLE_PORT, 2), "b80d");
        }
    }
}

// The whole manifest for the documented example; ordered_json compares object
// members in order, so this also pins the order of every key.
TEST(TransportPatch, ManifestListsEveryChangeInOrderWithItsRecord) {
    const Result result = patch("192.0.2.10", 9500, true);
    // Addresses are hex text but offsets are plain numbers: 0x8c0c1f34 minus 0x8c010000 is
    // 0xb1f34, or 728884.
    const auto record = [](const char* address, int offset, const char* before, const char* after, const char* reason) {
        return Json{{"address", address}, {"offset", offset}, {"before", before}, {"after", after}, {"reason", reason}};
    };
    // "Tavrin Server" is 13 characters; seven zero bytes fill the 20-byte field and clear what is
    // left of a longer old name.
    const char* tavrin = "54617672696e2053657276657200000000000000";
    // Rows follow the order of application, not of address: the endpoint at 728884 comes before
    // its display name at 728764.
    const Json changes = Json::array({
        record("0x8c0c1f34", 728884, "150010ac1c25", "0a0200c01c25", "discovery endpoint"),
        record("0x8c0d2bbc", 797628, "150010ac1c25", "0a0200c01c25", "initial Tokyo server record"),
        record("0x8c0d2fdc", 798684, "150010ac1c25", "0a0200c01c25", "initial Tokyo server record copy"),
        record("0x8c0c1ebc", 728764, "544f4b594f205345525645520000000000000000", tavrin, "Tavrin server display name"),
        record("0x8c0d2b44", 797508, "546f6b796f205365727665720000000000000000", tavrin, "Tavrin server display name"),
        record("0x8c0d2f64", 798564, "4b4444546f6b796f207365727665720000000000", tavrin, "Tavrin server display name"),
        record("0x8c0b3d28", 671016, "bb07", "b80d", "Native battle TCP port: DreamPi existing forwarding slot"),
        record("0x8c0a6e78", 618104, "23c00000", "00000000", "ISP PPP auth selection: none"),
        record("0x8c0a6da6", 617894, "2de4", "00e4", "ISP VJ compression selection: none"),
    });
    // The output digest is recomputed from the returned bytes, which ties the manifest to the
    // executable it comes with.
    const Json expected = {{"input_sha256", original_sha256()},
                           {"output_sha256", core::sha256_hex(result.executable)},
                           {"scope", "transport only; no native Tavrin login or game admission"},
                           {"changes", changes}};
    EXPECT_EQ(result.manifest, expected) << result.manifest.dump(2);
    // Each change replaces a range with one of equal length; a different size would mean that
    // later code and data had moved.
    EXPECT_EQ(result.executable.size(), original().size());

    // Without the PPP option the first seven remain, unchanged.
    const Json plain = patch("192.0.2.10").manifest["changes"];
    EXPECT_EQ(plain, Json(std::vector<Json>(changes.begin(), changes.begin() + 7)));
}

// Works in both directions: every listed change is present in the result, and every byte that
// differs is listed.
TEST(TransportPatch, OnlyTheListedBytesChangeAndThePortOnlyInTheEndpoints) {
    const Result result = patch("192.0.2.10", 9500, true);
    std::set<std::size_t> listed;
    for (const Json& change : result.manifest["changes"]) {
        const auto offset = change["offset"].get<std::size_t>();
        const Bytes after = core::decode_hex(change["after"].get<std::string>());
        // Read from the finished executable, so a later change that overwrote part of an earlier
        // one would fail here.
        EXPECT_EQ(hex_at(result.executable, offset, after.size()), change["after"]);
        for (std::size_t k = 0; k < after.size(); ++k) listed.insert(offset + k);
    }
    // Only differing bytes are looked up. A listed byte may well stay equal, such as the endpoint
    // port bytes when the port is 9500.
    for (std::size_t i = 0; i < original().size(); ++i) {
        if (result.executable[i] != original()[i]) {
            ASSERT_TRUE(listed.count(i)) << "unlisted change at " << i;
        }
    }

    // Another port differs from the first only in the endpoints' port bytes.
    const Bytes other = patch("192.0.2.10", 1, true).executable;
    // Port 1 is stored as 0100 and 9500 as 1c25, so both bytes differ and the expected set is
    // exact. A port sharing a byte with 9500 would leave offsets out of `differing`.
    std::set<std::size_t> differing, expected;
    for (std::size_t i = 0; i < other.size(); ++i)
        if (other[i] != result.executable[i]) differing.insert(i);
    for (std::size_t offset : ENDPOINTS) expected.insert({offset + 4, offset + 5});
    EXPECT_EQ(differing, expected);
}

TEST(TransportPatch, NameHandlerShapes) {
    // Fills the reply with distinct non-zero values, up to 0xeb at 172 bytes, so a copy shifted by
    // a byte or two cannot match. The first two bytes are then set apart, since they decide
    // whether the header is accepted.
    const auto reply = [](std::size_t size, std::uint8_t first = 0, std::uint8_t second = 0) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(0x40 + i);
        if (size > 0) bytes[0] = first;
        if (size > 1) bytes[1] = second;
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes reply;
        bool accepted;
    };
    // Each refused row from "4 bytes" on breaks a single rule: 7 bytes is within the limits and
    // starts with zeros, so only the even-length test can refuse it. The upper limit fills the
    // space exactly: 172 - 2 = 170 bytes from 0x8c0ace46 end at 0x8c0acef0.
    const Case cases[] = {
        {"empty", reply(0), false},
        {"4 bytes", reply(4), false},
        {"6 bytes", reply(6), true},
        {"172 bytes", reply(172), true},
        {"174 bytes", reply(174), false},
        {"odd length", reply(7), false},
        {"begins 00 01", reply(6, 0x00, 0x01), false},
        {"begins 01 00", reply(6, 0x01, 0x00), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.accepted) {
            EXPECT_EQ(failure_of([&] { patch("192.0.2.10", 9500, true, c.reply); }),
                      "Invalid bounded Tavrin name handler");
            continue;
        }
        const Result result = patch("192.0.2.10", 9500, true, c.reply);
        const Json& changes = result.manifest["changes"];
        // Nine fixed changes with the PPP option, plus the name handler. The count must hold
        // before back() is used.
        ASSERT_EQ(changes.size(), 10u);
        const std::size_t length = c.reply.size() - 2;
        // This change has no fixed expected bytes: "before" is whatever the original holds there,
        // as long as the reply without its header. A 6-byte reply records 4 bytes.
        const Json expected = {{"address", "0x8c0ace46"},
                               {"offset", 642630},
                               {"before", hex_at(original(), NAME_HANDLER, length)},
                               {"after", core::encode_hex(core::ByteView(c.reply).subspan(2))},
                               {"reason", "101 assigns verified Tavrin name to both native name buffers"}};
        EXPECT_EQ(changes.back(), expected);
        EXPECT_EQ(hex_at(result.executable, NAME_HANDLER, length), expected["after"]);
        // Nothing past the replaced range changes.
        EXPECT_EQ(result.executable[NAME_HANDLER + length], original()[NAME_HANDLER + length]);
    }
    // Without the PPP option the name handler follows change 7.
    EXPECT_EQ(patch("192.0.2.10", 9500, false, reply(6)).manifest["changes"].size(), 8u);
}

// One way to spoil the executable and the refusal it must cause. `damage` edits a copy in place,
// and an empty `message` means that patching must succeed.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool flycast_ppp;
    std::string message;
};
// The endpoint and display-name rows spoil the last byte of their ranges (+5 of 6, +19 of 20), so
// a comparison that stopped early or skipped the zero padding would miss them. The cut leaves
// three of the third endpoint's six bytes, while the two changes before it still fit.
const Damage damages[] = {
    {"first endpoint", [](Bytes& b) { b[ENDPOINTS[0] + 5] ^= 1; }, false, "Unexpected original bytes at 0x8c0c1f34"},
    {"third display name", [](Bytes& b) { b[0xc2f64 + 19] = 1; }, false, "Unexpected original bytes at 0x8c0d2f64"},
    {"battle port", [](Bytes& b) { b[BATTLE_PORT] = 0; }, false, "Unexpected original bytes at 0x8c0b3d28"},
    {"VJ instruction", [](Bytes& b) { b[0x96da6] = 0; }, true, "Unexpected original bytes at 0x8c0a6da6"},
    {"the PPP bytes unused without the option", [](Bytes& b) { b[0x96da6] = 0; }, false, ""},
    {"cut inside the third endpoint", [](Bytes& b) { b.resize(ENDPOINTS[2] + 3); }, false,
     "Unexpected original bytes at 0x8c0d2fdc"},
};

class ExpectedBytes : public testing::TestWithParam<Damage> {};

TEST_P(ExpectedBytes, AreComparedBeforeReplacing) {
    const Damage& c = GetParam();
    Bytes damaged = original();
    c.damage(damaged);
    EXPECT_EQ(failure_of([&] {
                  // The digest is that of the damaged bytes. With the original's digest the
                  // identity check would refuse first and the byte comparison would never run.
                  patch_transport::patch(core::sha256_hex(damaged), damaged, "192.0.2.10", 9500, c.flycast_ppp);
              }),
              c.message);
}

INSTANTIATE_TEST_SUITE_P(TransportPatch, ExpectedBytes, testing::ValuesIn(damages), test_kit::NamedByWhat());

// Each call is also wrong in later stages, so the message it gives shows which check runs first.
TEST(TransportPatch, RefusalsComeInOrderExecutableAddressUnicastPortNameHandler) {
    Bytes other = original();
    other[0] ^= 0xff;
    // Starts with the two required zeros but is shorter than the 6-byte minimum, so it would be
    // refused if it were reached.
    const Bytes bad_reply(4, 0);
    EXPECT_EQ(
        failure_of([&] { patch_transport::patch(original_sha256(), other, "not an address", true, false, bad_reply); }),
        "Unsupported 1ST_READ.BIN SHA-256; no patch applied");
    // Its own output is not the supported executable either.
    const Bytes output = patch("192.0.2.10").executable;
    // The digest check therefore also stops a second patch over an already patched file, before
    // any byte comparison.
    EXPECT_EQ(failure_of([&] { patch_transport::patch(original_sha256(), output, "192.0.2.10"); }),
              "Unsupported 1ST_READ.BIN SHA-256; no patch applied");
    EXPECT_EQ(failure_of([&] { patch("1.2.3", 0, false, bad_reply); }), parser_message());
    EXPECT_EQ(failure_of([&] { patch("224.0.0.1", 0, false, bad_reply); }), "Expected a unicast server IPv4 address");
    EXPECT_EQ(failure_of([&] { patch("192.0.2.10", 0, false, bad_reply); }), "Invalid server UDP port");
}

}  // namespace
