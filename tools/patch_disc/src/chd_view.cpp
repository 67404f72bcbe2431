#include "chd_view.hpp"

#include <libchdr/cdrom.h>
#include <libchdr/chd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hashing_writer.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace patch_disc {

namespace fs = std::filesystem;

namespace {

constexpr int GDI_TRACKS = 3;
// A track's metadata is one short line of text; a longer one is cut here and then fails to parse.
constexpr std::uint32_t METADATA_LIMIT = 256;
// Each frame of a CD CHD holds the sector's bytes, then its subcode; a track
// whose sectors are smaller than the frame's sector part fills its beginning.
constexpr std::uint32_t FRAME_BYTES = CD_FRAME_SIZE;
constexpr std::uint32_t AUDIO_SAMPLE_BYTES = 2;

// What a header may state, checked before the library allocates its map and
// codec buffers from it. The CD tools write hunks of 8 frames.
constexpr std::uint32_t MAX_FRAMES_PER_HUNK = 64;
// A GD-ROM ends at frame 549,150, the largest disc; each track may be padded.
constexpr std::uint64_t GD_ROM_FRAMES = 549'150;
constexpr std::uint64_t MAX_DISC_FRAMES = GD_ROM_FRAMES + std::uint64_t(CD_MAX_TRACKS) * CD_TRACK_PADDING;
constexpr std::array<std::uint8_t, 8> CHD_TAG = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
// A version 5 CHD's compressed hunk map begins with its length in bytes; each
// hunk's entry takes at most a type code, a 24-bit length and a CRC-16, after
// the Huffman tree of the types.
constexpr std::uint32_t V5_HEADER_VERSION = 5;
constexpr std::uint64_t MAX_MAP_BYTES_PER_HUNK = 8;
constexpr std::uint64_t MAP_TREE_BYTES = 1024;

// How a CHD track type becomes a GDI track: its sector size and control field.
struct TrackType {
    std::string_view name;
    std::uint32_t sector;
    int control;
    bool audio;
};
constexpr std::array TRACK_TYPES = {
    TrackType{"MODE1", 2048, 4, false},
    TrackType{"MODE1_RAW", 2352, 4, false},
    TrackType{"MODE2_RAW", 2352, 4, false},
    TrackType{"AUDIO", 2352, 0, true},
};

// The track metadata tags, newest first: each names a track's type, frames and
// (but the oldest) its pregap; the GD-ROM ones add the padding frames after it.
constexpr std::array METADATA_TAGS = {
    std::uint32_t(CDROM_TRACK_METADATA2_TAG),
    std::uint32_t(GDROM_TRACK_METADATA_TAG),
    std::uint32_t(CDROM_TRACK_METADATA_TAG),
    std::uint32_t(GDROM_OLD_METADATA_TAG),
};

std::string damaged(std::string_view library_text) {
    return chd_refusal::DAMAGED + std::string(library_text) + ".";
}

std::string damaged(chd_error error) {
    return damaged(chd_error_string(error));
}

// The sentence for an error of the library: what the CHD is, where the error
// tells it, else the library's own text.
std::string refusal_for(chd_error error) {
    switch (error) {
        case CHDERR_REQUIRES_PARENT:
            return chd_refusal::NEEDS_PARENT;
        case CHDERR_UNSUPPORTED_VERSION:
        case CHDERR_UNSUPPORTED_FORMAT:
            return chd_refusal::UNSUPPORTED;
        default:
            return damaged(error);
    }
}

std::string track_file_name(int number, bool audio) {
    return "track0" + std::to_string(number) + (audio ? ".raw" : ".bin");
}

// One track as the CHD stores it, and as the GDI descriptor names it.
struct Track {
    int number = 0;
    TrackType type;
    std::uint64_t first_frame = 0;  // in the CHD's frames, padding included
    std::uint64_t frames = 0;
    std::uint64_t lba = 0;
    std::string name;

