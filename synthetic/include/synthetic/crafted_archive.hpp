// Zip and 7z archives written field by field, for the tests and benchmarks
// that show what a hostile archive's headers can ask: counts, names, methods
// and dictionary sizes that no archiver writes, and a 7z header packed small.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synthetic {

// A 7z archive of one compressed block, which the first file holds whole,
// followed by empty files.
struct Crafted7z {
    std::vector<std::uint8_t> coder = {0x00};  // the coder's identifier; Copy by default
    std::vector<std::uint8_t> properties;
    std::string packed;                                 // the block as stored
    std::uint64_t unpacked_size = 0;                    // what the block unpacks to
    std::vector<std::u16string> names = {u"disc.cdi"};  // UTF-16, as 7z stores names
    // This many more empty files named `repeated_name`, after `names`.
    std::uint64_t repeated = 0;
    std::u16string repeated_name = u"a";
    // The count of files that the header states, when it is not the true one.
    std::optional<std::uint64_t> stated_files;
    bool pack_header = false;  // the header LZMA-packed, as 7-Zip writes it
};
std::string seven_zip_bytes(const Crafted7z& archive);

// `data` packed as an LZMA2 stream with a 1 MiB dictionary, which the 7z
// coder property LZMA2_1_MIB_PROPERTY states.
std::string lzma2_packed(std::string_view data);
inline constexpr std::uint8_t LZMA2_1_MIB_PROPERTY = 16;

// A zip member as its headers state it; `data` is stored as given, whatever `method` says.
struct CraftedZipEntry {
    std::string name;  // bytes, UTF-8 or not
    std::string data;
    std::uint16_t method = 0;  // 0 stored, 8 deflate, 9 Deflate64, 14 LZMA...
    bool utf8 = true;          // general-purpose flag bit 11
};
std::string zip_bytes(const std::vector<CraftedZipEntry>& entries);

}  // namespace synthetic
