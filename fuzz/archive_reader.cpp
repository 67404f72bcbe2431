// Fuzzes the archive reader itself: the header survey, libarchive's zip and
// 7z readers behind it, and the choice of the image, over any bytes. Every
// input gives the one image (whose bytes are then read) or one refusal, and
// a refusal is one line of text the patcher controls. Run by bench/fuzz with
// a small malloc limit, so that an allocation sized by the input is a finding.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/bytes.hpp"
#include "core/failure.hpp"
#include "disc_archive/archive.hpp"
#include "disc_archive/limits.hpp"
#include "disc_archive/refusals.hpp"
#include "platform/file.hpp"

namespace {

constexpr std::string_view EXTENSIONS[] = {".gdi", ".cdi"};
// A member read whole is at most this long, as the callers bound it.
constexpr std::uint64_t READ_LIMIT = 1'048'576;
// A refusal quotes at most a shown name or a shown library text.
constexpr std::size_t LONGEST_REFUSAL = 400;

// The archive reader opens files only: each input is written to one file,
// which is removed when the process ends.
struct InputFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz-archive-reader-" + std::to_string(::getpid()));
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& input_file() {
    static const InputFile file;
    return file.path;
}

bool is_one_controlled_line(std::string_view text) {
    if (text.size() > LONGEST_REFUSAL) return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // Bidirectional overrides, embeddings and isolates (U+202A..U+202E, U+2066..U+2069) in UTF-8.
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '\xE2' && ((text[i + 1] == '\x80' && text[i + 2] >= '\xAA' && text[i + 2] <= '\xAE') ||
                                  (text[i + 1] == '\x81' && text[i + 2] >= '\xA6' && text[i + 2] <= '\xA9')))
            return false;
    return true;
}

bool is_known_refusal(std::string_view text) {
    using namespace disc_archive;
    for (const char* whole : {NO_IMAGE, SEVERAL_IMAGES, PASSWORD, CHANGED, TOO_MANY_MEMBERS, TOO_MUCH_MEMORY,
                              UNSUPPORTED_METHOD, UNREADABLE_NAME})
        if (text == whole) return true;
    return text.starts_with(DAMAGED) || text.starts_with(OUTSIDE) || text.starts_with("Cannot ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::write_file(input_file(), core::ByteView(data, size));
    try {
        const disc_archive::Archive archive(input_file());
        if (archive.members().size() > disc_archive::MEMBER_LIMIT) __builtin_trap();
        const std::size_t image = disc_archive::choose_image(archive.members(), EXTENSIONS);
        const auto& member = archive.members()[image];
        if (member.size && *member.size <= READ_LIMIT && archive.read(image).size() != *member.size) __builtin_trap();
    } catch (const core::Failure& refusal) {
        if (!is_one_controlled_line(refusal.what()) || !is_known_refusal(refusal.what())) __builtin_trap();
    }
    return 0;
}
