#include "processor_check.h"

#include <windows.h>

namespace {

// The listing's error line, in the form of the solver's own.
constexpr char NoSse2Message[] =
    " *** ERROR *** This processor does not run SSE2 instructions, which the stand-in solver needs "
    "(every x86 processor since 2003 runs them).\r\nRun ended with an error.\r\n";

void WriteAll(HANDLE file) {
    DWORD written = 0;
    WriteFile(file, NoSse2Message, sizeof NoSse2Message - 1, &written, nullptr);
}

}  // namespace

bool ProcessorRunsSse2(ProcessorFeatureQuery featurePresent) {
    return featurePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE;
}

void ReportNoSse2(int argc, wchar_t** argv) {
    WriteAll(GetStdHandle(STD_ERROR_HANDLE));
    for (int i = 1; i + 1 < argc; ++i) {
        if (lstrcmpW(argv[i], L"-o") != 0) continue;
        HANDLE listing = CreateFileW(argv[i + 1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (listing != INVALID_HANDLE_VALUE) {
            WriteAll(listing);
            CloseHandle(listing);
        }
        return;
    }
}
