#include "patch_transport/patch_transport.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hex.hpp"

namespace patch_transport {
namespace {

using core::Bytes;
using core::Failure;

constexpr const char* SCOPE = "transport only; no native Tavrin login or game admission";

constexpr std::size_t NAME_FIELD = 20;
constexpr std::uint16_t BATTLE_PORT_BEFORE = 1979;
constexpr std::uint16_t BATTLE_PORT_AFTER = 3512;

// The name reply's first two bytes are zero and are dropped; the rest must fit
// between NAME_HANDLER_ADDRESS and 0x8c0acef0.
constexpr std::uint32_t NAME_HANDLER_ADDRESS = 0x8c0ace46;
constexpr std::size_t NAME_REPLY_HEADER = 2;
constexpr std::size_t NAME_REPLY_MIN = 6;
constexpr std::size_t NAME_REPLY_MAX = 172;

struct Change {
    std::uint32_t address;
    Bytes before;
    Bytes after;
    std::string reason;
};

constexpr std::size_t file_offset(std::uint32_t address) {
    return address - BASE;
}

// The six endpoint bytes: the address as a little-endian 32-bit integer, then
// the port as a little-endian 16-bit integer.
Bytes endpoint(std::uint32_t address, std::uint16_t port) {
    Bytes out(6);
    core::write_le32(out, 0, address);
    core::write_le16(out, 4, port);
    return out;
}

// The game's built-in endpoint, 172.16.0.21:9500.
Bytes builtin_endpoint() {
    return endpoint(0xac100015, 9500);
}

Bytes name_field(std::string_view text) {
    Bytes out(NAME_FIELD, 0);
    std::copy(text.begin(), text.end(), out.begin());
    return out;
}

Bytes le16(std::uint16_t value) {
    Bytes out(2);
    core::write_le16(out, 0, value);
    return out;
}

// Changes 1 to 7 and, with the PPP option, 8 and 9, in the order they are applied.
std::vector<Change> fixed_changes(std::uint32_t address, std::uint16_t port, bool flycast_ppp) {
    const Bytes server = endpoint(address, port);
    const Bytes tavrin = name_field("Tavrin Server");
    std::vector<Change> changes = {
        {0x8c0c1f34, builtin_endpoint(), server, "discovery endpoint"},
        {0x8c0d2bbc, builtin_endpoint(), server, "initial Tokyo server record"},
        {0x8c0d2fdc, builtin_endpoint(), server, "initial Tokyo server record copy"},
        // Each display name lies 120 bytes before its endpoint.
        {0x8c0c1ebc, name_field("TOKYO SERVER"), tavrin, "Tavrin server display name"},
        {0x8c0d2b44, name_field("Tokyo Server"), tavrin, "Tavrin server display name"},
        {0x8c0d2f64, name_field("KDDTokyo server"), tavrin, "Tavrin server display name"},
        {0x8c0b3d28, le16(BATTLE_PORT_BEFORE), le16(BATTLE_PORT_AFTER),
         "Native battle TCP port: DreamPi existing forwarding slot"},
    };
    if (flycast_ppp) {
        // 0xC023 is PAP's PPP protocol number (RFC 1334); zero selects no authentication.
        changes.push_back(
            {0x8c0a6e78, Bytes{0x23, 0xc0, 0x00, 0x00}, Bytes{0x00, 0x00, 0x00, 0x00}, "ISP PPP auth selection: none"});
        // SH-4 "mov #0x2d" loads VJ compression's IPCP number (RFC 1332); "mov #0" selects none.
        changes.push_back({0x8c0a6da6, Bytes{0x2d, 0xe4}, Bytes{0x00, 0xe4}, "ISP VJ compression selection: none"});
    }
    return changes;
}

// Change 10: the reply without its two zero bytes replaces the executable's own
// bytes, so its expected bytes are read from the original itself.
Change name_handler_change(core::ByteView original, const Bytes& reply) {
    if (reply.size() < NAME_REPLY_MIN || reply.size() > NAME_REPLY_MAX || reply.size() % 2 != 0 || reply[0] != 0 ||
        reply[1] != 0)
        throw Failure("Invalid bounded Tavrin name handler");
    Bytes after(reply.begin() + NAME_REPLY_HEADER, reply.end());
    const std::size_t offset = file_offset(NAME_HANDLER_ADDRESS);
    // An executable too short to hold the range keeps zeros here; the range test
    // in `patch` refuses it before they are compared.
    Bytes before(after.size(), 0);
    if (offset + before.size() <= original.size())
        std::copy_n(original.begin() + std::ptrdiff_t(offset), before.size(), before.begin());
    return {NAME_HANDLER_ADDRESS, std::move(before), std::move(after),
            "101 assigns verified Tavrin name to both native name buffers"};
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(address));
    return text;
}

bool is_unicast(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    const bool multicast = first >= 224 && first <= 239;
    return address != 0 && address != 0xffffffff && !multicast;
}

// A JSON integer from 1 to 65535; booleans and floating-point numbers are not integers.
std::uint16_t valid_port(const core::Json& port) {
    bool in_range = false;
    if (port.is_number_unsigned()) {
        const auto value = port.get<std::uint64_t>();
        in_range = value >= 1 && value <= 65535;
    } else if (port.is_number_integer()) {
        const auto value = port.get<std::int64_t>();
        in_range = value >= 1 && value <= 65535;
    }
    if (!in_range) throw Failure("Invalid server UDP port");
    return port.get<std::uint16_t>();
}

}  // namespace

