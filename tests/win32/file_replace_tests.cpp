// Putting a file in another's place, with retries while the old one is held.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "file_replace.h"
#include "owned_handle.h"

namespace torlek {
namespace {

// Tries enough for any pause of the holder, each soon after the last.
constexpr int ManyAttempts = 100000;
constexpr DWORD ShortDelayMs = 5;

class FileReplaceTest : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::wstring(temp) + L"torlek_file_replace_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        from_ = folder_ + L"\\new.tmp";
        to_ = folder_ + L"\\target.dat";
        Write(from_, "new");
        Write(to_, "old");
    }
    void TearDown() override {
        DeleteFileW(from_.c_str());
        DeleteFileW(to_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }

    static void Write(const std::wstring& path, const std::string& bytes) {
        const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file.valid());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    }
    static std::string Read(const std::wstring& path) {
        const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        if (!file.valid()) return "(cannot be opened)";
        char buffer[64];
        DWORD got = 0;
        ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr);
        return std::string(buffer, got);
    }
    static bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Open as a reader that lets others read only: the file cannot be
    // replaced or deleted while it is.
    UniqueHandle Hold() const {
        return UniqueHandle(
            CreateFileW(to_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }

    std::wstring folder_, from_, to_;
};

TEST_F(FileReplaceTest, ReplacesTheTargetAndTheSourceIsGone) {
    EXPECT_EQ(ReplaceFileWithRetries(from_.c_str(), to_.c_str(), 1, ShortDelayMs), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Read(to_), "new");
    EXPECT_FALSE(Exists(from_));
}

TEST_F(FileReplaceTest, MovesWhereNoTargetIsThere) {
    ASSERT_TRUE(DeleteFileW(to_.c_str()));
    EXPECT_EQ(ReplaceFileWithRetries(from_.c_str(), to_.c_str(), 1, ShortDelayMs), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Read(to_), "new");
    EXPECT_FALSE(Exists(from_));
}

TEST_F(FileReplaceTest, ATargetHeldThroughEveryAttemptIsKeptAndTheRefusalReturned) {
    const UniqueHandle holder = Hold();
    ASSERT_TRUE(holder.valid());
    const DWORD code = ReplaceFileWithRetries(from_.c_str(), to_.c_str(), 3, ShortDelayMs);
    EXPECT_TRUE(code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION)
        << "error " << code;
    EXPECT_EQ(Read(to_), "old");
    EXPECT_EQ(Read(from_), "new");
}

TEST_F(FileReplaceTest, ATargetHeldForAMomentIsReplacedOnceLetGo) {
    UniqueHandle holder = Hold();
    ASSERT_TRUE(holder.valid());
    auto replaced = std::async(std::launch::async, [&] {
        return ReplaceFileWithRetries(from_.c_str(), to_.c_str(), ManyAttempts, ShortDelayMs);
    });
    // While held, the attempts go on and the old file stays.
    EXPECT_EQ(replaced.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(Read(to_), "old");
    holder.reset();
    EXPECT_EQ(replaced.get(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Read(to_), "new");
    EXPECT_FALSE(Exists(from_));
}

TEST_F(FileReplaceTest, AnyOtherRefusalEndsAtOnce) {
    ASSERT_TRUE(DeleteFileW(from_.c_str()));
    // A retry would sleep far beyond the test's time limit.
    EXPECT_EQ(ReplaceFileWithRetries(from_.c_str(), to_.c_str(), ManyAttempts, INFINITE),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Read(to_), "old");
}

}  // namespace
}  // namespace torlek
