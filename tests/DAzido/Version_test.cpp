/*
 * Checks how a version text is split into parts, ordered, shown to users and cut to its first two
 * parts. The order tests run a table through the comparison operators in both directions, so a
 * pair cannot pass one way and fail the other. A default-constructed version is covered too.
 */
#include <gtest/gtest.h>

#include "DAzido/Version.h"

TEST(Version, ComparesPartsAsIntegers)
{
    const struct
    {
        const char* a;
        const char* b;
        bool less, lessEqual;
    } cases[] = {
        {"1.4", "1.31", true, true},
        {"1.31", "1.4", false, false},
        {"1.8", "1.10", true, true},
        {"1.3", "1.3", false, true},
        {"1.0.0.400", "1.0.0.401", true, true},
        {"2.0.0.1", "1.9.9.999", false, false},
        {"1.a", "1.0", false, true}, // letters read as 0
        {"1.a", "1.1", true, true},
        // Parts missing on either side count as 0, whichever side is longer.
        {"1.2", "1.2.5", true, true},
        {"1.2.5", "1.2", false, false},
        {"1.2", "1.2.0", false, true},
        {"1.12.1", "1.12", false, false}, // a three-part file model against a two-part threshold
        {"1.12", "1.12.1", true, true},
        {"1.9.9", "1.10", true, true},
        {"", "0", false, true},
        {"1", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Version(c.a) < Version(c.b), c.less);
        EXPECT_EQ(Version(c.a) <= Version(c.b), c.lessEqual);
        // The right side is a plain QString here, and the answer has to match the one for two
        // Version objects.
        EXPECT_EQ(Version(c.a) < QString(c.b), c.less);
        EXPECT_EQ(Version(c.b) >= Version(c.a), c.lessEqual);
        EXPECT_EQ(Version(c.b) > Version(c.a), c.less);
    }
    EXPECT_TRUE(Version() <= Version());
    // No parts at all compares equal to "0.0", since missing parts count as 0.
    EXPECT_FALSE(Version() < Version("0.0"));
}

TEST(Version, SplitsAtNonWordRuns)
{
    EXPECT_EQ(Version("1.0.0.400").Parts(), (QStringList{"1", "0", "0", "400"}));
    // A run of separators counts as one, so ".." adds no empty part; only a leading separator
    // does, as ".5" shows.
    EXPECT_EQ(Version("1..2-3").Parts(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(Version(".5").Parts(), (QStringList{"", "5"}));
    EXPECT_EQ(Version("1.0.0.400").Text(), "1.0.0.400");
}

TEST(Version, DisplayForm)
{
    // The last part picks the suffix: 305 gives RC 5, 250 Beta 50, 199 Alpha 99, 99 Internal 99,
    // while 400 and 450 give none. "7" has nothing before its last part, hence the leading space.
    const struct
    {
        const char* text;
        const char* shown;
    } cases[] = {
        {"1.0.0.400", "1.0.0"},
        {"1.0.0.450", "1.0.0"},
        {"2.0.1.305", "2.0.1 RC 5"},
        {"2.0.1.250", "2.0.1 Beta 50"},
        {"2.0.1.199", "2.0.1 Alpha 99"},
        {"2.0.1.100", "2.0.1 Alpha 0"},
        {"2.0.1.99", "2.0.1 Internal 99"},
        {"7", " Internal 7"},
        {"1.x", "1 Internal 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Version(c.text).toString().toStdString(), c.shown) << c.text;
    EXPECT_EQ(Version().toString(), QString());
}

TEST(Version, MajorMinor)
{
    EXPECT_EQ(Version("1.0.0.400").MajorMinor(), "1.0");
    EXPECT_EQ(Version("1.31").MajorMinor(), "1.31");
    EXPECT_EQ(Version("3").MajorMinor(), "3.0");
    EXPECT_EQ(Version().MajorMinor(), "0.0");
}
