/*
 * Builds a Manifest from JSON in which a missing or mistyped entry does not stop the reading: its
 * sentence is stored in the Entry and thrown by get(). The typed readers go through convert(),
 * which fetches the member with any() and passes a refusal on. A list hands each element to a
 * Reader of its own, so a bad field in one track or change spoils that field alone.
 * parse_manifest() itself throws at once when the text is not a JSON object.
 */
#include "core/manifest.hpp"

#include <cstdint>
#include <limits>

#include "core/hex.hpp"

namespace core {
namespace {

namespace key = manifest_key;

// Reads the members of one JSON object and words each refusal; `owner` says
// whose entry it is ("The patch manifest" or "An expected track of the patch manifest").
class Reader {
public:
    Reader(const Json& object, std::string owner, std::string owner_possessive)
        : object_(object), owner_(std::move(owner)), possessive_(std::move(owner_possessive)) {}

    // A member that is present but null counts as found. The value is copied, so the entry does
    // not depend on the parsed object.
    Entry<Json> any(const char* name) const {
        if (!object_.is_object()) return Entry<Json>::refused(owner_ + " is not a JSON object.");
        const auto found = object_.find(name);
        if (found == object_.end()) return Entry<Json>::refused(owner_ + " has no " + quoted(name) + " entry.");
        return Entry<Json>::of(*found);
    }

    Entry<std::int64_t> integer(const char* name) const {
        return convert<std::int64_t>(name, [&](const Json& value) -> Entry<std::int64_t> {
            // 12.0 is refused too, since the parser stores it as a floating-point number.
            if (!value.is_number_integer()) return refuse<std::int64_t>(name, "is not an integer");
            // The parser keeps non-negative integers unsigned, and 9223372036854775808 would turn
            // negative in the conversion below.
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return refuse<std::int64_t>(name, "is out of range");
            return Entry<std::int64_t>::of(value.get<std::int64_t>());
        });
    }

    Entry<std::string> text(const char* name) const {
        return convert<std::string>(name, [&](const Json& value) -> Entry<std::string> {
            if (!value.is_string()) return refuse<std::string>(name, "is not text");
            return Entry<std::string>::of(value.get<std::string>());
        });
    }

    // An empty string is accepted and gives no bytes.
    Entry<Bytes> hex_bytes(const char* name) const {
        return convert<Bytes>(name, [&](const Json& value) -> Entry<Bytes> {
            if (!value.is_string()) return refuse<Bytes>(name, "is not text");
            try {
                return Entry<Bytes>::of(decode_hex(value.get<std::string>()));
            } catch (const Failure& failure) {
                return Entry<Bytes>::refused(failure.what());
            }
        });
    }

    // A list whose elements are read by `element`, which gets a Reader for each.
    template <class T, class Read>
    Entry<std::vector<T>> list(const char* name, const std::string& element_owner, Read element) const {
        return convert<std::vector<T>>(name, [&](const Json& value) -> Entry<std::vector<T>> {
            if (!value.is_array()) return refuse<std::vector<T>>(name, "is not a list");
            std::vector<T> out;
            out.reserve(value.size());
            // A bad element does not refuse the list: for "tracks": [5] the list holds one track
            // whose six entries are each refused as not a JSON object.
            for (const Json& item : value) out.push_back(element(Reader(item, element_owner, element_owner + "'s")));
            return Entry<std::vector<T>>::of(std::move(out));
        });
    }

private:
    static std::string quoted(const char* name) { return std::string("\"") + name + "\""; }

    template <class T>
    Entry<T> refuse(const char* name, const char* problem) const {
        // For example: The patch manifest's "tracks" entry is not a list.
        return Entry<T>::refused(possessive_ + " " + quoted(name) + " entry " + problem + ".");
    }

    template <class T, class Convert>
    Entry<T> convert(const char* name, Convert convert_value) const {
        const Entry<Json> found = any(name);
        try {
            // get() throws the sentence that any() stored, and the catch moves it into an entry of
            // the wanted type, so the converters see only members that exist.
            return convert_value(found.get());
        } catch (const Failure& missing) {
            return Entry<T>::refused(missing.what());
        }
    }

    // Held by reference: the JSON object must outlive the Reader, which is why Readers live only
    // while the Manifest is being built.
    const Json& object_;
    std::string owner_;
    std::string possessive_;
};

}  // namespace

Manifest::Manifest(const Json& object, std::string_view name) {
    const std::string owner = "The " + std::string(name);
    const Reader read(object, owner, owner + "'s");
    format_ = read.any(key::FORMAT);
    product_ = read.text(key::PRODUCT);
    server_ = read.any(key::SERVER);
    const std::string track_owner = "An element of the " + std::string(name) + "'s \"tracks\" entry";
    tracks_ = read.list<ExpectedTrack>(key::TRACKS, track_owner, [](const Reader& track) {
        // The order must match the members of ExpectedTrack: five of them share one type, so a
        // swap would compile unnoticed.
        return ExpectedTrack{track.integer(key::NUMBER), track.integer(key::LBA),  track.integer(key::CONTROL),
                             track.integer(key::SECTOR), track.integer(key::SIZE), track.text(key::SHA256)};
    });
    original_lba_ = read.integer(key::ORIGINAL_LBA);
    executable_size_ = read.integer(key::EXECUTABLE_SIZE);
    input_sha256_ = read.text(key::INPUT_SHA256);
    output_sha256_ = read.text(key::OUTPUT_SHA256);
    append_sha256_ = read.text(key::APPEND_SHA256);
    const std::string change_owner = "An element of the " + std::string(name) + "'s \"changes\" entry";
    changes_ = read.list<ChangeRecord>(key::CHANGES, change_owner, [](const Reader& change) {
        // Here too the order counts, as `before` and `after` have the same type.
        return ChangeRecord{change.integer(key::OFFSET), change.hex_bytes(key::BEFORE), change.hex_bytes(key::AFTER)};
    });
}

Manifest parse_manifest(const std::string& text, const std::string& path, std::string_view name) {
    const Json object = parse_json(text, path);
    // Tested here so that a file holding, say, [] fails at once with its path; otherwise it would
    // give a Manifest whose every entry is refused.
    if (!object.is_object()) throw Failure(path + " does not hold a JSON object.");
    return Manifest(object, name);
}

}  // namespace core
