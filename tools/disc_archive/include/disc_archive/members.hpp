// What an archive holds, as its headers state it, and the rules that choose
// the one disc image in it. These are pure functions over a member list:
// nothing here reads an archive, so the rules are tested and fuzzed on lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace disc_archive {

enum class MemberKind { file, folder, link, other };

struct Member {
    // UTF-8, as the archive spells it; a byte of a name that is not UTF-8 is
    // written "%XX", so that names which differ stay different.
    std::string name;
    MemberKind kind = MemberKind::file;
    std::optional<std::uint64_t> size;  // absent when the header does not state it
    bool encrypted = false;
    bool operator==(const Member&) const = default;
};

// The folders and the file name of a member's path, with empty and "."
// components dropped. Both separators count: archives made on Windows may use
// either. Nothing when the path would leave the extraction folder: one that
// begins at a root or a drive, or that has a ".." component.
std::optional<std::vector<std::string>> member_path(std::string_view name);

// The extension of a file name, period included, in ASCII lowercase; "" when
// there is none. A period that begins the name does not start an extension.
std::string lowercase_extension(std::string_view file_name);

// Whether a file with this name is read as an archive: ".zip" or ".7z" in any letter case.
bool is_archive_name(std::string_view file_name);

// The position in `members` of the one file whose extension is among
// `image_extensions` (lowercase, period included). Refuses, in this order, an
// archive with a member whose path leaves its folder or that is a link, with
// an encrypted file, with one path held twice, and with no image or more than
// one. macOS's resource-fork copies (the __MACOSX folder) are not images.
std::size_t choose_image(std::span<const Member> members, std::span<const std::string_view> image_extensions);

// The file member called `name` in the folder of `members[image]`, found as
// the system that unpacked the archive would find it: the one spelt exactly
// so, or else the one spelt so in another letter case (folders included).
// Nothing when there is none; refuses the archive as holding more than one
// image when only letter case tells several apart.
std::optional<std::size_t> find_beside(std::span<const Member> members, std::size_t image, std::string_view name);

// How a member's name is shown in a sentence: on one line, the characters that
// would move or hide text (controls, escapes, bidirectional overrides) and
// bytes that are not UTF-8 as visible escapes (\x1B, \u202E), and a long name
// cut after SHOWN_NAME_LENGTH characters with "…".
inline constexpr std::size_t SHOWN_NAME_LENGTH = 80;
std::string shown_name(std::string_view name, std::size_t length = SHOWN_NAME_LENGTH);

}  // namespace disc_archive
