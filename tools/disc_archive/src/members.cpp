/*
 * Picks the disc image out of an archive's member list, finds a named file beside it, and makes
 * member names fit to print. Both searches split names with member_path, so they compare lists of
 * path components and not raw text with its two kinds of separator. choose_image judges the whole
 * list and throws when it refuses; find_beside takes an index into the same list, looks in that
 * member's folder and passes over names that do not split. No state is kept between calls.
 */
#include "disc_archive/members.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/failure.hpp"
#include "disc_archive/refusals.hpp"

namespace disc_archive {

namespace {

// The folder that macOS's archiver fills with resource-fork copies ("._name").
constexpr std::string_view MACOS_FORKS = "__MACOSX";

bool is_separator(char c) {
    return c == '/' || c == '\\';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "..", and the forms that Windows reads as "..", since it drops the
// periods and spaces that end a name: ".. ", "...".
bool names_parent(std::string_view component) {
    // A single "." is left to member_path, which drops it. Two periods among spaces are enough
    // here, so ". ." is refused as well.
    if (std::count(component.begin(), component.end(), '.') < 2) return false;
    return component.find_first_not_of(". ") == std::string_view::npos;
}

std::vector<std::string> folder_of(const std::vector<std::string>& path) {
    return {path.begin(), path.end() - (path.empty() ? 0 : 1)};
}

// Characters that would end the line, move the cursor or reorder the text
// around them when a sentence is shown: C0 and C1 controls, DEL, the line and
// paragraph separators, and the bidirectional marks, embeddings, overrides and isolates.
bool is_hidden_control(UChar32 c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string escaped(const char* form, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

// A name compared as Windows and macOS compare names: letter case folded.
std::string folded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, text.size(), c);
        if (c < 0) {
            out += '\xFF';  // never part of UTF-8, so no folded name matches it
            continue;
        }
        // Simple folding maps one code point to one code point, so "ß" does not become "ss".
        c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, c);
        out.append(bytes, length);
    }
    return out;
}

std::vector<std::string> folded(const std::vector<std::string>& path) {
    std::vector<std::string> out;
    for (const std::string& component : path) out.push_back(folded(component));
    return out;
}

}  // namespace

// Splits a name at either separator. nullopt means the name is refused: it starts at a root or a
// drive, or a component names the parent, even where the path would stay inside, as in "a/../b".
// An empty list is a different answer, given for "" or "./", and callers test for it before they
// use the last component.
std::optional<std::vector<std::string>> member_path(std::string_view name) {
    if (!name.empty() && is_separator(name.front())) return std::nullopt;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
    std::vector<std::string> components;
    while (!name.empty()) {
        const std::size_t end = std::min(name.find_first_of("/\\"), name.size());
        const std::string_view component = name.substr(0, end);
        name.remove_prefix(std::min(end + 1, name.size()));
        if (component.empty() || component == ".") continue;
        if (names_parent(component)) return std::nullopt;
        components.emplace_back(component);
    }
    return components;
}

std::string lowercase_extension(std::string_view file_name) {
    // Leading periods do not start an extension: ".iso" gives "", while "disc.tar.ISO" gives
    // ".iso".
    file_name.remove_prefix(std::min(file_name.find_first_not_of('.'), file_name.size()));
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "";
    std::string extension(file_name.substr(dot));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension;
}

bool is_archive_name(std::string_view file_name) {
    const std::string extension = lowercase_extension(file_name);
    return extension == ".zip" || extension == ".7z";
}

std::size_t choose_image(std::span<const Member> members, std::span<const std::string_view> image_extensions) {
    std::vector<std::vector<std::string>> paths;
    for (const Member& member : members) {
        auto path = member_path(member.name);
        // The whole list is checked, not just the image: one link, wherever it points, or one
        // refused path ends the choice, and does so before a password is reported.
        if (!path || member.kind == MemberKind::link) throw core::Failure(OUTSIDE + shown_name(member.name) + ".");
        paths.push_back(std::move(*path));
    }
    for (const Member& member : members)
        if (member.kind == MemberKind::file && member.encrypted) throw core::Failure(PASSWORD);

    std::set<std::vector<std::string>> seen;
    std::vector<std::size_t> images;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].kind != MemberKind::file || paths[i].empty()) continue;
        // Repeats are found on split paths, so "a//b.iso" and "./a/b.iso" count as the same file.
        // The insertion comes before the fork folder is skipped, so a repeat in there is refused
        // too.
        if (!seen.insert(paths[i]).second)
            throw core::Failure(DAMAGED + std::string("it holds ") + shown_name(members[i].name) + " twice.");
        if (paths[i].front() == MACOS_FORKS) continue;
        const std::string extension = lowercase_extension(paths[i].back());
        if (std::find(image_extensions.begin(), image_extensions.end(), extension) != image_extensions.end())
            images.push_back(i);
    }
    if (images.empty()) throw core::Failure(NO_IMAGE);
    if (images.size() > 1) throw core::Failure(SEVERAL_IMAGES);
    return images.front();
}

// An exact match of name and folder wins over those that differ in letter case, wherever it stands
// in the list. With the image "Disc/a.iso" and the name "b.bin", "Disc/b.bin" is taken even if
// "disc/B.BIN" comes first; without it a single folded match is used, and two of them throw.
// `image` must be a valid index.
std::optional<std::size_t> find_beside(std::span<const Member> members, std::size_t image, std::string_view name) {
    const auto image_path = member_path(members[image].name);
    if (!image_path || image_path->empty()) return std::nullopt;
    const std::vector<std::string> folder = folder_of(*image_path);
    const std::vector<std::string> folded_folder = folded(folder);
    const std::string folded_name = folded(name);
    std::optional<std::size_t> exact;
    std::vector<std::size_t> alike;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].kind != MemberKind::file) continue;
        const auto path = member_path(members[i].name);
        if (!path || path->empty()) continue;
        if (path->back() == name && folder_of(*path) == folder) {
            if (exact) return std::nullopt;  // one path twice: choose_image refuses such an archive
            exact = i;
        } else if (folded(path->back()) == folded_name && folded(folder_of(*path)) == folded_folder) {
            alike.push_back(i);
        }
    }
    if (exact) return exact;
    if (alike.size() > 1) throw core::Failure(SEVERAL_IMAGES);
    if (alike.empty()) return std::nullopt;
    return alike.front();
}

// `length` counts code points, not bytes; a malformed sequence or an escaped control counts as
// one. The ellipsis is added only when something is left over, so a name of exactly `length` stays
// whole.
std::string shown_name(std::string_view name, std::size_t length) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < name.size();) {
        if (shown == length) return out + "\u2026";
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(name.data(), i, name.size(), c);
        ++shown;
        if (c < 0) {
            for (std::size_t b = start; b < i; ++b) out += escaped("\\x%02X", static_cast<unsigned char>(name[b]));
        } else if (is_hidden_control(c)) {
            out += c < 0x100 ? escaped("\\x%02X", unsigned(c)) : escaped("\\u%04X", unsigned(c));
        } else {
            out.append(name.substr(start, i - start));
        }
    }
    return out;
}

}  // namespace disc_archive