    std::uint64_t size() const { return frames * type.sector; }
};

// The fields of a metadata line "KEY:VALUE KEY:VALUE ...".
std::map<std::string, std::string, std::less<>> metadata_fields(std::string_view text) {
    std::map<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view field = text.substr(0, end);
        const std::size_t colon = field.find(':');
        if (colon != std::string_view::npos)
            fields.emplace(std::string(field.substr(0, colon)), std::string(field.substr(colon + 1)));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return fields;
}

// A field's decimal value; absent fields are `otherwise`, unreadable ones refuse the CHD.
std::uint32_t number_field(const std::map<std::string, std::string, std::less<>>& fields, std::string_view key,
                           std::optional<std::uint32_t> otherwise = std::nullopt) {
    const auto found = fields.find(key);
    if (found == fields.end()) {
        if (!otherwise) throw core::Failure(damaged(CHDERR_INVALID_METADATA));
        return *otherwise;
    }
    const std::string& text = found->second;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw core::Failure(damaged(CHDERR_INVALID_METADATA));
    return value;
}

// The platform file behind libchdr's file callbacks. The callbacks are C and
// must not throw: a failure is kept and raised once the library returns.
struct CallbackFile {
    explicit CallbackFile(const fs::path& path) : file(path, platform::File::Mode::read) {}

    platform::File file;
    std::uint64_t position = 0;
    std::exception_ptr failure;

    static CallbackFile& of(void* file) { return *static_cast<CallbackFile*>(file); }

    static std::uint64_t size(void* file) {
        CallbackFile& self = of(file);
        try {
            return self.file.size();
        } catch (...) {
            self.failure = std::current_exception();
            return std::uint64_t(-1);
        }
    }

    static std::size_t read(void* buffer, std::size_t size, std::size_t count, void* file) {
        CallbackFile& self = of(file);
        if (size == 0 || count > SIZE_MAX / size) return 0;
        try {
            const std::size_t bytes =
                self.file.read_at(self.position, std::span(static_cast<std::uint8_t*>(buffer), size * count));
            self.position += bytes;
            return bytes / size;
        } catch (...) {
            self.failure = std::current_exception();
            return 0;
        }
    }

    static int seek(void* file, std::int64_t offset, int whence) {
        CallbackFile& self = of(file);
        std::int64_t base = 0;
        if (whence == SEEK_CUR) base = std::int64_t(self.position);
        if (whence == SEEK_END) {
            const std::uint64_t end = size(file);
            if (end == std::uint64_t(-1)) return -1;
            base = std::int64_t(end);
        }
        std::int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
        self.position = std::uint64_t(target);
        return 0;
    }

    // The view owns the file; the library's close leaves it open.
    static int close(void*) { return 0; }

    static constexpr core_file_callbacks CALLBACKS = {size, read, close, seek};

    // Raises what a callback kept (the system's sentence naming the file), else `otherwise`.
    [[noreturn]] void fail(const std::string& otherwise) {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
        throw core::Failure(otherwise);
    }
};

class ChdView final : public ImageView {
public:
    explicit ChdView(const fs::path& image) : file_(image) {
        check_header();
        chd_file* opened = nullptr;
        const chd_error error =
            chd_open_core_file_callbacks(&CallbackFile::CALLBACKS, &file_, CHD_OPEN_READ, nullptr, &opened);
        if (error != CHDERR_NONE) file_.fail(refusal_for(error));
        chd_.reset(opened);
        read_layout();
        hunk_.resize(chd_get_header(chd_.get())->hunkbytes);
    }

    DiscLayout disc(const core::CancelFlag*) const override {
        DiscLayout disc;
        disc.kind = DiscKind::track_list;
        for (const Track& t : tracks_)
            disc.tracks.push_back({t.number, std::int64_t(t.lba), t.type.control, int(t.type.sector), t.name});
        return disc;
    }

    bool identifies_in_place() const override { return false; }

    void prepare(const std::vector<ExpectedFile>& files) override {
        // Every track's stated size before any is decompressed.
        for (const ExpectedFile& file : files)
            if (file.ruled_out || !file.size || track_named(file.name).size() != *file.size)
                throw core::Failure(file.refusal);
    }

    void identify(const std::vector<ExpectedFile>& files, const fs::path& folder, platform::Durability durability,
                  const core::Progress& progress, const core::CancelFlag* cancel) override {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const ExpectedFile& file = files[i];
            core::report(progress, file.checking, file_percent(i, files.size()));
            const fs::path target = folder / platform::utf8_path(file.output);
            const std::string sha256 = write_track(track_named(file.name), target, durability, cancel);
            written_[file.name] = target;
            if (sha256 != file.sha256) throw core::Failure(file.refusal);
        }
    }

protected:
    fs::path located(std::string_view name) const override {
        const auto found = written_.find(name);
        if (found == written_.end()) throw std::logic_error("A CHD track is read before it is written out.");
        return found->second;
    }

private:
    struct Closer {
        void operator()(chd_file* chd) const { chd_close(chd); }
    };

