/*
 * Reads the parts of a patch package and applies them to an executable held in memory. The
 * manifest carries the sizes, digests and byte changes that patch_executable checks its inputs and
 * its result against. The caller's original is left untouched, and a Failure at any step means no
 * bytes are returned.
 */
#include "core/package.hpp"

#include <algorithm>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "platform/file.hpp"

namespace core {

Manifest read_manifest(const std::filesystem::path& package) {
    const auto path = package / MANIFEST_FILE;
    // The release's makers write it in UTF-8, like CONNECTION.txt, whatever code page a player's system has.
    std::string text = platform::read_text_file(path);
    require_utf8(text, path.string());
    // Dropped only after the whole text has passed the UTF-8 check, so the parser doesn't see the
    // mark.
    if (text.starts_with(UTF8_BYTE_ORDER_MARK)) text.erase(0, UTF8_BYTE_ORDER_MARK.size());
    return parse_manifest(text, path.string());
}

Bytes read_append(const std::filesystem::path& package) {
    return platform::read_file(package / APPEND_FILE);
}

std::string read_connection_text(const std::filesystem::path& package) {
    const auto path = package / CONNECTION_FILE;
    std::string text = platform::read_text_file(path);
    require_utf8(text, path.string());
    return text;
}

Bytes patch_executable(ByteView original, const Manifest& manifest, ByteView append) {
    static const char* const UNSUPPORTED = "Unsupported or already patched executable.";
    const std::int64_t executable_size = manifest.executable_size();
    // The sign is tested first, since a negative size cast to unsigned would become a huge one.
    if (executable_size < 0 || original.size() != std::uint64_t(executable_size)) throw Failure(UNSUPPORTED);
    if (sha256_hex(original) != manifest.input_sha256()) throw Failure(UNSUPPORTED);
    if (sha256_hex(append) != manifest.append_sha256()) throw Failure("Damaged patch data.");

    Bytes working(original.begin(), original.end());
    // Each change is compared with the working copy, so one that overlaps an earlier change must
    // expect the bytes that change left.
    for (const ChangeRecord& change : manifest.changes()) {
        // With 100 original bytes and 4 to replace, the last start accepted is 96. The std::min
        // keeps the subtraction from wrapping when the replaced run is longer than the file.
        const std::int64_t start = change.offset.get();
        const Bytes& before = change.before.get();
        const Bytes& after = change.after.get();
        // The bound is the original's length: the blob is appended only after every change.
        if (start < 0 || std::uint64_t(start) > original.size() - std::min(original.size(), before.size()) ||
            before.size() > original.size() || before.size() != after.size() ||
            !std::equal(before.begin(), before.end(), working.begin() + start))
            throw Failure("Unexpected executable patch bytes.");
        std::copy(after.begin(), after.end(), working.begin() + start);
    }
    working.insert(working.end(), append.begin(), append.end());
    if (sha256_hex(working) != manifest.output_sha256()) throw Failure("Patched executable verification failed.");
    return working;
}

}  // namespace core
