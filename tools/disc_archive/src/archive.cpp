// The one unit that speaks to libarchive. Only the zip and 7z formats are
// enabled; the archive is read through platform::File by callbacks, so that its
// path is opened as every other path is and its read errors are worded alike.
#include "disc_archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hashing_writer.hpp"
#include "core/utf8.hpp"
#include "disc_archive/limits.hpp"
#include "disc_archive/refusals.hpp"
#include "platform/file.hpp"
#include "platform/utf8_locale.hpp"
#include "survey.hpp"

namespace disc_archive {

namespace fs = std::filesystem;

namespace {

// Library texts longer than this are cut: they can quote what the archive holds.
constexpr std::size_t SHOWN_TEXT_LENGTH = 200;

// "The archive is damaged or incomplete: {what}." with the library's text, or
// this reader's, as the rest of the sentence, its end trimmed, on one line and
// in its own letter case (it may begin with a member's name).
core::Failure damaged(std::string what) {
    while (!what.empty() && (what.back() == '.' || what.back() == '\n' || what.back() == ' ')) what.pop_back();
    if (what.empty()) what = "the data cannot be read";
    return core::Failure(DAMAGED + shown_name(what, SHOWN_TEXT_LENGTH) + ".");
}

// An open archive, read member by member.
class Reader {
public:
    Reader(const fs::path& path, const core::CancelFlag* cancel)
        : file_(path, platform::File::Mode::read),
          size_(file_.size()),
          cancel_(cancel),
          handle_(archive_read_new(), archive_read_free) {
        if (!handle_) throw core::Failure(platform::file_error_text("read", path, ENOMEM));
        // Before libarchive reads a header: it allocates whatever the headers declare.
        survey(file_, cancel_);
        archive_ = handle_.get();
        archive_read_support_format_zip(archive_);
        archive_read_support_format_7zip(archive_);
        archive_read_set_callback_data(archive_, this);
        archive_read_set_read_callback(archive_, &Reader::read_block);
        archive_read_set_skip_callback(archive_, &Reader::skip_bytes);
        archive_read_set_seek_callback(archive_, &Reader::seek_to);
        check(archive_read_open1(archive_));
        opened_ = true;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The next member's header, or nullptr after the last.
    archive_entry* next() {
        archive_entry* entry = nullptr;
        int status;
        while ((status = archive_read_next_header(archive_, &entry)) == ARCHIVE_RETRY) {
        }
        if (status == ARCHIVE_EOF) return nullptr;
        // A warning leaves the member readable; in a 7z archive, whose names
        // are UTF-16, it says that the name could not be converted.
        name_unconverted_ = status == ARCHIVE_WARN && archive_format(archive_) == ARCHIVE_FORMAT_7ZIP;
        if (status != ARCHIVE_WARN) check(status);
        return entry;
    }

    bool name_unconverted() const { return name_unconverted_; }

    // Up to buffer.size() bytes of the current member's data; 0 at its end.
    std::size_t read(std::span<std::uint8_t> buffer) {
        la_ssize_t count;
        while ((count = archive_read_data(archive_, buffer.data(), buffer.size())) == ARCHIVE_RETRY) {
        }
        if (count < 0) check(int(count));
        return std::size_t(count);
    }

    // Moves past the current member's data on the way to a later one. In a 7z
    // archive the members share compressed blocks, so libarchive would
    // decompress what it skips without a test of the cancel flag: the data is
    // read here instead, block by block. A zip member is skipped by seeking.
    void pass_over(const core::CancelFlag* cancel) {
        if (archive_format(archive_) != ARCHIVE_FORMAT_7ZIP) {
            check(archive_read_data_skip(archive_));
            return;
        }
        if (scratch_.empty()) scratch_.resize(core::BLOCK_SIZE);
        for (;;) {
            core::checkpoint(cancel);
            if (read(scratch_) == 0) break;
        }
    }

    // The sentence for a libarchive status other than success.
    void check(int status) {
        if (status == ARCHIVE_OK) return;
        if (read_failure_) std::rethrow_exception(read_failure_);
        // A 7z archive whose member list itself is encrypted cannot be listed at all.
        // (Only an opened archive has a format to ask.)
        if (opened_ && archive_read_has_encrypted_entries(archive_) > 0) throw core::Failure(PASSWORD);
        const char* text = archive_error_string(archive_);
        throw damaged(text != nullptr ? text : "");
    }

    const char* warning() { return archive_error_string(archive_); }

private:
    static la_ssize_t read_block(archive* a, void* data, const void** block) {
        auto& self = *static_cast<Reader*>(data);
        try {
            // libarchive reads a 7z archive's whole header inside one call: a cancel reaches it here.
            core::checkpoint(self.cancel_);
            if (self.input_.empty()) self.input_.resize(core::BLOCK_SIZE);
            const std::size_t count = self.file_.read_at(self.position_, self.input_);
            self.position_ += count;
            *block = self.input_.data();
            return la_ssize_t(count);
        } catch (...) {
            // Nothing may be thrown through libarchive; check() raises it once libarchive has returned.
            self.read_failure_ = std::current_exception();
            archive_set_error(a, EIO, "read failed");
            return ARCHIVE_FATAL;
        }
    }

    static la_int64_t skip_bytes(archive*, void* data, la_int64_t request) {
        auto& self = *static_cast<Reader*>(data);
        const std::uint64_t step = std::min<std::uint64_t>(std::uint64_t(std::max<la_int64_t>(request, 0)),
                                                           self.size_ - std::min(self.position_, self.size_));
        self.position_ += step;
        return la_int64_t(step);
    }

    static la_int64_t seek_to(archive* a, void* data, la_int64_t offset, int whence) {
        auto& self = *static_cast<Reader*>(data);
        const la_int64_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? la_int64_t(self.position_)
                                                     : la_int64_t(self.size_);
        la_int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0 || std::uint64_t(target) > self.size_) {
            archive_set_error(a, EINVAL, "seek outside the file");
            return ARCHIVE_FATAL;
        }
        self.position_ = std::uint64_t(target);
        return target;
    }