    // Refuses, before the library reads more than the header and the track
    // metadata, what is no CHD or states more than a disc's CHD can: the
    // library sizes its hunk map, its buffers and its codecs from these fields.
    void check_header() {
        std::array<std::uint8_t, CHD_TAG.size()> tag{};
        if (file_.file.read_at(0, tag) != tag.size() || tag != CHD_TAG) throw core::Failure(chd_refusal::NOT_A_CHD);
        chd_header header{};
        const chd_error error = chd_read_header_core_file_callbacks(&CallbackFile::CALLBACKS, &file_, &header);
        if (error != CHDERR_NONE) file_.fail(refusal_for(error));
        // A CD's hunks are whole frames with their subcode.
        if (header.unitbytes != FRAME_BYTES || header.hunkbytes == 0 || header.hunkbytes % FRAME_BYTES != 0)
            throw core::Failure(chd_refusal::NOT_A_DISC);
        frames_per_hunk_ = header.hunkbytes / FRAME_BYTES;
        if (frames_per_hunk_ > MAX_FRAMES_PER_HUNK) throw core::Failure(chd_refusal::HUNKS_TOO_LARGE);
        const std::uint64_t max_hunks = (MAX_DISC_FRAMES + frames_per_hunk_ - 1) / frames_per_hunk_;
        if (header.totalhunks > max_hunks) throw core::Failure(chd_refusal::TOO_MANY_HUNKS);
        if (header.version == V5_HEADER_VERSION && header.compression[0] != CHD_CODEC_NONE) {
            // The compressed map's stated length, which the library allocates before it reads the map.
            std::array<std::uint8_t, 4> length{};
            if (header.mapoffset >= file_.file.size() ||
                file_.file.read_at(header.mapoffset, length) != length.size() ||
                core::read_be32(length, 0) > max_hunks * MAX_MAP_BYTES_PER_HUNK + MAP_TREE_BYTES)
                throw core::Failure(damaged(CHDERR_INVALID_FILE));
        }
    }

