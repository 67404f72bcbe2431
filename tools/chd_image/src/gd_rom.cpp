#include "chd_image/gd_rom.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cd_codecs.hpp"
#include "core/bytes.hpp"
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "hunk_map.hpp"
#include "layout.hpp"
#include "platform/file.hpp"
#include "platform/write_behind.hpp"

namespace chd_image {

namespace fs = std::filesystem;

namespace {

// Hunks compressed at once, a share for each core: memory stays bounded by a batch.
constexpr std::size_t BATCH_HUNKS = 32;
constexpr std::uint32_t AUDIO_SAMPLE_BYTES = 2;

struct TypeText {
    TrackType type;
    const char* name;
    std::uint32_t sector_bytes;  // of each sector in the track file
};
constexpr std::array TYPE_TEXTS = {
    TypeText{TrackType::mode1, "MODE1", 2048},
    TypeText{TrackType::mode1_raw, "MODE1_RAW", layout::SECTOR_BYTES},
    TypeText{TrackType::audio, "AUDIO", layout::SECTOR_BYTES},
};

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1_digest(core::MessageDigest& sha) {
    const core::Bytes bytes = sha.finish();
    Sha1Digest digest{};
    std::copy_n(bytes.begin(), digest.size(), digest.begin());
    return digest;
}

Sha1Digest sha1_of(core::ByteView data) {
    core::MessageDigest sha(core::MessageDigest::Algorithm::sha1);
    sha.update(data);
    return sha1_digest(sha);
}

const TypeText& text_of(TrackType type) {
    return *std::find_if(TYPE_TEXTS.begin(), TYPE_TEXTS.end(), [&](const TypeText& t) { return t.type == type; });
}

std::uint64_t padded(std::uint64_t frames) {
    return (frames + layout::TRACK_PADDING - 1) / layout::TRACK_PADDING * layout::TRACK_PADDING;
}

// The track's metadata line as the CHD tools write it for a GDI, with its terminating zero.
std::string track_metadata(std::size_t number, const GdRomTrack& track) {
    const std::uint64_t frames = track.frames + track.gap;
    std::string text = "TRACK:" + std::to_string(number) + " TYPE:" + text_of(track.type).name +
                       " SUBTYPE:NONE FRAMES:" + std::to_string(frames) + " PAD:" + std::to_string(track.gap) +
                       " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    text.push_back('\0');
    return text;
}

// The frames of every track in order, each track padded, read a hunk at a time.
class FrameReader {
public:
    explicit FrameReader(const std::vector<GdRomTrack>& tracks) : tracks_(tracks) {}

    struct Read {
        std::optional<std::size_t> began;  // the track the hunk begins in; nothing once every frame is read
        bool holds_audio = false;
    };

    // Fills `hunk` (zeros past the last frame).
    Read next(std::span<std::uint8_t> hunk) {
        std::fill(hunk.begin(), hunk.end(), 0);
        Read read;
        for (std::uint32_t f = 0; f < layout::FRAMES_PER_HUNK; ++f) {
            if (!advance()) break;
            if (!read.began) read.began = track_;
            read.holds_audio |= tracks_[track_].type == TrackType::audio;
            frame(hunk.subspan(std::size_t(f) * layout::FRAME_BYTES, layout::FRAME_BYTES));
            ++frame_;
        }
        return read;
    }

    std::uint64_t total_frames() const {
        std::uint64_t total = 0;
        for (const GdRomTrack& track : tracks_) total += padded(track.frames + track.gap);
        return total;
    }

private:
    // Moves to the next track once this one's frames are read; false at the end.
    bool advance() {
        while (track_ < tracks_.size() && frame_ >= padded(tracks_[track_].frames + tracks_[track_].gap)) {
            ++track_;
            frame_ = 0;
            file_.reset();
        }
        return track_ < tracks_.size();
    }

    void frame(std::span<std::uint8_t> into) {
        const GdRomTrack& track = tracks_[track_];
        if (frame_ >= track.frames) return;  // the gap and the padding are blank
        if (!file_) file_.emplace(track.file, platform::File::Mode::read);
        const std::uint32_t sector = text_of(track.type).sector_bytes;
        if (file_->read_some(into.first(sector)) != sector)
            throw core::Failure("The track " + track.file.string() + " is shorter than its frames.");
        // CD audio is stored big-endian.
        if (track.type == TrackType::audio)
            for (std::uint32_t b = 0; b + AUDIO_SAMPLE_BYTES <= sector; b += AUDIO_SAMPLE_BYTES)
                std::swap(into[b], into[b + 1]);
    }