    platform::File file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    const core::CancelFlag* cancel_;
    bool name_unconverted_ = false;
    core::Bytes input_;
    core::Bytes scratch_;
    std::exception_ptr read_failure_;
    // Freed however the constructor ends, an open that failed included.
    std::unique_ptr<archive, int (*)(archive*)> handle_;
    archive* archive_ = nullptr;
    bool opened_ = false;
};

// A name that is not UTF-8 (a zip made by an old archiver in a code page)
// keeps its ASCII and writes every other byte "%XX", so that two such names
// stay as different as they are.
std::string readable(std::string_view raw) {
    try {
        core::require_utf8(raw, "");
        return std::string(raw);
    } catch (const core::Failure&) {
        std::string text;
        for (const char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                text += c;
            } else {
                constexpr const char* HEX = "0123456789ABCDEF";
                text += {'%', HEX[byte >> 4], HEX[byte & 0x0F]};
            }
        }
        return text;
    }
}

// The name from libarchive's wide form, which on Windows holds what no code
// page can; nothing when it is not whole UTF-16 (or UTF-32) text.
std::optional<std::string> wide_name(archive_entry* entry) {
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (wide == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    u_strFromWCS(nullptr, 0, &units, wide, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string text(std::size_t(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromWCS(text.data(), units, nullptr, wide, -1, &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string utf8;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c = 0;
        U16_NEXT(text.data(), i, text.size(), c);
        if (U_IS_SURROGATE(c)) return std::nullopt;
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, c);
        utf8.append(bytes, length);
    }
    return utf8;
}

Member member_of(archive_entry* entry, Reader& reader) {
    Member member;
    // A 7z name that libarchive could not convert comes with U+FFFD where it failed.
    constexpr std::string_view REPLACEMENT = "\uFFFD";
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (utf8 != nullptr &&
        !(reader.name_unconverted() && std::string_view(utf8).find(REPLACEMENT) != std::string_view::npos)) {
        member.name = utf8;
    } else if (auto wide = wide_name(entry)) {
        member.name = std::move(*wide);
    } else if (const char* raw = archive_entry_pathname(entry); raw != nullptr && !reader.name_unconverted()) {
        member.name = readable(raw);
    } else {
        throw core::Failure(UNREADABLE_NAME);
    }
    if (archive_entry_hardlink(entry) != nullptr) {
        member.kind = MemberKind::link;
    } else {
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                member.kind = MemberKind::file;
                break;
            case AE_IFDIR:
                member.kind = MemberKind::folder;
                break;
            case AE_IFLNK:
                member.kind = MemberKind::link;
                break;
            default:
                member.kind = MemberKind::other;
                break;
        }
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
        member.size = std::uint64_t(archive_entry_size(entry));
    member.encrypted = archive_entry_is_encrypted(entry) != 0;
    return member;
}

// Reads the archive from its start to the member at `last`, checking that
// every header is the one listed, and hands each member to `visit`, which
// reads its data or leaves it for the next header to pass over.
template <class Visit>
void walk(const fs::path& file, const std::vector<Member>& members, std::size_t last, const core::CancelFlag* cancel,
          Visit&& visit) {
    const platform::Utf8ThreadLocale names;
    Reader reader(file, cancel);
    for (std::size_t index = 0; index <= last; ++index) {
        core::checkpoint(cancel);
        archive_entry* entry = reader.next();
        if (entry == nullptr || index >= members.size() || member_of(entry, reader) != members[index])
            throw core::Failure(CHANGED);
        if (!visit(index, reader)) reader.pass_over(cancel);
    }
}

// Streams the current member's data to `sink` block by block, held to the size its header states.
template <class Sink>
void stream(Reader& reader, const Member& member, const core::CancelFlag* cancel, Sink&& sink) {
    core::Bytes buffer(core::BLOCK_SIZE);
    std::uint64_t count = 0;
    for (;;) {
        core::checkpoint(cancel);
        const std::size_t n = reader.read(buffer);
        if (n == 0) break;
        count += n;
        if (member.size && count > *member.size)
            throw damaged(shown_name(member.name) + " is longer than its header states");
        sink(core::ByteView(buffer.data(), n));
    }
    if (member.size && count != *member.size)
        throw damaged(shown_name(member.name) + " is shorter than its header states");
}

}  // namespace

Archive::Archive(fs::path file, const core::CancelFlag* cancel) : file_(std::move(file)) {
    const platform::Utf8ThreadLocale names;
    Reader reader(file_, cancel);
    std::uint64_t name_bytes = 0;
    for (;;) {
        core::checkpoint(cancel);
        archive_entry* entry = reader.next();
        if (entry == nullptr) break;
        // The next header passes over the data: libarchive seeks past it, and
        // in a 7z archive none of whose data has been read it decompresses nothing.
        members_.push_back(member_of(entry, reader));
        // The survey has held the headers to these limits; a zip read as a
        // stream, which has no directory to survey, is held to them here.
        name_bytes += members_.back().name.size();
        if (members_.size() > MEMBER_LIMIT || name_bytes > NAME_BYTES_LIMIT) throw core::Failure(TOO_MANY_MEMBERS);
    }
}

std::string Archive::read(std::size_t member, const core::CancelFlag* cancel) const {
    std::string bytes;
    walk(file_, members_, member, cancel, [&](std::size_t index, Reader& reader) {
        if (index != member) return false;
        stream(reader, members_[index], cancel,
               [&](core::ByteView block) { bytes.append(block.begin(), block.end()); });
        return true;
    });
    return bytes;
}

std::vector<std::string> Archive::extract(std::span<const Target> targets, const core::Progress& progress,
                                          const core::CancelFlag* cancel, platform::Durability durability) const {
    std::vector<std::optional<std::size_t>> target_of(members_.size());
    std::size_t last = 0;
    std::uint64_t total = 0;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        target_of.at(targets[t].member) = t;
        last = std::max(last, targets[t].member);
        total += members_[targets[t].member].size.value_or(0);
    }
    std::vector<std::string> digests(targets.size());
    if (targets.empty()) return digests;

    std::uint64_t written = 0;
    double reported = -1;
    walk(file_, members_, last, cancel, [&](std::size_t index, Reader& reader) {
        if (!target_of[index]) return false;
        const Target& target = targets[*target_of[index]];
        const auto say = [&](bool always) {
            // Whole percents, so that a large member makes a hundred reports and not thousands.
            const double percent = total == 0 ? 100.0 : double(written * 100 / total);
            if (always || percent != reported) core::report(progress, target.message, percent);
            reported = percent;
        };
        say(true);
        // Hashed on a second core while this one decompresses and writes.
        core::HashingWriter out(target.file, durability);
        stream(reader, members_[index], cancel, [&](core::ByteView block) {
            out.append(block);
            written += block.size();
            say(false);
        });
        // On storage, when asked, before its digest stands for the file.
        digests[*target_of[index]] = out.finish();
        return true;
    });
    return digests;
}

}  // namespace disc_archive
