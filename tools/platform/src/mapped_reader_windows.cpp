// Windows form of the mapped reader: each stretch is read into one of two
// buffers of the reader's own. A mapped page that cannot be read (a network
// share gone, a failing disk) would raise an exception that ends the program.
#include <algorithm>
#include <array>
#include <vector>

#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"

namespace platform {

struct MappedReader::State {
    explicit State(const std::filesystem::path& path) : file(path, File::Mode::read) {}

    File file;
    std::array<std::vector<std::uint8_t>, 2> buffers;
    std::size_t next_buffer = 0;
};

MappedReader::MappedReader(const std::filesystem::path& path) : state_(std::make_unique<State>(path)) {}

MappedReader::~MappedReader() = default;

std::span<const std::uint8_t> MappedReader::next() {
    State& s = *state_;
    std::vector<std::uint8_t>& buffer = s.buffers[s.next_buffer];
    s.next_buffer = 1 - s.next_buffer;
    buffer.resize(STRETCH);
    const std::size_t count = s.file.read_some(buffer);
    return {buffer.data(), count};
}

void MappedReader::verify() const {}

const std::filesystem::path& MappedReader::path() const {
    return state_->file.path();
}

}  // namespace platform