    const std::vector<GdRomTrack>& tracks_;
    std::size_t track_ = 0;
    std::uint64_t frame_ = 0;
    std::optional<platform::File> file_;
};

// A hunk as stored: its type, its bytes (none for a copy) and its map entry.
struct StoredHunk {
    HunkEntry entry;
    core::Bytes bytes;
};

StoredHunk store(core::ByteView hunk, bool holds_audio) {
    StoredHunk stored;
    stored.entry.crc = crc16(hunk);
    const CdHunk split = split_cd_hunk(hunk);
    for (std::size_t slot = 0; slot < CD_CODECS.size(); ++slot) {
        if (!suits(CD_CODECS[slot], holds_audio)) continue;
        std::optional<core::Bytes> compressed = compress_cd_hunk(CD_CODECS[slot], split);
        if (compressed && (stored.bytes.empty() || compressed->size() < stored.bytes.size())) {
            stored.bytes = std::move(*compressed);
            stored.entry.type = std::uint8_t(layout::HUNK_CODEC_0 + slot);
        }
    }
    if (stored.bytes.empty()) {
        stored.bytes.assign(hunk.begin(), hunk.end());
        stored.entry.type = layout::HUNK_STORED;
    }
    stored.entry.length = std::uint32_t(stored.bytes.size());
    return stored;
}

// Stores every hunk of `batch` that is no copy, on every core. Cancel is
// tested as each hunk is read, on the caller's thread, whose flag it is: a
// cancel waits at most for one batch to be compressed.
void store_batch(const std::vector<core::Bytes>& batch, std::vector<StoredHunk>& stored,
                 const std::vector<bool>& copies, const std::vector<bool>& audio) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        try {
            for (std::size_t i = next++; i < stored.size() && !failed; i = next++)
                if (!copies[i]) stored[i] = store(batch[i], audio[i]);
        } catch (...) {
            if (!failed.exchange(true)) failure = std::current_exception();
        }
    };
    std::thread helper(work);
    work();
    helper.join();
    if (failure) std::rethrow_exception(failure);
}

core::Bytes header(std::uint64_t logical_bytes, std::uint64_t map_offset, const Sha1Digest& raw_sha1,
                   const Sha1Digest& sha1) {
    core::Bytes out(layout::HEADER_BYTES, 0);
    std::copy(layout::TAG.begin(), layout::TAG.end(), out.begin());
    core::write_be(out, layout::LENGTH_AT, layout::HEADER_BYTES, 4);
    core::write_be(out, layout::VERSION_AT, layout::VERSION, 4);
    for (std::size_t slot = 0; slot < CD_CODECS.size(); ++slot)
        core::write_be(out, layout::CODECS_AT + 4 * slot, std::uint32_t(CD_CODECS[slot]), 4);
    core::write_be(out, layout::LOGICAL_BYTES_AT, logical_bytes, 8);
    core::write_be(out, layout::MAP_OFFSET_AT, map_offset, 8);
    core::write_be(out, layout::METADATA_OFFSET_AT, layout::HEADER_BYTES, 8);
    core::write_be(out, layout::HUNK_BYTES_AT, layout::HUNK_BYTES, 4);
    core::write_be(out, layout::UNIT_BYTES_AT, layout::FRAME_BYTES, 4);
    std::copy(raw_sha1.begin(), raw_sha1.end(), out.begin() + layout::RAW_SHA1_AT);
    std::copy(sha1.begin(), sha1.end(), out.begin() + layout::SHA1_AT);
    return out;
}

// A checksummed metadata entry's tag, then its data's SHA-1.
using MetadataHash = std::array<std::uint8_t, 4 + std::tuple_size_v<Sha1Digest>>;

// The metadata entries, chained from the end of the header, and the digest of each one's data.
struct Metadata {
    core::Bytes bytes;
    std::vector<MetadataHash> hashes;
};

