#include "core/hashing_writer.hpp"

#include "platform/mapped_reader.hpp"

namespace core {

namespace {

// The durability the thread behind the writer keeps: an on_storage file is
// flushed by finish(), stretch by stretch, with the cancel test between.
platform::Durability behind(platform::Durability durability) {
    return durability == platform::Durability::on_storage ? platform::Durability::written_behind : durability;
}

}  // namespace

HashingWriter::HashingWriter(const std::filesystem::path& target, platform::Durability durability,
                             OnWriteFailure on_write_failure)
    : durability_(durability), on_write_failure_(on_write_failure) {
    attempt([&] {
        file_ = std::make_unique<platform::File>(target, platform::File::Mode::create_new);
        behind_ = std::make_unique<platform::WriteBehind>(*file_, behind(durability));
    });
}

// The thread behind the writer stops before its file closes.
HashingWriter::~HashingWriter() {
    behind_.reset();
}

template <class Step>
void HashingWriter::attempt(const Step& step) {
    if (failure_) return;
    try {
        step();
    } catch (...) {
        if (on_write_failure_ == OnWriteFailure::stop) throw;
        failure_ = std::current_exception();
    }
}

std::span<std::uint8_t> HashingWriter::buffer() {
    filling_ = sha_.buffer();
    return filling_;
}

void HashingWriter::commit(std::size_t count) {
    sha_.hash(count);
    // The hashing only reads the buffer, which stays readable until the next call of buffer().
    write(filling_.first(count));
}

void HashingWriter::append(ByteView data) {
    sha_.update(data);
    write(data);
}

void HashingWriter::write(ByteView block) {
    attempt([&] {
        behind_->write(block);
        written_ += block.size();
    });
}

std::string HashingWriter::finish(const std::function<void()>& between) {
    attempt([&] { behind_->finish(); });
    const bool flushed = durability_ == platform::Durability::on_storage;
    if (flushed && platform::File::waits_for_ranges()) {
        constexpr std::uint64_t STRETCH = platform::MappedReader::STRETCH;
        for (std::uint64_t at = 0; at + STRETCH < written_ && !failure_; at += STRETCH) {
            if (between) between();
            attempt([&] { file_->wait_write_back(at, STRETCH); });
        }
    }
    attempt([&] {
        if (flushed) file_->flush();
        file_->close();
    });
    return sha_.finish();
}

}  // namespace core
