// The handle that closes itself: what it closes, and when.

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "owned_handle.h"

namespace torlek {
namespace {

// Whether `handle` is an open handle of this process.
bool IsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TEST(UniqueHandle, ClosesWhatItHoldsWhenItEndsOrIsReset) {
    HANDLE first = NewEvent();
    ASSERT_TRUE(IsOpen(first));
    {
        const UniqueHandle owner(first);
        EXPECT_TRUE(owner.valid());
        EXPECT_EQ(owner.get(), first);
    }
    EXPECT_FALSE(IsOpen(first));

    HANDLE second = NewEvent();
    HANDLE third = NewEvent();
    UniqueHandle owner(second);
    owner.reset(third);
    EXPECT_FALSE(IsOpen(second));
    EXPECT_TRUE(IsOpen(third));
    owner.reset();
    EXPECT_FALSE(IsOpen(third));
    EXPECT_FALSE(owner.valid());
}

TEST(UniqueHandle, ReleaseHandsTheHandleOverOpen) {
    HANDLE event = NewEvent();
    HANDLE released = nullptr;
    {
        UniqueHandle owner(event);
        released = owner.release();
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(owner.get(), nullptr);
    }
    EXPECT_EQ(released, event);
    EXPECT_TRUE(IsOpen(event));
    EXPECT_TRUE(CloseHandle(event));
}

TEST(UniqueHandle, AMoveHandsOverOwnershipAndClosesWhatTheTargetHeld) {
    HANDLE first = NewEvent();
    HANDLE second = NewEvent();
    UniqueHandle source(first);
    UniqueHandle moved(std::move(source));
    EXPECT_FALSE(source.valid());
    EXPECT_EQ(moved.get(), first);

    UniqueHandle target(second);
    target = std::move(moved);
    EXPECT_FALSE(IsOpen(second));
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(target.get(), first);
    EXPECT_TRUE(IsOpen(first));
    target.reset();
    EXPECT_FALSE(IsOpen(first));
}

TEST(UniqueHandle, NeitherNullNorInvalidHandleValueIsAHandle) {
    EXPECT_FALSE(UniqueHandle().valid());
    EXPECT_FALSE(UniqueHandle(nullptr).valid());
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).valid());
    // What a failed CreateFileW gives.
    const UniqueHandle missing(
        CreateFileW(L"C:\\torlek-no-such-folder\\no-such-file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing.valid());
}

}  // namespace
}  // namespace torlek
