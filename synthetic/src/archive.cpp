/*
 * Writes files, folders and symbolic links into a zip or 7z archive through libarchive, whose
 * output reaches a platform::File by a callback. Writer ties together the open file, libarchive's
 * handle and the exception a failed write leaves behind, and its check() turns a bad status into a
 * throw. write_archive() sets the format and options, opens the handle, and then for each member
 * writes a header, the content if it is a file, and the end of the entry. The closing calls have a
 * fixed order, because libarchive still produces bytes when it is closed.
 */
#include "synthetic/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <exception>
#include <memory>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "platform/file.hpp"
#include "platform/utf8_locale.hpp"

namespace synthetic {

namespace fs = std::filesystem;

namespace {

// Given to all members, so neither the clock nor a source file's own time reaches their headers.
constexpr time_t MEMBER_TIME = 978'307'200;  // 2001-01-01 00:00:00 UTC
constexpr int FILE_MODE = 0644;
constexpr int FOLDER_MODE = 0755;
constexpr int LINK_MODE = 0777;

// An archive being written through platform::File.
struct Writer {
    fs::path path;
    platform::File file;
    archive* handle = archive_write_new();
    std::exception_ptr write_failure;

    explicit Writer(const fs::path& archive_path) : path(archive_path), file(path, platform::File::Mode::replace) {}
    // Freeing a handle that is still open can close it and so call write_block() once more. That
    // works here because `file` is a member and is destroyed only after this body has run.
    ~Writer() { archive_write_free(handle); }

    // Fails with the file's own failure, or naming the archive with libarchive's text, unless `status` is success.
    void check(int status) const {
        // Only ARCHIVE_OK passes, so even a libarchive warning ends the write.
        if (status == ARCHIVE_OK) return;
        if (write_failure) std::rethrow_exception(write_failure);
        const char* text = archive_error_string(handle);
        throw core::Failure("Cannot write " + path.string() + ": " + (text != nullptr ? text : "unknown error") + ".");
    }

    // `data` is the Writer that was handed to archive_write_open2(). Returning the full size tells
    // libarchive that the block is used up; -1 makes the running libarchive call fail, after which
    // check() rethrows the stored exception.
    static la_ssize_t write_block(archive* a, void* data, const void* block, size_t size) {
        auto& self = *static_cast<Writer*>(data);
        try {
            self.file.write_all(core::ByteView(static_cast<const std::uint8_t*>(block), size));
            return la_ssize_t(size);
        } catch (...) {
            // Nothing may be thrown through libarchive; check() raises it.
            self.write_failure = std::current_exception();
            archive_set_error(a, EIO, "write failed");
            return -1;
        }
    }
};

void write_content(Writer& writer, const ArchiveMember& member) {
    // archive_write_data() returns a byte count or a negative status. A short count is a failure
    // too, for instance when a source file has grown past the size in its header, so both are
    // passed on as ARCHIVE_FATAL.
    const auto put = [&](core::ByteView data) {
        if (archive_write_data(writer.handle, data.data(), data.size()) != la_ssize_t(data.size()))
            writer.check(ARCHIVE_FATAL);
    };
    if (member.source.empty()) {
        put(core::bytes_of(member.content));
        return;
    }
    platform::File in(member.source, platform::File::Mode::read);
    core::Bytes block(core::BLOCK_SIZE);
    while (const std::size_t count = in.read_some(block)) put(core::ByteView(block.data(), count));
}

}  // namespace

void write_archive(const fs::path& path, ArchiveFormat format, std::span<const ArchiveMember> members,
                   const std::string& passphrase) {
    // Names that are not ASCII are converted through the thread's locale.
    const platform::Utf8ThreadLocale names;
    Writer writer(path);
    if (format == ArchiveFormat::zip) {
        writer.check(archive_write_set_format_zip(writer.handle));
        writer.check(archive_write_set_options(writer.handle,
                                               "zip:compression=deflate,zip:compression-level=1,"
                                               "zip:hdrcharset=UTF-8"));
        if (!passphrase.empty()) {
            writer.check(archive_write_set_options(writer.handle, "zip:encryption=zipcrypt"));
            writer.check(archive_write_set_passphrase(writer.handle, passphrase.c_str()));
        }
    } else {
        writer.check(archive_write_set_format_7zip(writer.handle));
        writer.check(archive_write_set_options(writer.handle, "7zip:compression=lzma2,7zip:compression-level=1"));
    }
    // Blocks of the data as it comes, with no padding after the last.
    writer.check(archive_write_set_bytes_per_block(writer.handle, 0));
    // The open, close and free callbacks are null, so libarchive never closes the file itself; the
    // end of this function does.
    writer.check(archive_write_open2(writer.handle, &writer, nullptr, &Writer::write_block, nullptr, nullptr));

    for (const ArchiveMember& member : members) {
        const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        // Kept in every form libarchive converts from, so no writer has to go through the locale.
        if (archive_entry_update_pathname_utf8(entry.get(), member.name.c_str()) == 0)
            throw core::Failure("Cannot write " + path.string() + ": the name " + member.name + " is not UTF-8.");
        archive_entry_set_mtime(entry.get(), MEMBER_TIME, 0);
        switch (member.kind) {
            case ArchiveMember::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), FILE_MODE);
                // The size goes into the header ahead of the data, so it has to come from the same
                // place write_content() will read: the source file if one is named, else the text
                // in memory.
                archive_entry_set_size(
                    entry.get(),
                    la_int64_t(member.source.empty() ? member.content.size() : platform::file_size(member.source)));
                break;
            case ArchiveMember::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                archive_entry_set_perm(entry.get(), FOLDER_MODE);
                archive_entry_set_size(entry.get(), 0);
                break;
            case ArchiveMember::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_perm(entry.get(), LINK_MODE);
                archive_entry_update_symlink_utf8(entry.get(), member.link.c_str());
                archive_entry_set_size(entry.get(), 0);
                break;
        }
        writer.check(archive_write_header(writer.handle, entry.get()));
        if (member.kind == ArchiveMember::Kind::file) write_content(writer, member);
        writer.check(archive_write_finish_entry(writer.handle));
    }
    // A zip's central directory is written only now, so the flush has to wait for it. The explicit
    // close also reports errors that the destructor would drop.
    writer.check(archive_write_close(writer.handle));
    writer.file.flush();
    writer.file.close();
}

}  // namespace synthetic
