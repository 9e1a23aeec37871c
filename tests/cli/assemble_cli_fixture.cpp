// SPDX-License-Identifier: MIT
#include "assemble_cli_fixture.h"

namespace single {

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

const QString usageHint = QStringLiteral("Try 'tessarine-assemble --help' for more information.");

std::unique_ptr<QTemporaryDir> AssembleCliTest::root_;

void AssembleCliTest::expectExit(const ExitCase& c) const {
    const Result r = run(c.args, c.stdoutToAFullDisk);
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr: " << r.err.toStdString();
    const auto expectText = [&](const QString& text, const QStringList& has, const char* what) {
        if (has.isEmpty()) {
            EXPECT_EQ(text, QString()) << what;
        }
        for (QString s : has) {
            s.replace(QStringLiteral("OUT"), out());
            EXPECT_TRUE(text.contains(s)) << what << " lacks \"" << s.toStdString() << "\":\n"
                                          << text.toStdString();
        }
    };
    expectText(r.out, c.stdoutHas, "stdout");
    expectText(r.err, c.stderrHas, "stderr");

    // Only a success writes, and then both sheets.
    QStringList written;
    for (const QString& a : c.args) {
        if (c.exitCode == 0 && a.startsWith(QStringLiteral("OUT/"))) written << a.mid(4);
    }
    written.sort();
    EXPECT_EQ(outEntries(), written);
}

}  // namespace single
