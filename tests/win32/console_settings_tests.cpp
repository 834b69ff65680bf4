// The console of the Wine prefixes that scripts/wine_prefix.sh prepares
// (HKCU\Console): a face with the glyphs of the stand-in's Chinese texts, set
// as Wine's console creates it, and lines that wrap at the window's edge. On
// Windows the console is the system's own: nothing of ours to check.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr wchar_t ConsoleKey[] = L"Console";
// A line of the stand-in's console, Latin and Chinese.
constexpr wchar_t ConsoleLine[] = L"TORLEK 求解器：求解中，第 8 次迭代……已写入 file.vtu。";
constexpr wchar_t Qiu = L'\u6c42';  // 求
// How much wider than a Chinese character the face's widest glyph may be:
// Wine's console gives every character a cell that wide in code page 936.
constexpr int WidestGlyphPercentOfChinese = 125;

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

bool ConsoleValue(const wchar_t* name, DWORD& value) {
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, ConsoleKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
}

std::wstring ConsoleFace() {
    wchar_t face[LF_FACESIZE] = L"";
    DWORD size = sizeof face;
    if (RegGetValueW(HKEY_CURRENT_USER, ConsoleKey, L"FaceName", RRF_RT_REG_SZ, nullptr, face, &size) != ERROR_SUCCESS)
        return {};
    return face;
}

// The console's font, as Wine's console creates it from the settings, in a
// memory DC of its own.
class ConsoleFont {
  public:
    ConsoleFont(const std::wstring& face, int height, int weight)
        : dc_(CreateCompatibleDC(nullptr)),
          font_(CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_DONTCARE, face.c_str())),
          old_(SelectObject(dc_, font_)) {}
    ~ConsoleFont() {
        SelectObject(dc_, old_);
        DeleteObject(font_);
        DeleteDC(dc_);
    }
    ConsoleFont(const ConsoleFont&) = delete;
    ConsoleFont& operator=(const ConsoleFont&) = delete;

    HDC dc() const { return dc_; }

  private:
    HDC dc_;
    HFONT font_;
    HGDIOBJ old_;
};

int CharWidth(HDC dc, wchar_t c) {
    INT width = 0;
    GetCharWidth32W(dc, c, c, &width);
    return width;
}

TEST(ConsoleSettings, TheFaceHasTheConsolesChineseAndNarrowLatin) {
    if (!UnderWine()) GTEST_SKIP() << "the console is Windows' own";
    const std::wstring face = ConsoleFace();
    ASSERT_FALSE(face.empty()) << "HKCU\\Console has no FaceName";
    DWORD size = 0, weight = 0;
    ASSERT_TRUE(ConsoleValue(L"FontSize", size));
    ASSERT_TRUE(ConsoleValue(L"FontWeight", weight));
    ASSERT_GT(HIWORD(size), 0);
    const ConsoleFont font(face, HIWORD(size), static_cast<int>(weight));

    // The face itself, not another one standing in for a name it lacks.
    wchar_t selected[LF_FACESIZE] = L"";
    GetTextFaceW(font.dc(), LF_FACESIZE, selected);
    EXPECT_EQ(std::wstring(selected), face);

    const std::wstring line = ConsoleLine;
    std::wstring glyphs(line.size(), L'\0');
    ASSERT_EQ(GetGlyphIndicesW(font.dc(), line.c_str(), static_cast<int>(line.size()),
                               reinterpret_cast<WORD*>(glyphs.data()), GGI_MARK_NONEXISTING_GLYPHS),
              line.size());
    for (std::size_t k = 0; k < line.size(); ++k)
        EXPECT_NE(static_cast<WORD>(glyphs[k]), 0xffff)
            << "the face has no glyph for U+" << std::hex << static_cast<unsigned>(line[k]);

    const int chinese = CharWidth(font.dc(), Qiu);
    EXPECT_LT(2 * CharWidth(font.dc(), L'A'), chinese + 2) << "Latin half as wide as Chinese, or narrower";
    TEXTMETRICW metrics = {};
    ASSERT_TRUE(GetTextMetricsW(font.dc(), &metrics));
    EXPECT_LE(100 * metrics.tmMaxCharWidth, WidestGlyphPercentOfChinese * chinese)
        << "widest glyph " << metrics.tmMaxCharWidth << ", Chinese " << chinese;
}

TEST(ConsoleSettings, LongLinesWrapAtTheWindowsEdge) {
    if (!UnderWine()) GTEST_SKIP() << "the console is Windows' own";
    DWORD buffer = 0, window = 0;
    ASSERT_TRUE(ConsoleValue(L"ScreenBufferSize", buffer));
    ASSERT_TRUE(ConsoleValue(L"WindowSize", window));
    EXPECT_GT(LOWORD(window), 0);
    EXPECT_EQ(LOWORD(buffer), LOWORD(window)) << "the buffer's width against the window's";
    EXPECT_GE(HIWORD(buffer), HIWORD(window)) << "the buffer's lines against the window's";
}

}  // namespace
