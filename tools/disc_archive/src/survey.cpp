#include "survey.hpp"

#include <algorithm>
#include <array>

#include "survey_formats.hpp"

namespace disc_archive {

namespace {

constexpr std::array<std::uint8_t, 6> SEVEN_ZIP_SIGNATURE = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Programs that may carry an archive after them (self-extracting archives):
// libarchive searches them for a 7z archive at an offset of its own choosing,
// which this survey does not follow, so they are not read at all.
constexpr std::array<std::uint8_t, 2> WINDOWS_PROGRAM = {'M', 'Z'};
constexpr std::array<std::uint8_t, 4> ELF_PROGRAM = {0x7F, 'E', 'L', 'F'};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
    return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

void survey(platform::File& file, const core::CancelFlag* cancel) {
    core::checkpoint(cancel);
    std::array<std::uint8_t, 6> start{};
    const std::size_t count = file.read_at(0, start);
    const std::span<const std::uint8_t> head(start.data(), count);
    if (starts_with(head, SEVEN_ZIP_SIGNATURE)) return survey_seven_zip(file, cancel);
    if (starts_with(head, WINDOWS_PROGRAM) || starts_with(head, ELF_PROGRAM))
        throw header_damage("Unrecognized archive format");
    survey_zip(file, cancel);
}

}  // namespace disc_archive