Metadata metadata(const std::vector<GdRomTrack>& tracks) {
    Metadata out;
    std::uint64_t offset = layout::HEADER_BYTES;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::string text = track_metadata(i + 1, tracks[i]);
        core::Bytes entry(layout::METADATA_HEADER_BYTES, 0);
        core::write_be(entry, 0, layout::GD_ROM_TRACK_TAG, 4);
        entry[4] = layout::METADATA_CHECKSUMMED;
        core::write_be(entry, 5, text.size(), 3);
        offset += entry.size() + text.size();
        core::write_be(entry, 8, i + 1 < tracks.size() ? offset : 0, 8);
        entry.insert(entry.end(), text.begin(), text.end());
        out.bytes.insert(out.bytes.end(), entry.begin(), entry.end());

        MetadataHash hash{};
        core::write_be32(hash, 0, layout::GD_ROM_TRACK_TAG);
        const Sha1Digest digest =
            sha1_of(core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        std::copy(digest.begin(), digest.end(), hash.begin() + 4);
        out.hashes.push_back(hash);
    }
    return out;
}

// The digest of the data and the metadata together: the data's SHA-1, then
// each checksummed entry's tag and digest, in the order of their bytes.
Sha1Digest overall_sha1(const Sha1Digest& raw, std::vector<MetadataHash> hashes) {
    std::sort(hashes.begin(), hashes.end());
    core::MessageDigest sha(core::MessageDigest::Algorithm::sha1);
    sha.update(raw);
    for (const MetadataHash& hash : hashes) sha.update(hash);
    return sha1_digest(sha);
}

}  // namespace

void write_gd_rom(const std::vector<GdRomTrack>& tracks, const fs::path& target, const core::Progress& progress,
                  const core::CancelFlag* cancel) {
    FrameReader frames(tracks);
    const std::uint64_t logical_bytes = frames.total_frames() * layout::FRAME_BYTES;
    const std::uint64_t hunk_count = (logical_bytes + layout::HUNK_BYTES - 1) / layout::HUNK_BYTES;
    const Metadata meta = metadata(tracks);

    platform::File out(target, platform::File::Mode::create_new);
    platform::WriteBehind writer(out, platform::Durability::written_behind);
    // The header is written again once the map and the digests are known.
    writer.write(core::Bytes(layout::HEADER_BYTES, 0));
    writer.write(meta.bytes);
    const std::uint64_t first_offset = layout::HEADER_BYTES + meta.bytes.size();
    std::uint64_t offset = first_offset;

    core::MessageDigest raw(core::MessageDigest::Algorithm::sha1);
    std::uint64_t hashed = 0;
    std::map<Sha1Digest, std::uint64_t> seen;  // each distinct hunk's first index
    std::vector<HunkEntry> entries;
    entries.reserve(hunk_count);
    std::optional<std::size_t> reported;
    std::vector<core::Bytes> batch(BATCH_HUNKS, core::Bytes(layout::HUNK_BYTES));
    while (entries.size() < hunk_count) {
        std::size_t count = 0;
        std::vector<bool> copies(BATCH_HUNKS, false);
        std::vector<bool> audio(BATCH_HUNKS, false);
        std::vector<StoredHunk> stored(BATCH_HUNKS);
        for (; count < BATCH_HUNKS && entries.size() + count < hunk_count; ++count) {
            core::checkpoint(cancel);
            const FrameReader::Read read = frames.next(batch[count]);
            audio[count] = read.holds_audio;
            if (read.began && read.began != reported) {
                reported = read.began;
                core::report(progress, tracks[*read.began].message,
                             double(entries.size() + count) * 100.0 / double(hunk_count));
            }
            // Only the logical bytes are the data; the last hunk's zeros after them are not.
            const std::uint64_t data = std::min<std::uint64_t>(layout::HUNK_BYTES, logical_bytes - hashed);
            raw.update(core::ByteView(batch[count]).first(data));
            hashed += data;
            const Sha1Digest key = sha1_of(batch[count]);
            const auto [found, added] = seen.emplace(key, entries.size() + count);
            if (!added) {
                copies[count] = true;
                stored[count].entry = {layout::HUNK_SELF, 0, found->second, 0};
            }
        }
        stored.resize(count);
        store_batch(batch, stored, copies, audio);
        for (StoredHunk& hunk : stored) {
            writer.write(hunk.bytes);
            offset += hunk.bytes.size();
            entries.push_back(hunk.entry);
        }
    }
    const core::Bytes map = encode_map(entries, first_offset);
    writer.write(map);
    writer.finish();
    const Sha1Digest raw_sha1 = sha1_digest(raw);
    out.write_at(0, header(logical_bytes, offset, raw_sha1, overall_sha1(raw_sha1, meta.hashes)));
    out.close();
}

}  // namespace chd_image
