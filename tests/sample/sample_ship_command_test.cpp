// SPDX-License-Identifier: MIT
// tessarine-sample-ship: help and version on standard output, usage errors
// with the usage line, and the frame set written only into a new or empty
// folder; a folder that holds anything, hidden entries included, is refused
// before a file is written.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sample/sample_ship.h"
#include "sample/sample_ship_command.h"
#include "support/frame_fixtures.h"
#include "support/temporary_folder.h"

namespace {

const QString usage = QStringLiteral(
    "Usage: tessarine-sample-ship [options] FOLDER\n"
    "Try 'tessarine-sample-ship --help' for more information.\n");

struct Case {
    const char* name;
    QList<QByteArray> args;  // "{dir}" stands for the test's folder
    int status;
    QString out;     // standard output begins with this; empty: it is empty
    QString err;     // standard error exactly, "{dir}" as above; "{path}/" is the
                     // test's folder as the system writes a path (C:\...\ on Windows)
    QString frames;  // the folder the set is written to, relative to the test's; empty: none
    std::function<void(const QString& dir)> before = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const QString notEmpty = QStringLiteral(
    "tessarine-sample-ship: {path}/taken: not empty; the sample set goes into a new or empty "
    "folder\n");

// The folder "taken", holding one file of this name.
std::function<void(const QString&)> takenHolding(const char* name) {
    return [name](const QString& dir) {
        ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("taken")));
        fixtures::writeBytes(dir + QStringLiteral("/taken/") + QLatin1String(name), "x");
    };
}

const std::vector<Case> cases = {
    {"Help", {"--help"}, 0, "Usage: tessarine-sample-ship [options] FOLDER\n", "", ""},
    {"ShortHelp",
     {"-h", "{dir}/ships"},
     0,
     "Usage: tessarine-sample-ship [options] FOLDER\n",
     "",
     ""},
    {"Version", {"--version"}, 0, "tessarine-sample-ship " TESSARINE_VERSION "\n", "", ""},
    {"NoFolder", {}, 2, "", "tessarine-sample-ship: expected one FOLDER\n" + usage, ""},
    {"TwoFolders",
     {"{dir}/a", "{dir}/b"},
     2,
     "",
     "tessarine-sample-ship: expected one FOLDER\n" + usage,
     ""},
    {"UnknownOption",
     {"--frames=3", "{dir}/ships"},
     2,
     "",
     "tessarine-sample-ship: unrecognized option '--frames=3'\n" + usage,
     ""},
    // Not the short options s, h, i and p, one of which is --help.
    {"WordWithADash",
     {"-ship"},
     2,
     "",
     "tessarine-sample-ship: unrecognized option '-ship' (a name that begins with a dash goes "
     "after '--')\n" +
         usage,
     ""},
    {"FolderNotUtf8",
     {"{dir}/ships\xff"},
     2,
     "",
     "tessarine-sample-ship: FOLDER is not valid UTF-8, so it cannot be written under its name: "
     "{path}/ships\\xFF\n" +
         usage,
     ""},
    {"NewFolderAndItsParents", {"{dir}/ships/viper"}, 0, "", "", "ships/viper"},
    {"EmptyFolder",
     {"{dir}/empty"},
     0,
     "",
     "",
     "empty",
     [](const QString& dir) { ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("empty"))); }},
    {"FolderNamedLikeAnOption", {"--", "{dir}/--help"}, 0, "", "", "--help"},
    {"FolderWithAHiddenFile", {"{dir}/taken"}, 1, "", notEmpty, "", takenHolding(".keep")},
    {"FolderWithAFrame", {"{dir}/taken"}, 1, "", notEmpty, "", takenHolding("ship000.bmp")},
    {"FileInTheWay",
     {"{dir}/taken"},
     1,
     "",
     "tessarine-sample-ship: {path}/taken: not a folder\n",
     "",
     [](const QString& dir) { fixtures::writeBytes(dir + "/taken", QByteArray("x")); }},
};

// Every entry below folder, as relative paths, with each file's bytes.
QMap<QString, QByteArray> contents(const QString& folder) {
    QMap<QString, QByteArray> all;
    const QDir root(folder);
    std::function<void(const QString&)> walk = [&](const QString& at) {
        const QDir d(at);
        for (const QFileInfo& info :
             d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString relative = root.relativeFilePath(info.filePath());
            if (info.isDir()) {
                all.insert(relative + QLatin1Char('/'), {});
                walk(info.filePath());
            } else {
                all.insert(relative, fixtures::readBytes(info.filePath()));
            }
        }
    };
    walk(folder);
    return all;
}

class SampleShipCommandTest : public ::testing::TestWithParam<Case> {};

TEST_P(SampleShipCommandTest, WritesOnlyIntoANewOrEmptyFolder) {
    const Case& c = GetParam();
    fixtures::TemporaryFolder temp;
    ASSERT_TRUE(temp.isValid());
    const QString dir = temp.path();
    if (c.before) c.before(dir);
    ASSERT_FALSE(HasFatalFailure());
    const auto before = contents(dir);

    QList<QByteArray> args{"tessarine-sample-ship"};
    for (QByteArray a : c.args) args.push_back(a.replace("{dir}", QFile::encodeName(dir)));
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    EXPECT_EQ(SampleShipCommand::run(args, outStream, errStream), c.status) << err.toStdString();
    outStream.flush();
    errStream.flush();
    if (c.out.isEmpty()) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    }
    EXPECT_EQ(err, QString(c.err)
                       .replace(QStringLiteral("{path}/"), QDir::toNativeSeparators(dir + '/'))
                       .replace(QStringLiteral("{dir}"), dir));

    auto expected = before;
    if (!c.frames.isEmpty()) {
        QString path;
        for (const QString& part : c.frames.split(QLatin1Char('/'))) {
            path += part + QLatin1Char('/');
            expected.insert(path, {});
        }
        for (int i = 0; i < 451; ++i) expected.insert(path + SampleShip::fileName(i), {});
    }
    const auto after = contents(dir);
    EXPECT_EQ(after.keys(), expected.keys());
    if (!c.frames.isEmpty()) {
        // The frames are the sample's own, each a whole BMP.
        const QString first = c.frames + QStringLiteral("/ship000.bmp");
        EXPECT_TRUE(after.value(first).startsWith("BM")) << first.toStdString();
    } else {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleShipCommandTest, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The program itself: help on standard output with status 0, and help that
// cannot be written is a usage error that says why.
TEST(SampleShipProgram, HelpGoesToStandardOutputAndAFailedWriteIsAnError) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QProcess p;
    p.setWorkingDirectory(work.path());
    p.start(fixtures::programPath(QStringLiteral("tessarine-sample-ship")), {"--help"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().startsWith("Usage: tessarine-sample-ship"));
    EXPECT_EQ(p.readAllStandardError(), "");
    EXPECT_EQ(fixtures::folderEntries(work.path()), QStringList());

    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(fixtures::programPath(QStringLiteral("tessarine-sample-ship")), {"--version"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().startsWith("tessarine-sample-ship: write error: "));
}

}  // namespace
