// Fuzzes the choice of the image in an archive's member list and the path
// rules behind it. The input is a member list, one member a line: a kind
// byte, a flags byte, then the name; a member's size is its line's length.
// Every list gives the one image or a refusal, and each answer is checked
// against the rules restated member by member.
#include <algorithm>
#include <optional>
#include <string_view>

#include "core/failure.hpp"
#include "disc_archive/members.hpp"
#include "disc_archive/refusals.hpp"

namespace {

using disc_archive::Member;
using disc_archive::MemberKind;

constexpr std::string_view EXTENSIONS[] = {".gdi", ".cdi"};
constexpr std::uint8_t ENCRYPTED = 1;
constexpr std::uint8_t SIZE_STATED = 2;

std::vector<Member> members_of(std::string_view input) {
    std::vector<Member> members;
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (line.size() < 2) continue;
        Member member;
        member.kind = MemberKind(std::uint8_t(line[0]) % 4);
        member.encrypted = (std::uint8_t(line[1]) & ENCRYPTED) != 0;
        if (std::uint8_t(line[1]) & SIZE_STATED) member.size = line.size();
        member.name = std::string(line.substr(2));
        members.push_back(std::move(member));
    }
    return members;
}

bool is_image(const Member& member) {
    const auto path = disc_archive::member_path(member.name);
    if (member.kind != MemberKind::file || !path || path->empty() || path->front() == "__MACOSX") return false;
    const std::string extension = disc_archive::lowercase_extension(path->back());
    return std::find(std::begin(EXTENSIONS), std::end(EXTENSIONS), extension) != std::end(EXTENSIONS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Member> members = members_of(std::string_view(reinterpret_cast<const char*>(data), size));

    bool unsafe = false;
    for (const Member& member : members) {
        const auto path = disc_archive::member_path(member.name);
        unsafe |= !path || member.kind == MemberKind::link;
        // A safe path is made of plain names only.
        if (path)
            for (const std::string& component : *path)
                if (component.empty() || component == "." || component == ".." ||
                    component.find_first_of("/\\") != std::string::npos)
                    __builtin_trap();
    }

    std::size_t image = 0;
    try {
        image = disc_archive::choose_image(members, EXTENSIONS);
    } catch (const core::Failure& refusal) {
        const std::string_view message = refusal.what();
        // Unsafe members refuse the archive before anything else; the other refusals are the fixed sentences.
        if (unsafe != message.starts_with(disc_archive::OUTSIDE)) __builtin_trap();
        if (!unsafe && message != disc_archive::NO_IMAGE && message != disc_archive::SEVERAL_IMAGES &&
            message != disc_archive::PASSWORD && !message.starts_with(disc_archive::DAMAGED))
            __builtin_trap();
        if (message == disc_archive::NO_IMAGE && std::any_of(members.begin(), members.end(), is_image))
            __builtin_trap();
        return 0;
    }
    if (unsafe || image >= members.size() || !is_image(members[image])) __builtin_trap();
    if (std::count_if(members.begin(), members.end(), is_image) != 1) __builtin_trap();
    if (std::any_of(members.begin(), members.end(),
                    [](const Member& m) { return m.kind == MemberKind::file && m.encrypted; }))
        __builtin_trap();

    // What lies beside the image is a file in the image's own folder.
    const auto folder_of = [](const std::string& name) {
        auto path = *disc_archive::member_path(name);
        path.pop_back();
        return path;
    };
    // The one spelt exactly so when there is one; else one that differs only
    // in letter case, or the refusal of several such as more than one image.
    for (const Member& member : members) {
        const auto path = disc_archive::member_path(member.name);
        if (!path || path->empty()) continue;
        const bool exact_exists = std::any_of(members.begin(), members.end(), [&](const Member& m) {
            const auto p = disc_archive::member_path(m.name);
            return m.kind == MemberKind::file && p && !p->empty() && p->back() == path->back() &&
                   folder_of(m.name) == folder_of(members[image].name);
        });
        std::optional<std::size_t> beside;
        try {
            beside = disc_archive::find_beside(members, image, path->back());
        } catch (const core::Failure& refusal) {
            if (exact_exists || std::string_view(refusal.what()) != disc_archive::SEVERAL_IMAGES) __builtin_trap();
            continue;
        }
        if (!beside) {
            if (exact_exists) __builtin_trap();
            continue;
        }
        const Member& found = members[*beside];
        const bool exact = disc_archive::member_path(found.name)->back() == path->back() &&
                           folder_of(found.name) == folder_of(members[image].name);
        if (found.kind != MemberKind::file || exact != exact_exists) __builtin_trap();
    }
    return 0;
}
