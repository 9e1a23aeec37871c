// SPDX-License-Identifier: MIT
// tessarine-assemble's arguments as the system hands them over, byte for byte:
// a name whose bytes do not survive being held as text is refused, wherever it
// stands among the options, and nothing is written under another name.
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <vector>

#include "cli/assemble_command.h"
#include "support/frame_fixtures.h"
#include "support/qt_printers.h"

namespace {

// Feeds the assemble command raw argument bytes from a table and compares the exit status, the
// error text and the names found in the output folder. Placeholders in each row are filled in
// first, as bytes in the arguments and as text in the expected message. The command is called
// directly, not as a process, so no shell or process launcher can alter the bytes. The input
// frames are shared by all cases, while each case writes to a folder of its own.
struct Case {
    const char* name;
    QList<QByteArray> args;  // {folder}, {out} and {root} stand for the test's folders
    int status;
    QString err;  // the whole of standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A bad output name gives status 2, a bad input folder 1. The messages spell out such bytes and
// line breaks: t, the byte FE, a line feed and .bmp are shown as t\xFE\n.bmp, which keeps the
// message on one line.
const std::vector<Case> cases = {
    {"FlatNotUtf8",
     {"{folder}", "{out}/\xff-flat.bmp", "{out}/tilt.bmp"},
     2,
     "tessarine-assemble: FLAT is not valid UTF-8, so it cannot be written under its name: "
     "{out}/\\xFF-flat.bmp\n"},
    {"TiltNotUtf8AfterDoubleDash",
     {"--", "{folder}", "{out}/flat.bmp", "{out}/t\xfe\n.bmp"},
     2,
     "tessarine-assemble: TILT is not valid UTF-8, so it cannot be written under its name: "
     "{out}/t\\xFE\\n.bmp\n"},
    {"FolderNotUtf8",
     {"{folder}\xc3", "{out}/flat.bmp", "{out}/tilt.bmp"},
     1,
     "tessarine-assemble: {folder}\\xC3: the name is not valid UTF-8, so the folder cannot be "
     "opened by it\n"},
    {"CheckedFolderNotUtf8",
     {"--check", "{folder}\xc3"},
     1,
     "tessarine-assemble: {folder}\\xC3: the name is not valid UTF-8, so the folder cannot be "
     "opened by it\n"},
    {"ListedFolderNotUtf8",
     {"--list", "{folder}\xc3"},
     1,
     "tessarine-assemble: {folder}\\xC3: the name is not valid UTF-8, so the folder cannot be "
     "opened by it\n"},
    {"OutDirNotUtf8AfterOptions",
     {"--jobs", "2", "--batch", "{root}", "{out}/\xff"},
     2,
     "tessarine-assemble: OUTDIR is not valid UTF-8, so it cannot be written under its name: "
     "{out}/\\xFF\n"},
    // U+FFFD itself, as UTF-8, is a name like any other.
    {"ReplacementCharacterIsAName",
     {"{folder}", "{out}/\xef\xbf\xbd-flat.bmp", "{out}/tilt.bmp"},
     0,
     ""},
};

// The raw names in a folder.
QList<QByteArray> rawEntries(const QString& folder) {
    // Read with the system's own calls, so that the names stay bytes and are never turned into
    // text on the way.
    QList<QByteArray> names;
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // The system lists a folder in no fixed order; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

class AssembleArgumentsTest : public ::testing::TestWithParam<Case> {
protected:
    // Runs once for the whole suite, as the cases only read the frames.
    static void SetUpTestSuite() {
        temp_ = new QTemporaryDir;
        fixtures::writeFrameSet(temp_->filePath(QStringLiteral("root/ship")));
    }
    static void TearDownTestSuite() { delete temp_; }

    static QTemporaryDir* temp_;
};

QTemporaryDir* AssembleArgumentsTest::temp_ = nullptr;

TEST_P(AssembleArgumentsTest, RefusesNamesItCannotHoldAndWritesNothingElse) {
    QTemporaryDir out;
    const QByteArray outPath = QFile::encodeName(out.path());
    const QByteArray root = QFile::encodeName(temp_->filePath(QStringLiteral("root")));
    // The first argument is the program's name, as in the list a program is started with.
    QList<QByteArray> args{"tessarine-assemble"};
    for (QByteArray a : GetParam().args) {
        // Replaced in a copy, so the table stays as it is. "{folder}\xc3" becomes the path of the
        // ship folder with a stray byte at its end.
        a.replace("{folder}", root + "/ship").replace("{root}", root).replace("{out}", outPath);
        args.push_back(a);
    }
    QString outText;
    QString errText;
    QTextStream outStream(&outText);
    QTextStream errStream(&errText);
    EXPECT_EQ(AssembleCommand::run(args, outStream, errStream).status, GetParam().status);
    outStream.flush();
    errStream.flush();
    QString expected = GetParam().err;
    expected.replace(QStringLiteral("{folder}"), QFile::decodeName(root + "/ship"));
    expected.replace(QStringLiteral("{out}"), out.path());
    EXPECT_EQ(errText, fixtures::nativePaths(expected));
    // In byte order, as the listing is sorted: t is 74 in hexadecimal and comes before EF. Every
    // refused case must leave the folder empty, even where only one of its two output names is
    // bad.
    const QList<QByteArray> written = GetParam().status == 0
                                          ? QList<QByteArray>{"tilt.bmp", "\xef\xbf\xbd-flat.bmp"}
                                          : QList<QByteArray>{};
    EXPECT_EQ(rawEntries(out.path()), written);
}

INSTANTIATE_TEST_SUITE_P(Cases, AssembleArgumentsTest, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
