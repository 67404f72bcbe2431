// The patch manifest as typed values, read and checked in one place.
//
// Each reader of the manifest needs only some of its keys, and a key that a
// reader needs and does not find fails that reader, naming the key; so every
// entry is parsed once, here, and keeps either its value or the sentence that
// says why it cannot be used, which its accessor raises when it is asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/failure.hpp"
#include "core/json_text.hpp"

namespace core {

// The key names, for the code that writes manifests.
namespace manifest_key {
inline constexpr const char* FORMAT = "format";
inline constexpr const char* PRODUCT = "product";
inline constexpr const char* SERVER = "server";
inline constexpr const char* TRACKS = "tracks";
inline constexpr const char* ORIGINAL_LBA = "original_lba";
inline constexpr const char* EXECUTABLE_SIZE = "executable_size";
inline constexpr const char* INPUT_SHA256 = "input_sha256";
inline constexpr const char* OUTPUT_SHA256 = "output_sha256";
inline constexpr const char* APPEND_SHA256 = "append_sha256";
inline constexpr const char* CHANGES = "changes";
// An expected track.
inline constexpr const char* NUMBER = "number";
inline constexpr const char* LBA = "lba";
inline constexpr const char* CONTROL = "control";
inline constexpr const char* SECTOR = "sector";
inline constexpr const char* SIZE = "size";
inline constexpr const char* SHA256 = "sha256";
// A change record.
inline constexpr const char* OFFSET = "offset";
inline constexpr const char* BEFORE = "before";
inline constexpr const char* AFTER = "after";
}  // namespace manifest_key

// One manifest entry: its value, or the sentence that refuses it.
template <class T>
class Entry {
public:
    Entry() = default;
    static Entry of(T value) {
        Entry entry;
        entry.value_ = std::move(value);
        return entry;
    }
    static Entry refused(std::string problem) {
        Entry entry;
        entry.problem_ = std::move(problem);
        return entry;
    }

    const T& get() const {
        if (!value_) throw Failure(problem_);
        return *value_;
    }

private:
    std::optional<T> value_;
    std::string problem_;
};

// An element of `tracks`: one track of the supported GDI release.
struct ExpectedTrack {
    Entry<std::int64_t> number;
    Entry<std::int64_t> lba;
    Entry<std::int64_t> control;
    Entry<std::int64_t> sector;
    Entry<std::int64_t> size;
    Entry<std::string> sha256;
};

// An element of `changes`: bytes replaced in the original executable.
struct ChangeRecord {
    Entry<std::int64_t> offset;
    Entry<Bytes> before;  // decoded from hexadecimal text
    Entry<Bytes> after;
};

class Manifest {
public:
    // Reads a manifest's JSON object. `name` is what its sentences call it:
    // the patch package's "patch manifest", or the transport tool's "change manifest".
    Manifest(const Json& object, std::string_view name = "patch manifest");

    const Json& format() const { return format_.get(); }
    const std::string& product() const { return product_.get(); }
    const Json& server() const { return server_.get(); }
    const std::vector<ExpectedTrack>& tracks() const { return tracks_.get(); }
    std::int64_t original_lba() const { return original_lba_.get(); }
    std::int64_t executable_size() const { return executable_size_.get(); }
    const std::string& input_sha256() const { return input_sha256_.get(); }
    const std::string& output_sha256() const { return output_sha256_.get(); }
    const std::string& append_sha256() const { return append_sha256_.get(); }
    const std::vector<ChangeRecord>& changes() const { return changes_.get(); }

private:
    Entry<Json> format_;
    Entry<std::string> product_;
    Entry<Json> server_;
    Entry<std::vector<ExpectedTrack>> tracks_;
    Entry<std::int64_t> original_lba_;
    Entry<std::int64_t> executable_size_;
    Entry<std::string> input_sha256_;
    Entry<std::string> output_sha256_;
    Entry<std::string> append_sha256_;
    Entry<std::vector<ChangeRecord>> changes_;
};

// Parses the text of a manifest file at `path`; fails naming the file when it
// is not JSON or not a JSON object.
Manifest parse_manifest(const std::string& text, const std::string& path, std::string_view name = "patch manifest");

}  // namespace core
