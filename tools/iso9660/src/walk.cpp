/*
 * Walks a volume's directory tree depth first with an explicit stack of frames. run checks the
 * descriptor and enters the root; then each call of next takes one step: it reports a file, enters
 * a subdirectory, passes over a record or empty space, or pops a finished frame. enter and next
 * share the stack, and a refusal or failed read leaves as an exception, by which time the visitor
 * may have been told of earlier entries.
 */
#include "iso9660/walk.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/failure.hpp"
#include "iso9660/layout.hpp"

namespace iso9660 {
namespace {

[[noreturn]] void refuse(std::string_view sentence) {
    throw core::Failure(std::string(sentence));
}

// One directory being walked.
struct Frame {
    std::uint32_t lba = 0;
    std::uint32_t size = 0;
    std::size_t at = 0;  // offset of the next record within the directory
    core::Bytes bytes;   // directory bytes from `base` on
    // A multiple of SECTOR: 0 while the whole directory is held, the current sector's offset after
    // a re-read.
    std::size_t base = 0;
};

class Walk {
public:
    Walk(SectorReader& reader, const Rules& rules, Visitor& visitor)
        : reader_(reader), rules_(rules), visitor_(visitor) {}

    void run(std::int64_t track_lba) {
        const core::Bytes pvd = reader_.read(track_lba + DESCRIPTOR_LBA, SECTOR);
        if (!std::equal(PRIMARY_SIGNATURE.begin(), PRIMARY_SIGNATURE.end(), pvd.begin())) refuse(rules_.not_a_volume);
        const std::uint32_t root_lba = rules_.check_root_copies
                                           ? read_both32(pvd, PVD_ROOT_EXTENT, rules_.mismatched_fields)
                                           : core::read_le32(pvd, PVD_ROOT_EXTENT);
        const std::uint32_t root_size = rules_.check_root_copies
                                            ? read_both32(pvd, PVD_ROOT_SIZE, rules_.mismatched_fields)
                                            : core::read_le32(pvd, PVD_ROOT_SIZE);
        enter(root_lba, root_size);
        while (!stack_.empty()) next();
    }

private:
    // Starts walking one directory, unless it was walked already.
    void enter(std::uint32_t lba, std::uint32_t size) {
        // The extent alone identifies a directory; a different size given for it later is not
        // looked at. Testing this before the depth limit lets a link back to an ancestor pass at
        // any depth.
        if (seen_.contains(lba)) return;
        if (size > MAX_DIRECTORY_SIZE || (size == 0 && rules_.refuse_empty_directory))
            refuse(rules_.bad_directory_size);
        // With max_depth 3, a fourth level finds 3 frames on the stack and is refused.
        if (rules_.max_depth != 0 && stack_.size() + 1 > rules_.max_depth) refuse(rules_.too_deep);
        seen_.insert(lba);
        visitor_.directory(lba, size);
        // Reading it whole first means a bad sector anywhere in it fails before any record is used.
        Frame frame{lba, size, 0, reader_.read(lba, size), 0};
        // Only the bytes go: `at` stays, and the empty buffer makes next read the parent's sector
        // again.
        if (!stack_.empty()) stack_.back().bytes = core::Bytes();
        stack_.push_back(std::move(frame));
    }

    // Takes the next record of the innermost directory, or leaves the directory at its end.
    void next() {
        Frame& frame = stack_.back();
        const std::size_t at = frame.at;
        if (at >= frame.size) {
            stack_.pop_back();
            return;
        }
        const std::size_t in_sector = at % SECTOR;
        // On a return to offset 144 the buffer is empty, so the base becomes 0 and the first
        // sector is read; at 2048 the base moves to 2048.
        if (at < frame.base || at >= frame.base + frame.bytes.size()) {
            frame.base = at - in_sector;
            frame.bytes =
                reader_.read(frame.lba + at / SECTOR, std::min<std::int64_t>(SECTOR, frame.size - frame.base));
        }
        const std::size_t length = frame.bytes[at - frame.base + RECORD_LENGTH];
        if (length == 0) {
            // The rest of this sector is empty; records go on in the next one.
            frame.at = at - in_sector + SECTOR;
            return;
        }
        // Must come before any other field is read: 34 bytes cover the name length at 32, and the
        // other two tests keep the record inside the bytes held. `at` is below the size here, so
        // the subtraction cannot wrap.
        if (length < RECORD_MIN_LENGTH || length > frame.size - at || in_sector + length > SECTOR)
            refuse(rules_.bad_record);
        const core::ByteView record(frame.bytes.data() + (at - frame.base), length);
        std::size_t name_length = record[RECORD_NAME_LENGTH];
        if (RECORD_NAME + name_length > length) {
            if (rules_.refuse_long_name) refuse(rules_.bad_record);
            // A 40-byte record claiming 20 name bytes would end at 53; 40 - 33 leaves 7.
            name_length = length - RECORD_NAME;
        }
        const std::string_view identifier(reinterpret_cast<const char*>(record.data()) + RECORD_NAME, name_length);
        const std::uint32_t extent = read_both32(record, RECORD_EXTENT, rules_.mismatched_fields);
        const std::uint32_t size = read_both32(record, RECORD_SIZE, rules_.mismatched_fields);
        // Advanced before a subdirectory is entered, so that the walk resumes at the following
        // record.
        frame.at = at + length;

        const bool self_or_parent = identifier.size() == 1 && (std::uint8_t(identifier[0]) == NAME_SELF ||
                                                               std::uint8_t(identifier[0]) == NAME_PARENT);
        if (self_or_parent) return;
        if (record[RECORD_FLAGS] & FLAG_DIRECTORY) {
            enter(extent, size);  // may grow the stack; `frame` and `record` are not used after this
            return;
        }
        // Without a separator, find gives npos and substr keeps the whole identifier.
        visitor_.file({.extent = extent,
                       .size = size,
                       .name = identifier.substr(0, identifier.find(VERSION_SEPARATOR)),
                       .bytes = record,
                       .directory = frame.lba,
                       .offset = std::uint32_t(at),
                       .in_root = stack_.size() == 1});
    }

    SectorReader& reader_;
    const Rules& rules_;
    Visitor& visitor_;
    std::unordered_set<std::uint32_t> seen_;
    std::vector<Frame> stack_;
};

}  // namespace

void walk(SectorReader& reader, std::int64_t track_lba, const Rules& rules, Visitor& visitor) {
    Walk(reader, rules, visitor).run(track_lba);
}

}  // namespace iso9660
