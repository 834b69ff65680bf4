// The system's words for an error code, as the messages show them.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "system_error_text.h"

namespace torlek {
namespace {

TEST(SystemErrorText, TheSystemsMessageWithoutItsEndThenTheCode) {
    const std::wstring text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    const std::wstring code = L"（错误代码 2）";
    ASSERT_GT(text.size(), code.size());
    EXPECT_EQ(text.substr(text.size() - code.size()), code);
    const wchar_t last = text[text.size() - code.size() - 1];
    for (const wchar_t end : {L'\n', L'\r', L' ', L'.', L'。'}) EXPECT_NE(last, end);
    EXPECT_NE(SystemErrorText(ERROR_ACCESS_DENIED), SystemErrorText(ERROR_SHARING_VIOLATION));
}

TEST(SystemErrorText, ACodeTheSystemHasNoMessageForIsUnknown) {
    // The customer bit: no system message has it.
    EXPECT_EQ(SystemErrorText(0x20001234), L"未知错误（错误代码 536875572）");
}

}  // namespace
}  // namespace torlek
