// Which release a build patches: a value that the front ends fill from their
// build settings and pass down, so that no library is tied to one release.
#pragma once

#include <string>

namespace core {

struct ReleaseIdentity {
    std::string supported_sha256;  // SHA-256 of the supported original 1ST_READ.BIN
    std::string source_sha256;     // SHA-256 of the supported CDI image
    std::string service_address;   // dotted IPv4 address of the playtest service's server
};

}  // namespace core
