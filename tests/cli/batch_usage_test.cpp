// SPDX-License-Identifier: MIT
// tessarine-assemble --batch: its usage errors, its form in the help, the
// README and the manual page.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "batch_fixture.h"

namespace {

using Result = runs::Run;
using runs::runCommand;

// Wrong arguments: exit 2, a message and the pointer to --help; nothing runs.
TEST(BatchUsageTest, WrongArgumentsAreUsageErrors) {
    QTemporaryDir temp;
    const QString d = temp.path();
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--batch", d}, "--batch takes ROOT OUTDIR"},
        {{"--batch", d, d, d}, "--batch takes ROOT OUTDIR"},
        {{"--batch", "--jobs", "0", d, d}, "--jobs takes a whole number from 1 to 256, not '0'"},
        {{"--batch", "--jobs", "-3", d, d}, "--jobs takes a whole number from 1 to 256, not '-3'"},
        {{"--batch", "--jobs", "257", d, d},
         "--jobs takes a whole number from 1 to 256, not '257'"},
        {{"--batch", "--jobs", "four", d, d},
         "--jobs takes a whole number from 1 to 256, not 'four'"},
        {{"--batch", d, d, "--jobs"}, "Missing value after '--jobs'."},
        {{"--jobs", "2", d, d + "/f.bmp", d + "/t.bmp"}, "--jobs goes with --batch"},
        {{"--batch", "--check", d, d}, "--batch and --check do not go together"},
        {{"--batch", "--format", "jpg", d, d}, "--format takes bmp or png, not 'jpg'"},
        {{"--batch", "--format=", d, d}, "--format takes bmp or png, not ''"},
        {{"--list", "--crop", d}, "--crop does not go with --list"},
        {{"--list", "--scale", d}, "--scale does not go with --list"},
        {{"--batch", "--scale", "--crop", d, d}, "--crop and --scale do not go together"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = runCommand(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "tessarine-assemble: " + message +
                             "\nTry 'tessarine-assemble --help' for more information.\n");
        EXPECT_EQ(r.out, QString());
    }
    EXPECT_TRUE(QDir(d).isEmpty());
}

TEST(BatchUsageTest, HelpShowsTheBatchForm) {
    const Result r = runCommand({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Every option that goes with --batch, --crop and --scale as alternatives
    // too; the form goes on on a line of its own past 79 columns.
    EXPECT_TRUE(QString(r.out)
                    .replace("\n                          ", " ")
                    .contains("tessarine-assemble --batch [--jobs N] [--format bmp|png] "
                              "[--crop|--scale] ROOT OUTDIR"));
    EXPECT_TRUE(
        r.out.contains("tessarine-assemble --batch [--jobs N] [--format bmp|png]\n"
                       "                          [--crop|--scale] ROOT OUTDIR\n"));
    EXPECT_TRUE(r.out.contains("-j, --jobs <N>"));
}

// The README's usage block shows the forms of the help, each with the same
// options (the first form names them there, where the help says [options]).
TEST(BatchUsageTest, ReadmeShowsTheFormsOfHelp) {
    const Result help = runCommand({"--help"});
    QFile readme(QStringLiteral(TESSARINE_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // The help's forms, a form that goes on past a line joined again.
    QStringList forms;
    for (const QString& line : help.out.split('\n')) {
        if (line.startsWith("Usage: ") || line.startsWith("       tessarine-assemble ")) {
            forms << line.mid(7);
        } else if (line.startsWith("        ") && !forms.isEmpty()) {
            forms.last() += ' ' + line.trimmed();
        } else {
            break;
        }
    }
    EXPECT_EQ(forms, (QStringList{
                         "tessarine-assemble [options] FOLDER FLAT TILT",
                         "tessarine-assemble --check [--scale] FOLDER",
                         "tessarine-assemble --list FOLDER",
                         "tessarine-assemble --batch [--jobs N] [--format bmp|png] "
                         "[--crop|--scale] ROOT OUTDIR",
                     }));
    forms[0] = "tessarine-assemble [--crop|--scale] FOLDER FLAT TILT";
    for (const QString& form : forms) {
        EXPECT_TRUE(text.contains("\n" + form + "\n")) << form.toStdString();
    }
}

// The manual page names the options that --help names, no more, no fewer.
TEST(BatchUsageTest, ManualPageNamesTheOptionsOfHelp) {
    const Result help = runCommand({"--help"});
    QFile page(QStringLiteral(TESSARINE_SOURCE_DIR "/packaging/tessarine-assemble.1.in"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString man = QString::fromUtf8(page.readAll());
    const auto options = [](const QString& text, const QString& pattern) {
        QSet<QString> found;
        for (const auto& m : QRegularExpression(pattern).globalMatch(text)) found << m.captured(1);
        return found;
    };
    const QSet<QString> inHelp = options(help.out, QStringLiteral("--([a-z]+)"));
    EXPECT_EQ(inHelp, (QSet<QString>{"help", "version", "check", "list", "batch", "jobs", "format",
                                     "crop", "scale"}));
    EXPECT_EQ(options(man, QStringLiteral(R"(\\-\\-([a-z]+))")), inHelp);
    EXPECT_EQ(options(help.out, QStringLiteral(" -([a-zA-Z]),")),
              options(man, QStringLiteral(R"(BR \\-([a-zA-Z]) ", ")")));
}

// The bash completion offers the options that --help names, no more, no fewer,
// and the values --format takes.
TEST(BatchUsageTest, CompletionOffersTheOptionsOfHelp) {
    const Result help = runCommand({"--help"});
    QFile file(
        QStringLiteral(TESSARINE_SOURCE_DIR "/packaging/tessarine-assemble.bash-completion"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString completion = QString::fromUtf8(file.readAll());
    const QRegularExpressionMatch offered =
        QRegularExpression(QStringLiteral(R"(compgen -W \\\s*'([^']*)')")).match(completion);
    ASSERT_TRUE(offered.hasMatch());
    QSet<QString> words;
    for (const QString& word : offered.captured(1).split(' ', Qt::SkipEmptyParts)) words << word;
    QSet<QString> inHelp{"--"};
    for (const auto& m :
         QRegularExpression(QStringLiteral(R"((?:^|[ ,])(--?[a-zA-Z]+))"))
             .globalMatch(help.out.section("Options:", 1).section("Arguments:", 0, 0))) {
        inHelp << m.captured(1);
    }
    EXPECT_EQ(words, inHelp);
    EXPECT_TRUE(completion.contains("compgen -W 'bmp png'"));
}

}  // namespace
