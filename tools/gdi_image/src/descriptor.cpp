// Reading is deliberately narrow: it recognises the one supported three-track
// layout and keeps every track file inside the descriptor's folder.
#include "gdi_image/descriptor.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "core/failure.hpp"
#include "core/line_endings.hpp"
#include "core/utf8.hpp"
#include "platform/file.hpp"

namespace gdi_image {
namespace {

constexpr const char* BAD_TRACK_LINE = "Unsupported GDI track record or nonzero file offset.";
constexpr const char* NOT_LOCAL = "Track filenames must be local to the GDI folder.";
constexpr const char* DUPLICATES = "Duplicate track filenames.";

using Text = std::u32string;
using TextView = std::u32string_view;

bool is_line_break(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r':
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

// Strict UTF-8 (the decoder names the first bad byte), without a leading byte-order mark.
Text decode(std::string_view bytes, const std::filesystem::path& path) {
    Text text = core::decode_utf8(bytes, path.string());
    if (text.starts_with(U'\uFEFF')) text.erase(0, 1);
    return text;
}

// Lines split at every line boundary, trimmed, blank ones dropped.
std::vector<TextView> content_lines(TextView text) {
    std::vector<TextView> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !is_line_break(text[i])) continue;
        TextView line = text.substr(start, i - start);
        while (!line.empty() && core::is_white_space(line.front())) line.remove_prefix(1);
        while (!line.empty() && core::is_white_space(line.back())) line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        start = i + 1;
    }
    return lines;
}

std::string to_utf8(TextView text) {
    std::string out;
    for (char32_t c : text) {
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        // Every code point here was decoded from valid UTF-8.
        U8_APPEND_UNSAFE(buffer, length, UChar32(c));
        out.append(buffer, std::size_t(length));
    }
    return out;
}

// Walks one trimmed track line field by field; every reader returns nothing
// when the text at the cursor is not that field.
class TrackLine {
public:
    explicit TrackLine(TextView line) : line_(line) {}

    // One or more decimal digits of any script, read by value; nothing when
    // there are no digits, an absent number when they exceed 64 bits.
    std::optional<TrackNumber> number() {
        std::int64_t value = 0;
        std::size_t digits = 0;
        bool too_large = false;
        while (at_ < line_.size() && u_isdigit(UChar32(line_[at_]))) {
            const int digit = u_charDigitValue(UChar32(line_[at_]));
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                too_large = true;
            else
                value = value * 10 + digit;
            ++at_;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        if (too_large) return TrackNumber();
        return TrackNumber(value);
    }

    // One of the given literal fields, which must end where a separator or the line does.
    std::optional<int> literal(std::initializer_list<std::pair<TextView, int>> choices) {
        for (const auto& [text, value] : choices) {
            const std::size_t end = at_ + text.size();
            if (line_.substr(at_, text.size()) == text && (end == line_.size() || core::is_white_space(line_[end]))) {
                at_ = end;
                return value;
            }
        }
        return std::nullopt;
    }

    // A quoted name (white space inside belongs to it) or a bare one.
    std::optional<Text> name() {
        if (at_ < line_.size() && line_[at_] == U'"') {
            const std::size_t close = line_.find(U'"', at_ + 1);
            if (close == TextView::npos || close == at_ + 1) return std::nullopt;
            Text name(line_.substr(at_ + 1, close - at_ - 1));
            at_ = close + 1;
            return name;
        }
        const std::size_t start = at_;
        while (at_ < line_.size() && !core::is_white_space(line_[at_]) && line_[at_] != U'"') ++at_;
        if (at_ == start) return std::nullopt;
        return Text(line_.substr(start, at_ - start));
    }

    // A run of one or more white-space characters between fields.
    bool separator() {
        const std::size_t start = at_;
        while (at_ < line_.size() && core::is_white_space(line_[at_])) ++at_;
        return at_ > start;
    }

    bool at_end() const { return at_ == line_.size(); }

private:
    TextView line_;
    std::size_t at_ = 0;
};

struct ParsedLine {
    TrackRecord record;
    Text name;
};

std::optional<ParsedLine> parse_track_line(TextView line) {
    TrackLine cursor(line);
    ParsedLine parsed;
    const auto number = cursor.number();
    if (!number || !cursor.separator()) return std::nullopt;
    const auto lba = cursor.number();
    if (!lba || !cursor.separator()) return std::nullopt;
    const auto control = cursor.literal({{U"0", 0}, {U"4", 4}});
    if (!control || !cursor.separator()) return std::nullopt;
    const auto sector = cursor.literal({{U"2048", 2048}, {U"2352", 2352}});
    if (!sector || !cursor.separator()) return std::nullopt;
    auto name = cursor.name();
    if (!name || !cursor.separator()) return std::nullopt;
    if (!cursor.literal({{U"0", 0}}) || !cursor.at_end()) return std::nullopt;
    parsed.record = {*number, *lba, *control, *sector, to_utf8(*name)};
    parsed.name = std::move(*name);
    return parsed;
}

// A name that passes can only denote a file directly inside the descriptor's folder.
bool is_local_name(const Text& name) {
    if (name == U"." || name == U"..") return false;
    // A NUL would silently cut the path short when the file is opened.
    if (name.find_first_of(TextView(U"/\\:<>|?*\0", 9)) != Text::npos) return false;
    return name.back() != U' ' && name.back() != U'.';
}

icu::UnicodeString folded(const Text& name) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(name.data()), std::int32_t(name.size()));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    return text;
}

}  // namespace

std::vector<TrackRecord> parse_gdi_text(std::string_view bytes, const std::filesystem::path& path) {
    const Text text = decode(bytes, path);
    const std::vector<TextView> lines = content_lines(text);
    if (lines.size() != 4 || lines[0] != U"3") throw core::Failure(UNSUPPORTED_GDI);

    std::vector<TrackRecord> records;
    std::vector<icu::UnicodeString> names;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto parsed = parse_track_line(lines[i]);
        if (!parsed) throw core::Failure(BAD_TRACK_LINE);
        if (!is_local_name(parsed->name)) throw core::Failure(NOT_LOCAL);
        records.push_back(std::move(parsed->record));
        names.push_back(folded(parsed->name));
    }
    if (names[0] == names[1] || names[0] == names[2] || names[1] == names[2]) throw core::Failure(DUPLICATES);
    return records;
}

std::vector<TrackRecord> parse_gdi(const std::filesystem::path& path) {
    return parse_gdi_text(platform::read_text_file(path), path);
}

std::string gdi_text(const std::vector<TrackRecord>& tracks) {
    const auto complete = [](const TrackRecord& t) { return t.number && t.lba; };
    if (tracks.size() != 3 || !std::all_of(tracks.begin(), tracks.end(), complete))
        throw core::Failure(UNSUPPORTED_GDI);
    std::string text = "3\n";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackRecord& t = tracks[i];
        text += std::to_string(*t.number) + " " + std::to_string(*t.lba) + " " + std::to_string(t.control) + " " +
                std::to_string(t.sector) + " track0" + std::to_string(i + 1) + ".bin 0\n";
    }
    return core::to_host_lines(text);
}

}  // namespace gdi_image