std::uint32_t parse_ipv4(std::string_view text) {
    const auto refuse = [] {
        return Failure(
            "Invalid server IPv4 address; expected four dot-separated decimal fields from 0 to 255 without "
            "leading zeros, such as 192.0.2.10");
    };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (at >= text.size() || text[at] != '.') throw refuse();
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        while (at < text.size() && at - start < 3 && is_digit(text[at]))
            value = value * 10 + unsigned(text[at++] - '0');
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) throw refuse();
        address = address << 8 | value;
    }
    // A fourth digit in a field, or anything after the fourth field, ends up here.
    if (at != text.size()) throw refuse();
    return address;
}

Result patch(std::string_view supported_sha256, core::ByteView original, std::string_view address,
             const core::Json& port, bool flycast_ppp, const std::optional<core::Bytes>& tavrin_name_reply) {
    // The executable is identified before any argument is looked at.
    if (core::sha256_hex(original) != supported_sha256)
        throw Failure("Unsupported 1ST_READ.BIN SHA-256; no patch applied");
    const std::uint32_t server = parse_ipv4(address);
    if (!is_unicast(server)) throw Failure("Expected a unicast server IPv4 address");
    const std::uint16_t server_port = valid_port(port);

    std::vector<Change> changes = fixed_changes(server, server_port, flycast_ppp);
    if (tavrin_name_reply) changes.push_back(name_handler_change(original, *tavrin_name_reply));

    Bytes patched(original.begin(), original.end());
    core::Json records = core::Json::array();
    for (const Change& change : changes) {
        const std::size_t offset = file_offset(change.address);
        const bool fits = offset <= patched.size() && change.before.size() <= patched.size() - offset;
        // A range that runs past the end counts as differing.
        if (!fits || !std::equal(change.before.begin(), change.before.end(), patched.begin() + std::ptrdiff_t(offset)))
            throw Failure("Unexpected original bytes at " + hex_address(change.address));
        std::copy(change.after.begin(), change.after.end(), patched.begin() + std::ptrdiff_t(offset));
        records.push_back({{"address", hex_address(change.address)},
                           {"offset", offset},
                           {"before", core::encode_hex(change.before)},
                           {"after", core::encode_hex(change.after)},
                           {"reason", change.reason}});
    }

    core::Json manifest = core::Json::object();
    manifest["input_sha256"] = std::string(supported_sha256);
    manifest["output_sha256"] = core::sha256_hex(patched);
    manifest["scope"] = SCOPE;
    manifest["changes"] = std::move(records);
    return {std::move(patched), std::move(manifest)};
}

std::vector<std::pair<std::uint32_t, core::Bytes>> expected_original_bytes() {
    std::vector<std::pair<std::uint32_t, core::Bytes>> out;
    for (Change& change : fixed_changes(0, 0, true))
        out.emplace_back(std::uint32_t(file_offset(change.address)), std::move(change.before));
    return out;
}

}  // namespace patch_transport
