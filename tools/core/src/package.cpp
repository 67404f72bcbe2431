#include "core/package.hpp"

#include <algorithm>

#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/file.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace core {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

Json read_manifest(const std::filesystem::path& package) {
    const auto path = package / MANIFEST_FILE;
    Json manifest = parse_json(read_text_file(path), path.string());
    if (!manifest.is_object()) throw Failure(path.string() + " does not hold a JSON object.");
    return manifest;
}

Bytes read_append(const std::filesystem::path& package) { return read_file(package / APPEND_FILE); }

std::string read_connection_text(const std::filesystem::path& package) {
    const auto path = package / CONNECTION_FILE;
    std::string text = read_text_file(path);
    require_utf8(text, path.string());
    return text;
}

const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object()) throw Failure("The patch manifest is not a JSON object.");
    const auto found = object.find(key);
    if (found == object.end()) throw Failure("The patch manifest has no " + quoted(key) + " entry.");
    return *found;
}

std::int64_t integer_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_number_integer()) throw Failure("The patch manifest's " + quoted(key) + " entry is not an integer.");
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        throw Failure("The patch manifest's " + quoted(key) + " entry is out of range.");
    return value.get<std::int64_t>();
}

std::string text_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_string()) throw Failure("The patch manifest's " + quoted(key) + " entry is not text.");
    return value.get<std::string>();
}

const Json& array_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_array()) throw Failure("The patch manifest's " + quoted(key) + " entry is not a list.");
    return value;
}

Bytes patch_executable(ByteView original, const Json& manifest, ByteView append) {
    static const char* const UNSUPPORTED = "Unsupported or already patched executable.";
    const std::int64_t executable_size = integer_member(manifest, "executable_size");
    if (executable_size < 0 || original.size() != std::uint64_t(executable_size)) throw Failure(UNSUPPORTED);
    if (sha256_hex(original) != text_member(manifest, "input_sha256")) throw Failure(UNSUPPORTED);
    if (sha256_hex(append) != text_member(manifest, "append_sha256")) throw Failure("Damaged patch data.");

    Bytes working(original.begin(), original.end());
    for (const Json& change : array_member(manifest, "changes")) {
        const std::int64_t start = integer_member(change, "offset");
        const Bytes before = decode_hex(text_member(change, "before"));
        const Bytes after = decode_hex(text_member(change, "after"));
        // The bound is the original's length: the blob is appended only after every change.
        if (start < 0 || std::uint64_t(start) > original.size() - std::min(original.size(), before.size()) ||
            before.size() > original.size() || before.size() != after.size() ||
            !std::equal(before.begin(), before.end(), working.begin() + start))
            throw Failure("Unexpected executable patch bytes.");
        std::copy(after.begin(), after.end(), working.begin() + start);
    }
    working.insert(working.end(), append.begin(), append.end());
    if (sha256_hex(working) != text_member(manifest, "output_sha256"))
        throw Failure("Patched executable verification failed.");
    return working;
}

}  // namespace core
