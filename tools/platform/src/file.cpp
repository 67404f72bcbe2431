// The whole-file operations, the same on every system.
#include "platform/file.hpp"

namespace platform {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    File file(path, File::Mode::read);
    std::vector<std::uint8_t> data(file.size());
    data.resize(file.read_some(data));
    // A file that grew since its size was taken is read to its end.
    std::uint8_t extra[65536];
    while (const std::size_t count = file.read_some(extra)) data.insert(data.end(), extra, extra + count);
    return data;
}

std::string read_text_file(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> data = read_file(path);
    return std::string(data.begin(), data.end());
}

std::optional<std::string> read_small_text_file(const std::filesystem::path& path, std::uint64_t limit) {
    File file(path, File::Mode::read);
    if (file.size() > limit) return std::nullopt;
    // One byte more than the limit tells a file that grew past it since its size was taken.
    std::string text(std::size_t(limit) + 1, '\0');
    text.resize(file.read_some(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())));
    if (text.size() > limit) return std::nullopt;
    return text;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data, File::Mode mode,
                Durability durability) {
    File file(path, mode);
    file.write_all(data);
    if (durability == Durability::on_storage) file.flush();
    file.close();
}

void write_text_file(const std::filesystem::path& path, std::string_view text, File::Mode mode, Durability durability) {
    write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
               mode, durability);
}

}  // namespace platform
