#include "ui/kit/CFormat.h"
#include "ui/kit/SizeText.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace marlek {
namespace {

TEST(SizeTextTest, MegabytesBelowOneThousandElseGigabytesWithOneDecimal) {
    const struct {
        int megabytes;
        const char* text;
    } cases[] = {
        {0, "0 MB"},      {600, "600 MB"},  {999, "999 MB"},  {1000, "1.0 GB"},
        {1050, "1.1 GB"}, {4800, "4.8 GB"}, {1949, "1.9 GB"}, {17500, "17.5 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizeText(c.megabytes), QString::fromUtf8(c.text)) << c.megabytes;
}

// printf rounds the exact binary value, ties to even; Qt's own formatting rounds ties away from zero.
TEST(CFormatTest, RoundsAsPrintfDoes) {
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"%.0f", 0.5, "0"},
        {"%.0f", 1.5, "2"},
        {"%.0f", 2.5, "2"},
        {"%.0f", 99.5, "100"},
        {"%.2f", 0.125, "0.12"},
        {"%.1f", 0.25, "0.2"},
        {"%.1f", 0.35, "0.3"}, // 0.35 is stored a little
                               // below 0.35
        {"%.0f%%", 45.7, "46%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cFormat(c.format, c.value), QString::fromUtf8(c.text)) << c.format << " " << c.value;
}

TEST(CFormatTest, KeepsUtf8TextAndTakesWholeNumbers) {
    EXPECT_EQ(cFormat("%.0f / %.0f MB（%.0f%%）", 1234.4, 4800, 1234.4 / 4800 * 100),
              QStringLiteral("1234 / 4800 MB（26%）"));
    // Long enough to need more than the first buffer.
    char expected[300];
    std::snprintf(expected, sizeof expected, "%.3f", 1e200);
    EXPECT_GT(std::strlen(expected), 200u);
    EXPECT_EQ(cFormat("%.3f", 1e200), QString::fromLatin1(expected));
}

} // namespace
} // namespace marlek
