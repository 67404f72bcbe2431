#include "patch_transport/patch_transport.hpp"

#include <cstdio>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hex.hpp"

namespace patch_transport {
namespace {

using core::Bytes;
using core::Failure;

constexpr const char* SCOPE = "transport only; no native Tavrin login or game admission";
constexpr std::size_t NAME_FIELD = 20;
constexpr std::uint32_t NAME_HANDLER_ADDRESS = 0x8c0ace46;
constexpr std::size_t NAME_REPLY_MAX = 172;
constexpr std::uint16_t BATTLE_PORT_BEFORE = 1979;
constexpr std::uint16_t BATTLE_PORT_AFTER = 3512;

struct Change {
    std::uint32_t address;
    Bytes before;
    Bytes after;
    std::string reason;
};

// The game's built-in endpoint: a private address and port 9500 (172.16.0.21:9500).
Bytes builtin_endpoint() { return Bytes{0x15, 0x00, 0x10, 0xac, 0x1c, 0x25}; }

Bytes endpoint(std::uint32_t address, std::uint16_t port) {
    Bytes out(6);
    core::write_le32(out, 0, address);
    core::write_le16(out, 4, port);
    return out;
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
        {0x8c0c1ebc, name_field("TOKYO SERVER"), tavrin, "Tavrin server display name"},
        {0x8c0d2b44, name_field("Tokyo Server"), tavrin, "Tavrin server display name"},
        {0x8c0d2f64, name_field("KDDTokyo server"), tavrin, "Tavrin server display name"},
        {0x8c0b3d28, le16(BATTLE_PORT_BEFORE), le16(BATTLE_PORT_AFTER),
         "Native battle TCP port: DreamPi existing forwarding slot"},
    };
    if (flycast_ppp) {
        // 0xC023 is PAP's PPP protocol number; zero selects no authentication.
        changes.push_back({0x8c0a6e78, Bytes{0x23, 0xc0, 0x00, 0x00}, Bytes{0, 0, 0, 0},
                           "ISP PPP auth selection: none"});
        // SH-4 "mov #0x2d" (VJ compression's IPCP number) becomes "mov #0".
        changes.push_back({0x8c0a6da6, Bytes{0x2d, 0xe4}, Bytes{0x00, 0xe4}, "ISP VJ compression selection: none"});
    }
    return changes;
}

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

bool is_unicast(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    return address != 0 && address != 0xFFFFFFFF && !(first >= 224 && first <= 239);
}

std::uint16_t valid_port(const core::Json& port) {
    if (!port.is_number_integer()) throw Failure("Invalid server UDP port");
    if (port.is_number_unsigned() ? port.get<std::uint64_t>() > 65535
                                  : (port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535))
        throw Failure("Invalid server UDP port");
    if (port.get<std::int64_t>() < 1) throw Failure("Invalid server UDP port");
    return std::uint16_t(port.get<std::int64_t>());
}

}  // namespace

std::uint32_t parse_ipv4(std::string_view text) {
    const std::string shown = "\"" + std::string(text.substr(0, 64)) + (text.size() > 64 ? "…" : "") + "\"";
    const auto refuse = [&] { return Failure("Expected a dotted IPv4 server address such as 192.0.2.10, not " + shown); };
    std::uint32_t address = 0;
    std::size_t i = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (i >= text.size() || text[i] != '.') throw refuse();
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + unsigned(text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) throw refuse();
        address = address << 8 | value;
    }
    if (i != text.size()) throw refuse();
    return address;
}

Result patch(core::ByteView original, std::string_view address, const core::Json& port, bool flycast_ppp,
             const std::optional<core::Bytes>& tavrin_name_reply) {
    return patch_with_identity(SUPPORTED_SHA256, original, address, port, flycast_ppp, tavrin_name_reply);
}

Result patch_with_identity(std::string_view supported_sha256, core::ByteView original, std::string_view address,
                           const core::Json& port, bool flycast_ppp,
                           const std::optional<core::Bytes>& tavrin_name_reply) {
    if (core::sha256_hex(original) != supported_sha256)
        throw Failure("Unsupported 1ST_READ.BIN SHA-256; no patch applied");
    const std::uint32_t server = parse_ipv4(address);
    if (!is_unicast(server)) throw Failure("Expected a unicast server IPv4 address");
    const std::uint16_t server_port = valid_port(port);

    std::vector<Change> changes = fixed_changes(server, server_port, flycast_ppp);
    if (tavrin_name_reply) {
        const Bytes& reply = *tavrin_name_reply;
        if (reply.size() <= 4 || reply.size() > NAME_REPLY_MAX || reply.size() % 2 != 0 || reply[0] != 0 ||
            reply[1] != 0)
            throw Failure("Invalid bounded Tavrin name handler");
        Bytes after(reply.begin() + 2, reply.end());
        const std::size_t offset = NAME_HANDLER_ADDRESS - BASE;
        Bytes before(after.size(), 0);
        // Out of range reads stay zero here and are refused by the comparison below.
        for (std::size_t k = 0; k < before.size() && offset + k < original.size(); ++k) before[k] = original[offset + k];
        changes.push_back({NAME_HANDLER_ADDRESS, before, after,
                           "101 assigns verified Tavrin name to both native name buffers"});
    }

    Bytes patched(original.begin(), original.end());
    core::Json records = core::Json::array();
    for (const Change& change : changes) {
        const std::size_t offset = change.address - BASE;
        if (offset + change.before.size() > patched.size() ||
            !std::equal(change.before.begin(), change.before.end(), patched.begin() + offset))
            throw Failure("Unexpected original bytes at " + hex_address(change.address));
        std::copy(change.after.begin(), change.after.end(), patched.begin() + offset);
        records.push_back({{"address", hex_address(change.address)},
                           {"offset", offset},
                           {"before", core::encode_hex(change.before)},
                           {"after", core::encode_hex(change.after)},
                           {"reason", change.reason}});
    }
    core::Json manifest;
    manifest["input_sha256"] = std::string(supported_sha256);
    manifest["output_sha256"] = core::sha256_hex(patched);
    manifest["scope"] = SCOPE;
    manifest["changes"] = std::move(records);
    return {std::move(patched), std::move(manifest)};
}

std::vector<std::pair<std::uint32_t, core::Bytes>> expected_original_bytes() {
    std::vector<std::pair<std::uint32_t, core::Bytes>> out;
    for (const Change& change : fixed_changes(0, 0, true)) out.emplace_back(change.address - BASE, change.before);
    return out;
}

}  // namespace patch_transport
