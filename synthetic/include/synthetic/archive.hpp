// Zip and 7z archives of chosen members: the release in the archived form that
// players download, and the crafted archives that tests refuse.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace synthetic {

enum class ArchiveFormat { zip, seven_zip };

struct ArchiveMember {
    enum class Kind { file, folder, symlink };
    std::string name;  // UTF-8, written as given: "..", a leading "/" and "\\" included
    Kind kind = Kind::file;
    std::filesystem::path source;  // a file's content, read in blocks; when empty, `content` is
    std::string content;
    std::string link;  // a symbolic link's target

    static ArchiveMember text(std::string name, std::string content) {
        return {std::move(name), Kind::file, {}, std::move(content), {}};
    }
    static ArchiveMember copy_of(std::string name, std::filesystem::path source) {
        return {std::move(name), Kind::file, std::move(source), {}, {}};
    }
    static ArchiveMember folder(std::string name) { return {std::move(name), Kind::folder, {}, {}, {}}; }
    static ArchiveMember symlink(std::string name, std::string target) {
        return {std::move(name), Kind::symlink, {}, {}, std::move(target)};
    }
};

// Writes `members` into the new or replaced archive at `path`: zip with
// deflate, 7z with LZMA2, both at a low level so that a large image is quick.
// Every member has the same fixed time, so the same members make the same
// bytes. A zip is encrypted with the traditional zip cipher when `passphrase`
// is given; libarchive writes no encrypted 7z.
void write_archive(const std::filesystem::path& path, ArchiveFormat format, std::span<const ArchiveMember> members,
                   const std::string& passphrase = "");

}  // namespace synthetic
