// What the stand-in says on a processor without SSE2, where it cannot run.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "processor_check.h"

namespace {

TEST(ProcessorCheck, TheProcessorsTheTestsRunOnRunSse2) { EXPECT_TRUE(ProcessorRunsSse2()); }

// Calls the report directly, so its text can be checked on a processor that does run SSE2.
TEST(ProcessorCheck, WithoutSse2TheListingSaysWhatIsMissing) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "torlek_processor_check";
    std::filesystem::create_directories(folder);
    const std::filesystem::path listing = folder / "listing.out";
    // A listing left by an earlier run could otherwise satisfy the checks below.
    std::filesystem::remove(listing);
    std::wstring listingText = listing.wstring();
    // Writable arrays, because argv takes pointers to non-const characters and a string literal
    // does not convert to one.
    wchar_t program[] = L"standin.exe", b[] = L"-b", p[] = L"-p", ansys[] = L"ansys", i[] = L"-i",
            input[] = L"script.inp", o[] = L"-o";
    wchar_t* argv[] = {program, b, p, ansys, i, input, o, listingText.data()};
    ReportNoSse2(8, argv);

    std::ifstream file(listing, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("*** ERROR *** This processor does not run SSE2 instructions"), std::string::npos) << text;
    EXPECT_NE(text.find("Run ended with an error."), std::string::npos) << text;
    // Closed first, since Windows does not remove a file that is still open this way, and
    // remove_all would throw.
    file.close();
    std::filesystem::remove_all(folder);
}

}  // namespace
