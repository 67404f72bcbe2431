// Windows form of the mapped reader: each stretch is read into one of two
// buffers of the reader's own. A mapped page that cannot be read (a network
// share gone, a failing disk) would raise an exception that ends the program.
// A read that fails throws at once; one that comes short, or a file longer at
// its end than when opened, is a change of the file.
#include <algorithm>
#include <array>
#include <vector>

#include "platform/file.hpp"
#include "platform/mapped_reader.hpp"

namespace platform {

struct MappedReader::State {
    explicit State(const std::filesystem::path& path) : file(path, File::Mode::read), size(file.size()) {}

    File file;
    std::uint64_t size;  // when opened
    std::uint64_t position = 0;
    std::array<std::vector<std::uint8_t>, 2> buffers;
    std::size_t next_buffer = 0;
};

MappedReader::MappedReader(const std::filesystem::path& path) : state_(std::make_unique<State>(path)) {}

MappedReader::~MappedReader() = default;

std::span<const std::uint8_t> MappedReader::next() {
    State& s = *state_;
    if (s.position >= s.size) {
        if (s.file.size() != s.size) throw FileChanged(s.file.path());
        return {};
    }
    std::vector<std::uint8_t>& buffer = s.buffers[s.next_buffer];
    s.next_buffer = 1 - s.next_buffer;
    buffer.resize(std::size_t(std::min<std::uint64_t>(STRETCH, s.size - s.position)));
    if (s.file.read_at(s.position, buffer) != buffer.size()) throw FileChanged(s.file.path());
    s.position += buffer.size();
    return {buffer.data(), buffer.size()};
}

void MappedReader::verify() const {}

const std::filesystem::path& MappedReader::path() const {
    return state_->file.path();
}

}  // namespace platform
