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
