// The 7z header, as the 7z format description lays it out: a signature header
// that points at the next header, which is either the header itself or the
// description of the one compressed stream that holds it. libarchive reads the
// whole header before the first member and allocates for every count in it, so
// those counts, the names' size and each compressed block's decoders are held
// to limits.hpp here. A header packed with LZMA or LZMA2 (as 7-Zip packs it)
// is unpacked here with liblzma, within the same limits.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "disc_archive/limits.hpp"
#include "disc_archive/refusals.hpp"
#include "survey_formats.hpp"

namespace disc_archive {

namespace {

// The signature header: signature, version, its CRC, then the next header's place.
constexpr std::size_t SIGNATURE_HEADER_SIZE = 32;
// Signature (6 bytes), version (2) and CRC (4) come first, which makes 12; the offset is eight
// bytes long, so the size follows at 20.
constexpr std::size_t NEXT_HEADER_OFFSET_AT = 12;
constexpr std::size_t NEXT_HEADER_SIZE_AT = 20;

// Property identifiers of the header.
enum : std::uint64_t {
    END = 0x00,
    HEADER = 0x01,
    ARCHIVE_PROPERTIES = 0x02,
    ADDITIONAL_STREAMS_INFO = 0x03,
    MAIN_STREAMS_INFO = 0x04,
    FILES_INFO = 0x05,
    PACK_INFO = 0x06,
    UNPACK_INFO = 0x07,
    SUBSTREAMS_INFO = 0x08,
    SIZE = 0x09,
    CRC = 0x0A,
    FOLDER = 0x0B,
    CODERS_UNPACK_SIZE = 0x0C,
    NUM_UNPACK_STREAM = 0x0D,
    NAME = 0x11,
    ENCODED_HEADER = 0x17,
};

// Coder identifiers that libarchive decodes.
enum : std::uint64_t {
    COPY = 0x00,
    DELTA = 0x03,
    LZMA2 = 0x21,
    LZMA = 0x030101,
    PPMD = 0x030401,
    DEFLATE = 0x040108,
    BZIP2 = 0x040202,
    X86 = 0x03030103,
    BCJ2 = 0x0303011B,
    POWERPC = 0x03030205,
    IA64 = 0x03030401,
    ARM = 0x03030501,
    ARM_THUMB = 0x03030701,
    SPARC = 0x03030805,
    AES = 0x06F10701,
};

// libarchive refuses a block of more coders, and of coders with more streams.
constexpr std::uint64_t CODERS_PER_FOLDER = 4;
// With at most four coders, a block has no more than 16 inputs and 16 outputs, which bounds the
// loops and vectors of read_folder.
constexpr std::uint64_t STREAMS_PER_CODER = 4;
// A coder's first byte packs the length of its id with the flags below: 0x23 is a three-byte id
// followed by properties, with one input and one output.
constexpr std::size_t ID_SIZE_MASK = 0x0F;
constexpr std::uint8_t COMPLEX_CODER = 0x10;
constexpr std::uint8_t CODER_HAS_PROPERTIES = 0x20;
constexpr std::uint8_t ALTERNATIVE_METHODS = 0x80;
constexpr std::size_t LZMA_PROPERTIES_SIZE = 5;  // lc/lp/pb, then the dictionary size
constexpr std::size_t PPMD_PROPERTIES_SIZE = 5;  // the model order, then its memory size
constexpr std::uint8_t LZMA2_LARGEST_DICTIONARY = 40;
constexpr std::size_t UNPACK_CHUNK = 65'536;

struct Coder {
    std::uint64_t id = 0;
    std::uint64_t inputs = 1;
    std::uint64_t outputs = 1;
    std::vector<std::uint8_t> properties;
};

// One compressed block. Its inputs and outputs are numbered straight through the coders in order,
// so the second coder's first input comes after all inputs of the first. A binding feeds an output
// into an input; packed_inputs are those read from the archive, and the p-th of them has its size
// at pack_sizes[first_pack_stream + p].
struct Folder {
    std::vector<Coder> coders;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bindings;  // (input, output)
    std::vector<std::uint64_t> packed_inputs;
    std::vector<std::uint64_t> unpack_sizes;  // one for every output
    std::size_t first_pack_stream = 0;
    bool crc_known = false;
};

struct Streams {
    // Counts from the end of the signature header, not from the start of the file.
    std::uint64_t pack_position = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Folder> folders;
};

[[noreturn]] void too_large() {
    throw core::Failure(TOO_MANY_MEMBERS);
}

void expect(HeaderReader& in, std::uint64_t property) {
    if (in.number() != property) throw header_damage("its header is not laid out as 7z headers are");
}

std::uint64_t counted(HeaderReader& in, std::uint64_t limit) {
    const std::uint64_t count = in.number();
    if (count > limit) too_large();
    return count;
}

// A vector of `count` bits, one defined flag each, followed by a CRC for every flag set.
void skip_digests(HeaderReader& in, std::uint64_t count, std::vector<bool>* defined = nullptr) {
    // A non-zero first byte says that all are defined, and no bits follow. Otherwise ten flags
    // take two bytes, the first flag in the top bit. `count` must already be limited by the
    // caller, as the flags are allocated before take() can find the bytes missing.
    const bool all = in.byte() != 0;
    std::vector<bool> flags(count, all);
    if (!all) {
        const auto bits = in.take((count + 7) / 8);
        for (std::uint64_t i = 0; i < count; ++i) flags[i] = (bits[i / 8] >> (7 - i % 8)) & 1;
    }
    in.take(4 * std::uint64_t(std::count(flags.begin(), flags.end(), true)));
    if (defined) *defined = std::move(flags);
}

void read_pack_info(HeaderReader& in, Streams& streams) {
    streams.pack_position = in.number();
    streams.pack_sizes.resize(counted(in, 4 * MEMBER_LIMIT));
    for (std::uint64_t property = in.number(); property != END; property = in.number()) {
        if (property == SIZE) {
            for (std::uint64_t& size : streams.pack_sizes) size = in.number();
        } else if (property == CRC) {
            skip_digests(in, streams.pack_sizes.size());
        } else {
            throw header_damage("its header is not laid out as 7z headers are");
        }
    }
}

Folder read_folder(HeaderReader& in) {
    Folder folder;
    const std::uint64_t coders = in.number();
    if (coders == 0 || coders > CODERS_PER_FOLDER) throw header_damage("a compressed block has too many coders");
    std::uint64_t inputs = 0, outputs = 0;
    for (std::uint64_t c = 0; c < coders; ++c) {
        Coder coder;
        const std::uint8_t flags = in.byte();
        if (flags & ALTERNATIVE_METHODS) throw core::Failure(UNSUPPORTED_METHOD);
        for (const std::uint8_t b : in.take(flags & ID_SIZE_MASK)) coder.id = (coder.id << 8) | b;
        if (flags & COMPLEX_CODER) {
            // Each count is held to four before it is added, so the sums below cannot wrap.
            coder.inputs = in.number();
            coder.outputs = in.number();
            if (coder.inputs > STREAMS_PER_CODER || coder.outputs > STREAMS_PER_CODER)
                throw header_damage("a coder has too many streams");
        }
        if (flags & CODER_HAS_PROPERTIES) {
            const auto properties = in.take(in.number());
            coder.properties.assign(properties.begin(), properties.end());
        }
        inputs += coder.inputs;
        outputs += coder.outputs;
        folder.coders.push_back(std::move(coder));
    }
    // One output is the block's result and the others each feed an input, so there are outputs - 1
    // bindings. Fewer inputs than that, or no outputs, would wrap the unsigned subtraction below.
    if (outputs == 0 || inputs < outputs - 1) throw header_damage("a compressed block's streams do not connect");
    for (std::uint64_t b = 0; b + 1 < outputs; ++b) {
        const std::uint64_t input = in.number();
        const std::uint64_t output = in.number();
        folder.bindings.emplace_back(input, output);
    }
    // A BCJ2 coder with four inputs, fed by three LZMA coders, has 7 inputs and 4 outputs: 3
    // bindings, and 4 inputs left to read from the archive.
    const std::uint64_t packed = inputs - (outputs - 1);
    // A lone packed input is not written in the header; it is the one that no binding names.
    // Reading a number for it would eat into the next field.
    if (packed == 1) {
        for (std::uint64_t i = 0; i < inputs; ++i)
            if (std::none_of(folder.bindings.begin(), folder.bindings.end(), [&](auto b) { return b.first == i; }))
                folder.packed_inputs.push_back(i);
    } else {
        for (std::uint64_t p = 0; p < packed; ++p) folder.packed_inputs.push_back(in.number());
    }
    // The sizes are stored after the last block's description, so read_unpack_info fills these in.
    folder.unpack_sizes.resize(outputs);
    return folder;
}

void read_unpack_info(HeaderReader& in, Streams& streams) {
    expect(in, FOLDER);
    streams.folders.resize(counted(in, MEMBER_LIMIT));
    if (in.byte() != 0) throw header_damage("its header keeps its blocks elsewhere");
    std::size_t pack_stream = 0;
    for (Folder& folder : streams.folders) {
        folder = read_folder(in);
        folder.first_pack_stream = pack_stream;
        pack_stream += folder.packed_inputs.size();
    }
    expect(in, CODERS_UNPACK_SIZE);
    for (Folder& folder : streams.folders)
        for (std::uint64_t& size : folder.unpack_sizes) size = in.number();
    for (std::uint64_t property = in.number(); property != END; property = in.number()) {
        if (property != CRC) throw header_damage("its header is not laid out as 7z headers are");
        std::vector<bool> known;
        skip_digests(in, streams.folders.size(), &known);
        for (std::size_t f = 0; f < streams.folders.size(); ++f) streams.folders[f].crc_known = known[f];
    }
}

// Nothing is kept from here: the counts are checked and the rest is read past. The folders must
// already have been read, since the counts and the CRC flags are matched to them; without
// NUM_UNPACK_STREAM a block holds one stream.
void read_substreams_info(HeaderReader& in, const Streams& streams) {
    std::vector<std::uint64_t> counts(streams.folders.size(), 1);
    std::uint64_t property = in.number();
    if (property == NUM_UNPACK_STREAM) {
        std::uint64_t total = 0;
        for (std::uint64_t& count : counts) {
            count = counted(in, MEMBER_LIMIT);
            total += count;
            // Tested after each block, so that many blocks within the limit cannot pass it
            // together.
            if (total > MEMBER_LIMIT) too_large();
        }
        property = in.number();
    }
    if (property == SIZE) {
        // The last size in a block is not stored, being what remains of the block: three streams
        // have two sizes here, and one stream or none has no size at all.
        for (const std::uint64_t count : counts)
            for (std::uint64_t s = 1; s < count; ++s) in.number();
        property = in.number();
    }
    if (property == CRC) {
        // A block with a single stream and a known CRC of its own has no digest here. Counts of 1
        // (known), 1 (unknown) and 3 give 0 + 1 + 3 = 4 digests.
        std::uint64_t unknown = 0;
        for (std::size_t f = 0; f < counts.size(); ++f)
            if (!(counts[f] == 1 && streams.folders[f].crc_known)) unknown += counts[f];
        skip_digests(in, unknown);
        property = in.number();
    }
    if (property != END) throw header_damage("its header is not laid out as 7z headers are");
}

Streams read_streams_info(HeaderReader& in) {
    Streams streams;
    for (std::uint64_t property = in.number(); property != END; property = in.number()) {
        switch (property) {
            case PACK_INFO:
                read_pack_info(in, streams);
                break;
            case UNPACK_INFO:
                read_unpack_info(in, streams);
                break;
            case SUBSTREAMS_INFO:
                read_substreams_info(in, streams);
                break;
            default:
                throw header_damage("its header is not laid out as 7z headers are");
        }
    }
    return streams;
}

// Needs four bytes and does not check for them; decoder_memory makes sure of five and skips the
// first. The casts come before the shifts because a byte shifted as an int could reach the sign
// bit.
std::uint32_t little_endian_32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// The memory that libarchive's decoders of one block take beyond their fixed
// buffers; nothing when the block is encrypted, which libarchive refuses as such.
std::uint64_t decoder_memory(const Folder& folder, const Streams& streams) {
    std::uint64_t memory = 0;
    std::uint64_t first_input = 0;
    for (const Coder& coder : folder.coders) {
        const auto& properties = coder.properties;
        switch (coder.id) {
            case LZMA:
            case PPMD: {
                // Both methods keep one byte and then a 32-bit size: 5D 00 00 00 04 gives
                // 0x04000000, or 64 MiB.
                if (properties.size() < LZMA_PROPERTIES_SIZE) throw header_damage("a coder lacks its properties");
                static_assert(LZMA_PROPERTIES_SIZE == PPMD_PROPERTIES_SIZE);
                memory = saturated_sum(memory, little_endian_32(std::span(properties).subspan(1)));
                break;
            }
            case LZMA2: {
                if (properties.empty()) throw header_damage("a coder lacks its properties");
                const std::uint8_t p = properties[0];
                if (p > LZMA2_LARGEST_DICTIONARY) throw header_damage("a coder's properties are out of range");
                // Sizes alternate between 2 and 3 times a power of two: p = 24 gives 2 << 23, 16
                // MiB, and p = 25 gives 3 << 23, 24 MiB. At 40 the formula would give 4 GiB, one
                // more than 32 bits hold, so the largest value is written out.
                const std::uint64_t dictionary =
                    p == LZMA2_LARGEST_DICTIONARY ? 0xFFFF'FFFFull : std::uint64_t(2 | (p & 1)) << (p / 2 + 11);
                memory = saturated_sum(memory, dictionary);
                break;
            }
            case BCJ2: {
                // libarchive holds the filter's three side streams whole: the
                // outputs bound to its other inputs, and its packed inputs.
                for (const auto& [input, output] : folder.bindings)
                    if (input > first_input && input < first_input + coder.inputs &&
                        output < folder.unpack_sizes.size())
                        memory = saturated_sum(memory, folder.unpack_sizes[output]);
                // The coder's first input is left out of both loops: with first_input 0 and four
                // inputs, inputs 1, 2 and 3 are counted. The stream is looked up by position in
                // packed_inputs, not by input number.
                for (std::size_t p = 0; p < folder.packed_inputs.size(); ++p) {
                    const std::uint64_t input = folder.packed_inputs[p];
                    const std::size_t stream = folder.first_pack_stream + p;
                    if (input > first_input && input < first_input + coder.inputs && stream < streams.pack_sizes.size())
                        memory = saturated_sum(memory, streams.pack_sizes[stream]);
                }
                break;
            }
            case AES:
                return 0;
            case COPY:
            case DELTA:
            case DEFLATE:
            case BZIP2:
            case X86:
            case POWERPC:
            case IA64:
            case ARM:
            case ARM_THUMB:
            case SPARC:
                break;
            default:
                throw core::Failure(UNSUPPORTED_METHOD);
        }
        first_input += coder.inputs;
    }
    return memory;
}

// The limit holds for a block alone; memory is not added up over blocks.
void check_decoders(const Streams& streams) {
    for (const Folder& folder : streams.folders)
        if (decoder_memory(folder, streams) > DECODER_MEMORY_LIMIT) throw core::Failure(TOO_MUCH_MEMORY);
}

void read_files_info(HeaderReader& in) {
    counted(in, MEMBER_LIMIT);
    for (std::uint64_t property = in.number(); property != END; property = in.number()) {
        const std::uint64_t size = in.number();
        // The names are measured, not read: they are skipped by their stated size like the other
        // properties. Testing before take() gives an over-long list of names its own refusal
        // instead of one about a header that ends early.
        if (property == NAME && size > NAME_BYTES_LIMIT) too_large();
        in.take(size);
    }
}

void read_header(HeaderReader& in) {
    for (std::uint64_t property = in.number(); property != END; property = in.number()) {
        switch (property) {
            case ARCHIVE_PROPERTIES:
                for (std::uint64_t type = in.number(); type != END; type = in.number()) in.take(in.number());
                break;
            case ADDITIONAL_STREAMS_INFO:
            case MAIN_STREAMS_INFO:
                // The check waits for the whole description, as a BCJ2 block needs the pack sizes
                // as well as its coders.
                check_decoders(read_streams_info(in));
                break;
            case FILES_INFO:
                read_files_info(in);
                break;
            default:
                throw header_damage("its header is not laid out as 7z headers are");
        }
    }
}

// The header that the encoded header describes, unpacked; nothing when it is
// encrypted or cannot be unpacked, which libarchive then refuses in its own words.
std::optional<std::vector<std::uint8_t>> unpack_header(platform::File& file, const Streams& streams,
                                                       const core::CancelFlag* cancel) {
    if (streams.folders.size() != 1 || streams.pack_sizes.empty()) return std::nullopt;
    const Folder& folder = streams.folders[0];
    // Comes before lzma_raw_decoder, which allocates the dictionary that the properties ask for.
    if (decoder_memory(folder, streams) > DECODER_MEMORY_LIMIT) throw core::Failure(TOO_MUCH_MEMORY);
    const std::uint64_t unpacked = folder.unpack_sizes.back();
    // Both sizes become vectors below, so they are limited first; bytes_at allocates all it is
    // asked for before it reads.
    if (unpacked > HEADER_LIMIT || streams.pack_sizes[0] > HEADER_LIMIT) too_large();
    if (folder.coders.size() != 1) return std::nullopt;
    const Coder& coder = folder.coders[0];
    const std::uint64_t start = saturated_sum(SIGNATURE_HEADER_SIZE, streams.pack_position);
    const std::vector<std::uint8_t> packed = bytes_at(file, start, std::size_t(streams.pack_sizes[0]));
    if (coder.id == COPY) return packed;

    // The second entry ends the list for liblzma. A raw decoder is used because 7z stores the bare
    // stream and keeps its properties with the coder.
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (coder.id == LZMA)
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.id == LZMA2)
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        return std::nullopt;
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
        return std::nullopt;
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret started = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);  // liblzma's allocation, freed as liblzma documents
    if (started != LZMA_OK) return std::nullopt;
    // Ended however the unpacking ends, a cancel included.
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> ended(&stream, lzma_end);
    std::vector<std::uint8_t> header(static_cast<std::size_t>(unpacked));
    stream.next_out = header.data();
    stream.avail_out = header.size();
    std::size_t fed = 0;
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK && stream.avail_out > 0) {
        core::checkpoint(cancel);
        if (stream.avail_in == 0 && fed < packed.size()) {
            stream.next_in = packed.data() + fed;
            stream.avail_in = std::min(UNPACK_CHUNK, packed.size() - fed);
            fed += stream.avail_in;
        }
        const std::size_t before = stream.avail_out;
        // Once the last chunk has been handed over, fed stays at packed.size(), so LZMA_FINISH is
        // kept up to the end, as liblzma requires.
        status = lzma_code(&stream, fed < packed.size() ? LZMA_RUN : LZMA_FINISH);
        if (status == LZMA_OK && stream.avail_in == 0 && fed == packed.size() && stream.avail_out == before) break;
    }
    // A full buffer is the test of success, not the status: the loop stops as soon as the declared
    // size is reached, which can be before an end mark is seen, and a stream that ends too soon
    // also reports a normal end.
    if (stream.avail_out != 0) return std::nullopt;
    return header;
}

}  // namespace