    // The track list from the first metadata tag the CHD has; refuses what no GDI can be.
    void read_layout() {
        const chd_header& header = *chd_get_header(chd_.get());

        // One entry more than a GDI's tracks tells that there are too many.
        std::vector<std::string> lines;
        for (const std::uint32_t tag : METADATA_TAGS) {
            for (std::uint32_t index = 0; index <= std::uint32_t(GDI_TRACKS); ++index) {
                std::array<char, METADATA_LIMIT> text{};
                std::uint32_t length = 0;
                const chd_error error =
                    chd_get_metadata(chd_.get(), tag, index, text.data(), METADATA_LIMIT, &length, nullptr, nullptr);
                if (error == CHDERR_METADATA_NOT_FOUND) break;
                if (error != CHDERR_NONE) file_.fail(refusal_for(error));
                const std::string_view line(text.data(), std::min<std::size_t>(length, METADATA_LIMIT));
                lines.emplace_back(line.substr(0, line.find('\0')));
            }
            if (!lines.empty()) {
                // The oldest GD-ROM metadata comes with audio stored little-endian, as a GDI has it.
                audio_big_endian_ = tag != GDROM_OLD_METADATA_TAG;
                break;
            }
        }
        if (lines.empty()) throw core::Failure(chd_refusal::NOT_A_DISC);
        if (lines.size() != GDI_TRACKS) throw core::Failure(chd_refusal::NOT_THREE_TRACKS);

        std::uint64_t frame = 0;
        std::uint64_t lba = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto fields = metadata_fields(lines[i]);
            Track track;
            track.number = int(i + 1);
            if (number_field(fields, "TRACK") != std::uint32_t(track.number))
                throw core::Failure(damaged(CHDERR_INVALID_METADATA));
            const auto type = fields.find("TYPE");
            const auto known = std::find_if(TRACK_TYPES.begin(), TRACK_TYPES.end(), [&](const TrackType& t) {
                return type != fields.end() && t.name == type->second;
            });
            if (known == TRACK_TYPES.end())
                throw core::Failure(chd_refusal::TRACK_TYPE + std::to_string(track.number) + ".");
            if (number_field(fields, "PREGAP", 0) != 0)
                throw core::Failure(chd_refusal::PREGAP + std::to_string(track.number) + ".");
            track.type = *known;
            // A GD-ROM track's frames end in its gap to the next track, which
            // the track's file does not hold: the gap's frames are its PAD.
            const std::uint32_t frames = number_field(fields, "FRAMES");
            const std::uint32_t gap = number_field(fields, "PAD", 0);
            if (gap > frames) throw core::Failure(damaged(CHDERR_INVALID_METADATA));
            track.frames = frames - gap;
            track.first_frame = frame;
            track.lba = lba;
            track.name = track_file_name(track.number, track.type.audio);
            // Each track is stored padded to a whole number of CD_TRACK_PADDING frames.
            frame += std::uint64_t(frames) + (CD_TRACK_PADDING - frames % CD_TRACK_PADDING) % CD_TRACK_PADDING;
            lba += frames;
            tracks_.push_back(std::move(track));
        }
        const std::uint64_t stored_frames = std::uint64_t(header.totalhunks) * frames_per_hunk_;
        if (frame > stored_frames) throw core::Failure(damaged(CHDERR_INVALID_METADATA));
    }

    const Track& track_named(std::string_view name) const {
        for (const Track& track : tracks_)
            if (track.name == name) return track;
        throw std::logic_error("A CHD is asked for a track it does not have.");
    }

    // The hunk that holds `frame`, decompressed and checked.
    const std::uint8_t* frame_bytes(std::uint64_t frame) {
        const std::uint64_t hunk = frame / frames_per_hunk_;
        if (hunk != hunk_number_) {
            hunk_number_.reset();
            const chd_error error = chd_read(chd_.get(), std::uint32_t(hunk), hunk_.data());
            if (error == CHDERR_DECOMPRESSION_ERROR) file_.fail(chd_refusal::CHECKSUM);
            if (error != CHDERR_NONE) file_.fail(refusal_for(error));
            hunk_number_ = hunk;
        }
        return hunk_.data() + (frame % frames_per_hunk_) * FRAME_BYTES;
    }

    // Writes the track's sectors into the new file `target` in 1 MiB blocks,
    // testing `cancel` before each, and returns their digest.
    std::string write_track(const Track& track, const fs::path& target, platform::Durability durability,
                            const core::CancelFlag* cancel) {
        // Decompressed and written here, hashed on a second core.
        core::HashingWriter out(target, durability);
        const std::uint32_t sector = track.type.sector;
        const std::uint64_t frames_per_block = core::BLOCK_SIZE / sector;
        for (std::uint64_t done = 0; done < track.frames;) {
            core::checkpoint(cancel);
            const std::uint64_t count = std::min(frames_per_block, track.frames - done);
            const std::span<std::uint8_t> block = out.buffer();
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint8_t* frame = frame_bytes(track.first_frame + done + i);
                std::uint8_t* into = block.data() + i * sector;
                std::copy_n(frame, sector, into);
                // CD audio is stored big-endian; a GDI's audio track is little-endian.
                if (track.type.audio && audio_big_endian_)
                    for (std::uint32_t b = 0; b + AUDIO_SAMPLE_BYTES <= sector; b += AUDIO_SAMPLE_BYTES)
                        std::swap(into[b], into[b + 1]);
            }
            out.commit(count * sector);
            done += count;
        }
        return out.finish();
    }

    CallbackFile file_;
    std::unique_ptr<chd_file, Closer> chd_;
    std::uint32_t frames_per_hunk_ = 0;
    bool audio_big_endian_ = true;
    std::vector<Track> tracks_;
    core::Bytes hunk_;
    std::optional<std::uint64_t> hunk_number_;
    std::map<std::string, fs::path, std::less<>> written_;  // where each identified track was written
};

}  // namespace

std::unique_ptr<ImageView> open_chd_view(const fs::path& image, const core::CancelFlag* cancel) {
    core::checkpoint(cancel);
    return std::make_unique<ChdView>(image);
}

}  // namespace patch_disc
