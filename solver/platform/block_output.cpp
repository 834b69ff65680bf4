#include "platform/block_output.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace torlek::solver {

BlockBuffer::BlockBuffer(BlockSink sink) : sink_(std::move(sink)), block_(new char[BlockBytes]) {
    setp(block_.get(), block_.get() + BlockBytes);
}

void BlockBuffer::HandOn() {
    const auto bytes = static_cast<std::size_t>(pptr() - pbase());
    setp(block_.get(), block_.get() + BlockBytes);
    if (bytes) sink_(block_.get(), bytes);
}

BlockBuffer::int_type BlockBuffer::overflow(int_type c) {
    HandOn();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize BlockBuffer::xsputn(const char* data, std::streamsize count) {
    auto left = static_cast<std::size_t>(count);
    if (left >= DirectWriteBytes) {
        HandOn();
        sink_(data, left);
        return count;
    }
    while (left) {
        if (epptr() == pptr()) HandOn();
        const std::size_t taken = std::min(left, static_cast<std::size_t>(epptr() - pptr()));
        std::memcpy(pptr(), data, taken);
        pbump(static_cast<int>(taken));
        data += taken;
        left -= taken;
    }
    return count;
}

int BlockBuffer::sync() {
    HandOn();
    return 0;
}

BlockStream::BlockStream(BlockSink sink) : std::ostream(nullptr), buffer_(std::move(sink)) {
    rdbuf(&buffer_);
    exceptions(std::ios::badbit);
}

BlockSink NewFileSink(const std::filesystem::path& path) {
    auto file = std::make_shared<std::ofstream>();
    file->rdbuf()->pubsetbuf(nullptr, 0);
    file->open(path, std::ios::binary | std::ios::app);
    if (!*file) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size != 0)
        throw std::runtime_error("cannot create " + path.string() + ": a file of that name is there already");
    return [file, path](const char* data, std::size_t bytes) {
        errno = 0;
        if (!file->write(data, static_cast<std::streamsize>(bytes)))
            throw std::runtime_error("cannot write " + path.string() + ": " +
                                     (errno ? std::strerror(errno) : "the system did not take it all"));
    };
}

}  // namespace torlek::solver