// Returns quietly where the header is cut short, absent or of another kind, and throws for a limit
// passed or a layout that cannot be followed. For an encoded header the stream description is read
// first, the header is unpacked from it, and read_header then runs on the result just as it does
// on a plain one.
void survey_seven_zip(platform::File& file, const core::CancelFlag* cancel) {
    const std::vector<std::uint8_t> signature = bytes_at(file, 0, SIGNATURE_HEADER_SIZE);
    if (signature.size() < SIGNATURE_HEADER_SIZE) return;
    const std::span<const std::uint8_t> fields(signature);
    const std::uint64_t offset = HeaderReader(fields.subspan(NEXT_HEADER_OFFSET_AT)).little_endian(8);
    const std::uint64_t size = HeaderReader(fields.subspan(NEXT_HEADER_SIZE_AT)).little_endian(8);
    if (size > HEADER_LIMIT) too_large();
    const std::vector<std::uint8_t> next =
        bytes_at(file, saturated_sum(SIGNATURE_HEADER_SIZE, offset), std::size_t(size));
    if (next.size() != size || next.empty()) return;
    HeaderReader in(next);
    const std::uint64_t kind = in.number();
    if (kind == HEADER) return read_header(in);
    if (kind != ENCODED_HEADER) return;
    const Streams streams = read_streams_info(in);
    const auto header = unpack_header(file, streams, cancel);
    if (!header || header->empty()) return;
    HeaderReader unpacked(*header);
    if (unpacked.number() == HEADER) read_header(unpacked);
}

}  // namespace disc_archive
