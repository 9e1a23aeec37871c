// SPDX-License-Identifier: MIT
// OptionCheck on command lines as a user types them: which word is the first
// that is no option, where values are taken from, and where options end.

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

#include "platform/option_check.h"
#include "support/qt_printers.h"

namespace {

struct OptionCase {
    const char* name;
    QStringList arguments;  // after the program's name
    QString problem;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// Options of each kind: short and long, with a value and without, long only.
const QList<QCommandLineOption>& options() {
    static const QList<QCommandLineOption> list = {
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("help")),
        QCommandLineOption({QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("quiet")),
        QCommandLineOption({QStringLiteral("j"), QStringLiteral("jobs")}, QStringLiteral("jobs"),
                           QStringLiteral("N")),
        QCommandLineOption({QStringLiteral("o"), QStringLiteral("output")},
                           QStringLiteral("output"), QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("check"), QStringLiteral("check")),
    };
    return list;
}

QString unrecognized(const char* word) {
    return QStringLiteral("unrecognized option '%1'").arg(QLatin1String(word));
}
QString afterDashes(const char* word) {
    return unrecognized(word) + QStringLiteral(" (a name that begins with a dash goes after '--')");
}

class OptionCheckTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionCheckTable, NamesTheFirstWordThatIsNoOption) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(OptionCheck::firstProblem(
                  QStringList{QStringLiteral("tessarine-assemble")} + c.arguments, options()),
              c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, OptionCheckTable,
    ::testing::Values(
        OptionCase{"NoOptions", {"frames"}, {}},
        OptionCase{"KnownLongAndShort", {"--check", "-q", "--jobs", "4", "frames"}, {}},
        OptionCase{"UnknownLong", {"--chek", "frames"}, unrecognized("--chek")},
        // The parser would take it for -s -h -i -p.
        OptionCase{"AWordThatLooksLikeShortOptions", {"-ship"}, afterDashes("-ship")},
        OptionCase{"AGroupOfShortOptions", {"-qh"}, {}},
        OptionCase{"AGroupWithOneUnknown", {"-qx"}, afterDashes("-qx")},
        // The value ends the group, and is not read as options.
        OptionCase{"AValueInTheWord", {"-j4x"}, {}},
        OptionCase{"AValueAfterTheGroup", {"-qo", "-ship"}, {}},
        OptionCase{"AValueThatLooksLikeAnOption", {"--output", "--chek"}, {}},
        OptionCase{
            "AValueAfterAnEqualsSign", {"--output=--chek", "--chek"}, unrecognized("--chek")},
        OptionCase{"AnUnknownNameBeforeAnEqualsSign", {"--outpt=x"}, unrecognized("--outpt=x")},
        // One letter is a short option's name, not a long option's.
        OptionCase{"AShortNameWithTwoDashes", {"--j", "4"}, unrecognized("--j")},
        OptionCase{"NoNameAtAll", {"--=4"}, unrecognized("--=4")},
        OptionCase{"OnlyTheFirstProblem", {"--one", "--two"}, unrecognized("--one")},
        OptionCase{"AfterTheEndOfOptions", {"--", "-ship", "--chek"}, {}},
        OptionCase{"ADashAloneIsAName", {"-", "frames"}, {}}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
