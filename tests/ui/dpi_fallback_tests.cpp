// The DPI functions as Windows 7 and 8.1 run them: this program links the
// variant built never to find the per-monitor functions of Windows 10
// (TORLEK_WITHOUT_LATER_DPI_FUNCTIONS), so each call takes its fallback.

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <ostream>

#include "dpi_functions.h"

namespace torlek {
namespace {

// A DPI asked for, as a fraction of the system's.
struct DpiRatio {
    UINT numerator;
    UINT denominator;
};

std::ostream& operator<<(std::ostream& out, const DpiRatio& ratio) {
    return out << ratio.numerator << "/" << ratio.denominator << " of the system DPI";
}

class MessageFontFallbackTest : public ::testing::TestWithParam<DpiRatio> {
  protected:
    // System-DPI aware, as TORLEK.exe's manifest makes it on Windows 7 and
    // 8.1: the system's metrics and DPI are the screen's own, not 96's.
    static void SetUpTestSuite() { SetProcessDPIAware(); }
};

// The message font is the system's, its height scaled from the system DPI to
// the DPI asked for and rounded half away from zero, as MulDiv rounds.
TEST_P(MessageFontFallbackTest, IsTheSystemFontScaledByAskedOverSystemDpi) {
    const UINT systemDpi = GetDpiForSystem();
    ASSERT_GT(systemDpi, 0u);
    NONCLIENTMETRICSW system = {};
    system.cbSize = sizeof system;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0));
    const LONG systemHeight = system.lfMessageFont.lfHeight;
    ASSERT_NE(systemHeight, 0) << "a system font of no set height scales to itself at every DPI";

    const DpiRatio ratio = GetParam();
    const UINT asked = systemDpi * ratio.numerator / ratio.denominator;
    const LONG expected = std::lround(static_cast<double>(systemHeight) * asked / systemDpi);

    NONCLIENTMETRICSW metrics = {};
    ASSERT_TRUE(NonClientMetricsForDpi(metrics, asked));
    EXPECT_EQ(metrics.cbSize, sizeof metrics);
    EXPECT_EQ(metrics.lfMessageFont.lfHeight, expected)
        << "system DPI " << systemDpi << ", its font " << systemHeight << ", asked for " << asked;
    EXPECT_EQ(std::wcscmp(metrics.lfMessageFont.lfFaceName, system.lfMessageFont.lfFaceName), 0);
    EXPECT_EQ(metrics.lfMessageFont.lfWeight, system.lfMessageFont.lfWeight);
    EXPECT_EQ(metrics.lfMessageFont.lfCharSet, system.lfMessageFont.lfCharSet);
}

// 9/8 and 7/8 take a 12-pixel font (Wine's at 96 DPI) to 13.5 and 10.5.
INSTANTIATE_TEST_SUITE_P(LargerAndSmaller, MessageFontFallbackTest,
                         ::testing::Values(DpiRatio{1, 1}, DpiRatio{2, 1}, DpiRatio{3, 2}, DpiRatio{5, 4},
                                           DpiRatio{9, 8}, DpiRatio{7, 8}, DpiRatio{3, 4}, DpiRatio{1, 2}));

}  // namespace
}  // namespace torlek
