// SPDX-License-Identifier: MIT
// How names are shown in messages: nothing a name holds can forge a line or
// pass for another name.
#include <gtest/gtest.h>

#include <vector>

#include "platform/shown_name.h"
#include "support/qt_printers.h"

namespace {

struct ShownCase {
    QByteArray raw;
    QString shown;
};

TEST(ShownName, ShowsEveryByteUnambiguously) {
    const std::vector<ShownCase> cases = {
        {"ship001.bmp", "ship001.bmp"},
        {"it's \"frame\" 1.bmp", "it's \"frame\" 1.bmp"},
        {"\xc3\xa9t\xc3\xa9 \xce\xa9.bmp", QString::fromUtf8("\xc3\xa9t\xc3\xa9 \xce\xa9.bmp")},
        {"a\nb", "a\\nb"},
        {"a\tb", "a\\tb"},
        {"a\rb\x1b[2Jc\x7f", "a\\x0Db\\x1B[2Jc\\x7F"},
#ifndef Q_OS_WIN
        // A backslash is a name's own character: shown bytes and a name that
        // spells them out stay apart. On Windows no name holds one (below).
        {"back\\slash", "back\\\\slash"},
        {"x\\xFF", "x\\\\xFF"},
#endif
        {"frame\xff"
         "007.bmp",
         "frame\\xFF007.bmp"},
        {"\xc3", "\\xC3"},
        {"\xc0\xaf", "\\xC0\\xAF"},           // an overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},  // a C1 control: CSI
        {QByteArray("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownName::ofBytes(c.raw), c.shown) << c.raw.toHex().toStdString();
    }
}

TEST(ShownName, TellsWhichNamesSurviveAsText) {
    EXPECT_TRUE(ShownName::roundTrips("plain.bmp"));
    EXPECT_TRUE(ShownName::roundTrips("\xc3\xa9.bmp"));
    EXPECT_TRUE(ShownName::roundTrips("a\nb"));
    EXPECT_FALSE(ShownName::roundTrips("frame\xff.bmp"));
    EXPECT_FALSE(ShownName::roundTrips("\xc0\xaf"));
}

#ifndef Q_OS_WIN
TEST(ShownName, ShowsAPathInNativeSeparators) {
    EXPECT_EQ(ShownName::of(QStringLiteral("/tmp/new\nline/x.bmp")), "/tmp/new\\nline/x.bmp");
}
#else
// Paths read as Windows users write them: a backslash is a separator there,
// never an escape, while what a name cannot show is still escaped.
TEST(ShownName, ShowsAPathInNativeSeparators) {
    EXPECT_EQ(ShownName::of(QStringLiteral("C:/tmp/x.bmp")), "C:\\tmp\\x.bmp");
    EXPECT_EQ(ShownName::of(QStringLiteral("C:\\tmp\\x.bmp")), "C:\\tmp\\x.bmp");
    EXPECT_EQ(ShownName::of(QStringLiteral("C:/ships/new\nline/x.bmp")),
              "C:\\ships\\new\\nline\\x.bmp");
    EXPECT_EQ(ShownName::of(QStringLiteral("C:\\ships/viper\\x.bmp")), "C:\\ships\\viper\\x.bmp");
    EXPECT_EQ(ShownName::ofBytes("C:/ships\\viper/x.bmp"), "C:\\ships\\viper\\x.bmp");
    // A name that is no valid UTF-16: its lone surrogate, as the bytes the
    // system's names are held in.
    EXPECT_EQ(ShownName::of(QStringLiteral("C:/a/frame") + QChar(0xd800) + QStringLiteral(".bmp")),
              "C:\\a\\frame\\xED\\xA0\\x80.bmp");
    EXPECT_EQ(ShownName::of(QString::fromUtf16(u"C:/\U0001F680.bmp")),
              QString::fromUtf16(u"C:\\\U0001F680.bmp"));
}
#endif

}  // namespace
