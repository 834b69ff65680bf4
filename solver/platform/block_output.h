#pragma once
// Output handed to the system in large blocks: a stream gathers what it is
// given into blocks of BlockBytes, and a sink takes each block whole, in one
// call, rather than the C runtime's buffer of a few kilobytes at a time.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>

namespace torlek::solver {

constexpr std::size_t BlockBytes = std::size_t{4} << 20;
// A write of at least this much, the stream's gathered bytes handed on
// first, goes to the sink as it stands rather than copied into a block.
constexpr std::size_t DirectWriteBytes = std::size_t{1} << 20;

// Takes `bytes` at `data`, all of them; throws std::runtime_error naming the
// file and the cause when it cannot.
using BlockSink = std::function<void(const char* data, std::size_t bytes)>;

class BlockBuffer : public std::streambuf {
  public:
    explicit BlockBuffer(BlockSink sink);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

  private:
    void HandOn();  // the gathered bytes to the sink

    BlockSink sink_;
    // Left uninitialised: a page of it is touched only when written, which
    // a small file never does to most of it.
    std::unique_ptr<char[]> block_;
};

// A stream over a BlockBuffer. A sink's exception comes out of the write or
// the flush that met it, as it stands. Flush it when done: what it holds
// unflushed when it goes is dropped, so that a file is whole only when its
// flush succeeded.
class BlockStream : public std::ostream {
  public:
    explicit BlockStream(BlockSink sink);

  private:
    BlockBuffer buffer_;
};

// The file at `path`, made new, as a sink: written unbuffered, each block
// in one call. Throws std::runtime_error naming it when it cannot be made or
// a file is there already. (A file made by appending to none: one that the
// opening empties is, on some systems, written out to disk when it closes.)
BlockSink NewFileSink(const std::filesystem::path& path);

}  // namespace torlek::solver
