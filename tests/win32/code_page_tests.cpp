// Text between UTF-16 and the 8-bit code pages, in code page 936 as the test
// command runs the tests.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "code_page.h"

namespace torlek {
namespace {

// 零点三 in GBK and in UTF-8.
const std::wstring Chinese = L"零点三";
const std::string ChineseGbk = "\xC1\xE3\xB5\xE3\xC8\xFD";
const std::string ChineseUtf8 = "\xE9\x9B\xB6\xE7\x82\xB9\xE4\xB8\x89";

class CodePage936 : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 936u) << "the test command runs the tests with LC_ALL=zh_CN.UTF-8"; }
};

TEST_F(CodePage936, TextGoesIntoTheSystemCodePageAndBack) {
    EXPECT_EQ(ToCodePage(L"mp,nuxy,1," + Chinese), "mp,nuxy,1," + ChineseGbk);
    EXPECT_EQ(FromCodePage("mp,nuxy,1," + ChineseGbk, CP_ACP), L"mp,nuxy,1," + Chinese);
    EXPECT_EQ(ToCodePage(L""), "");
    EXPECT_EQ(FromCodePage("", CP_ACP), L"");
}

TEST_F(CodePage936, Utf8BothWaysWithCharactersBeyondTheBasicPlane) {
    EXPECT_EQ(ToCodePage(Chinese, CP_UTF8), ChineseUtf8);
    EXPECT_EQ(FromUtf8(ChineseUtf8), Chinese);
    // U+1F600, a surrogate pair in UTF-16.
    const std::string emojiUtf8 = "\xF0\x9F\x98\x80";
    EXPECT_EQ(ToCodePage(L"a\U0001F600b", CP_UTF8), "a" + emojiUtf8 + "b");
    EXPECT_EQ(FromUtf8("a" + emojiUtf8 + "b"), L"a\U0001F600b");
    EXPECT_EQ(FromUtf8(""), L"");
}

TEST_F(CodePage936, EmbeddedNulsAndTheWholeLengthAreKept) {
    const std::wstring text(L"a\0\u4E09", 3);
    EXPECT_EQ(ToCodePage(text), std::string("a\0\xC8\xFD", 4));
    EXPECT_EQ(FromUtf8(std::string("a\0\xE4\xB8\x89", 5)), text);
}

TEST_F(CodePage936, ExactlyRefusesWhatTheCodePageCannotHold) {
    std::string bytes = "left over";
    EXPECT_TRUE(ToCodePageExactly(L"0." + Chinese, bytes));
    EXPECT_EQ(bytes, "0." + ChineseGbk);
    EXPECT_TRUE(ToCodePageExactly(L"", bytes));
    EXPECT_EQ(bytes, "");
    // Thai, an emoji, and a Latin capital that code page 936 has only a
    // look-alike of: the lenient conversion writes something else, the
    // exact one refuses.
    for (const std::wstring refused : {L"ก", L"\U0001F600", L"0.3À"}) {
        SCOPED_TRACE(ToCodePage(refused, CP_UTF8));
        const std::string lenient = ToCodePage(refused);
        EXPECT_FALSE(lenient.empty());
        EXPECT_NE(FromCodePage(lenient, CP_ACP), refused);
        EXPECT_FALSE(ToCodePageExactly(refused, bytes));
    }
}

}  // namespace
}  // namespace torlek
