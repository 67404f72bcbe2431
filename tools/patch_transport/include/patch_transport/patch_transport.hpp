// The transport patch: the supported original executable rewritten to reach a
// chosen server, with every byte change listed in a change manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/json_text.hpp"

namespace patch_transport {

// Load address of the executable: the byte at address A lies at file offset A - BASE.
inline constexpr std::uint32_t BASE = 0x8C010000;
inline constexpr int DEFAULT_PORT = 9500;

// Parses strict dotted decimal: four fields of one to three ASCII digits, each at
// most 255, no leading zero unless the field is "0". Fails with a sentence
// (without a final period, like every message of this tool).
std::uint32_t parse_ipv4(std::string_view text);

struct Result {
    core::Bytes executable;  // as long as the original
    core::Json manifest;     // input_sha256, output_sha256, scope, changes
};

// Identifies `original` by `supported_sha256` (the SHA-256 of the supported
// original executable, part of the release identity), checks the address
// (dotted, unicast), the port (a JSON integer from 1 to 65535; a boolean is not
// one) and the name reply's shape, then applies every change after comparing
// its expected bytes. Pure: reads and writes no file. Every refusal is a core::Failure.
Result patch(std::string_view supported_sha256, core::ByteView original, std::string_view address,
             const core::Json& port = DEFAULT_PORT, bool flycast_ppp = false,
             const std::optional<core::Bytes>& tavrin_name_reply = std::nullopt);

// The fixed changes' expected bytes and where they lie, so that a synthetic
// original can carry them: (file offset, expected bytes) for changes 1 to 9.
std::vector<std::pair<std::uint32_t, core::Bytes>> expected_original_bytes();

}  // namespace patch_transport
