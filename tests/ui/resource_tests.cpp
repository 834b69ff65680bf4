// What TORLEK.exe carries besides its code: the version record, the icon and
// the manifest, read from the file as Explorer and the loader read them.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "scratch_drive.h"
#include "torlek_error.h"

namespace torlek {
namespace {

// Two tests examine the built executable without running it: one asks the version API for the
// record's numbers and texts, the other maps the file as data and looks its resources up by type
// and id. Both take the path worked out here from the test program's own folder. ResourceBytes
// copies a resource out of the mapped file, and the packed structs lay the icon directory's fields
// over that copy.
const std::wstring Program = test::BesideThisProgram(L"TORLEK.exe");

TEST(ResourceTest, VersionRecordIsChinesePrcVersionOne) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(Program.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record";
    std::string record(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(Program.c_str(), 0, size, record.data()));

    // VerQueryValueW copies nothing: it points fixed, and later translation and text, into record,
    // which has to stay alive and unchanged while they are read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major number and the low word the minor, so 0x00010000 is 1.0; the LS
    // half holds the last two parts, both 0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], 0x0804) << "Chinese (PRC)";
    EXPECT_EQ(translation[1], 936) << "code page 936";

    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"FileVersion", L"1.00"},    {L"ProductVersion", L"1.00"},         {L"ProductName", L"TORLEK"},
        {L"InternalName", L"TORLEK"}, {L"OriginalFilename", L"TORLEK.exe"},
    };
    for (const auto& [name, value] : texts) {
        wchar_t* text = nullptr;
        // The block's name is the translation pair in hexadecimal: language 0804, then code page
        // 936, which is 03a8.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\080403a8\\") + name;
        ASSERT_TRUE(VerQueryValueW(record.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
            << ToUtf8(name);
        EXPECT_STREQ(text, value) << ToUtf8(name);
    }
}

#pragma pack(push, 2)
// Packed to two bytes an entry takes 14: four bytes, two words, a dword and a word. Default
// alignment would round it up to 16 and shift the entries after the first.
struct IconGroupEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// The entries follow the six-byte header directly; the array is declared with one, and count says
// how many there really are.
struct IconGroup {
    WORD reserved, type, count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

// Gives an empty string when the resource is not found. The copy is the caller's own, so it
// outlives FreeLibrary.
std::string ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
    const HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(bytes, SizeofResource(module, found));
}

TEST(ResourceTest, OneIconOfThreeImagesAndAManifestForWindows7To11WithoutUtf8) {
    const HMODULE module = LoadLibraryExW(Program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);

    const std::string group = ResourceBytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), 6u) << "no icon";
    const auto* icon = reinterpret_cast<const IconGroup*>(group.data());
    ASSERT_EQ(icon->count, 3);
    struct Image {
        int size, colours, bits;
    };
    // Compared by position, so the order in the file counts too. The colour count follows from the
    // depth: 1 bit gives 2 colours, 4 bits give 16.
    const Image expected[] = {{32, 2, 1}, {32, 16, 4}, {16, 16, 4}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(icon->entries[i].width, expected[i].size);
        EXPECT_EQ(icon->entries[i].height, expected[i].size);
        EXPECT_EQ(icon->entries[i].colourCount, expected[i].colours);
        EXPECT_EQ(icon->entries[i].bitCount, expected[i].bits);
    }

    const std::string manifest = ResourceBytes(module, RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << "Windows 7 reads dpiAware: system DPI aware\n"
                                                                       << manifest;
    const std::pair<const char*, const char*> systems[] = {
        {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
        {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
        {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        {"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
    };
    for (const auto& [system, id] : systems) {
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos)
            << system << " is not in supportedOS";
    }
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << "the script needs the system's code page";
    FreeLibrary(module);
}

}  // namespace
}  // namespace torlek
