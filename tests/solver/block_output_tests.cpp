// Output in large blocks: what a stream is given reaches its sink whole and
// in order, in blocks of BlockBytes, or as it stands where a write is large;
// a sink's failure comes out of the stream; a new file holds what was
// written.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/block_output.h"

namespace torlek::solver {
namespace {

// Bytes that differ from their neighbours, so that a block out of place or
// cut shows.
std::string Pattern(std::size_t bytes, std::uint32_t seed) {
    std::string text(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) {
        seed = seed * 1664525u + 1013904223u;
        text[k] = static_cast<char>(seed >> 24);
    }
    return text;
}

// Fifteen sixteenths of a block in small writes, then a write of a
// sixteenth and ten bytes.
std::vector<std::size_t> Across(std::size_t block) {
    std::vector<std::size_t> sizes(15, block / 16);
    sizes.push_back(block / 16 + 10);
    return sizes;
}

struct Writes {
    const char* name;
    std::vector<std::size_t> sizes;  // each written at once; 1: put() of one character
    std::vector<std::size_t> calls;  // the sink's calls, in bytes
};

TEST(BlockOutput, TheSinkGetsTheBytesInOrderInWholeBlocksOrLargeWritesAsTheyStand) {
    const std::size_t block = BlockBytes, direct = DirectWriteBytes;
    const std::vector<Writes> cases = {
        {"small writes fill blocks", std::vector<std::size_t>(40, block / 16), {block, block, block / 2}},
        {"characters one by one", std::vector<std::size_t>(100, 1), {100}},
        {"a write across a block's end", Across(block), {block, 10}},
        {"a large write after gathered bytes", {100, direct, 3}, {100, direct, 3}},
        {"a write of several blocks", {3 * block + 1}, {3 * block + 1}},
        {"nothing", {}, {}},
    };
    for (const Writes& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected, received;
        std::vector<std::size_t> calls;
        {
            BlockStream stream([&](const char* data, std::size_t bytes) {
                received.append(data, bytes);
                calls.push_back(bytes);
            });
            for (std::size_t k = 0; k < c.sizes.size(); ++k) {
                const std::string part = Pattern(c.sizes[k], static_cast<std::uint32_t>(k));
                if (part.size() == 1)
                    stream.put(part[0]);
                else
                    stream.write(part.data(), static_cast<std::streamsize>(part.size()));
                expected += part;
            }
            EXPECT_TRUE(stream.flush());
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(received == expected) << received.size() << " bytes received of " << expected.size();
    }
}

// The sink's exception, as it stands, from the write that hands it a block
// and from the flush that hands it the rest.
TEST(BlockOutput, ASinkThatFailsFailsTheWriteOrTheFlushWithItsCause) {
    const BlockSink full = [](const char*, std::size_t) { throw std::runtime_error("cannot write x: disk full"); };
    const std::string large = Pattern(DirectWriteBytes, 1);
    BlockStream writing(full);
    try {
        writing.write(large.data(), static_cast<std::streamsize>(large.size()));
        FAIL() << "the write did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot write x: disk full");
    }
    BlockStream flushing(full);
    flushing << "a few bytes, held until the flush";
    try {
        flushing.flush();
        FAIL() << "the flush did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot write x: disk full");
    }
}

class NewFile : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                (std::string("torlek-block-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path path_;
};

TEST_F(NewFile, HoldsEveryByteWritten) {
    const std::string small = Pattern(1000, 2), large = Pattern(2 * BlockBytes + 12345, 3);
    {
        BlockStream stream(NewFileSink(path_));
        stream.write(small.data(), static_cast<std::streamsize>(small.size()));
        stream.write(large.data(), static_cast<std::streamsize>(large.size()));
        stream << "end\n";
        ASSERT_TRUE(stream.flush());
    }
    EXPECT_TRUE(Read() == small + large + "end\n");
}

TEST_F(NewFile, IsRefusedWhereAFileIsThereOrTheFolderIsNot) {
    std::ofstream(path_, std::ios::binary) << "an earlier file";
    const std::filesystem::path missing = path_ / "no such folder" / "file.vtu";
    for (const std::filesystem::path& path : {path_, missing}) {
        try {
            NewFileSink(path);
            FAIL() << "no error for " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("cannot create " + path.string()), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(Read(), "an earlier file");
}

}  // namespace
}  // namespace torlek::solver
