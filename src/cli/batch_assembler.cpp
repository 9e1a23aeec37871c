#include "cli/batch_assembler.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/assemble_command.h"
#include "cli/set_assembler.h"
#include "platform/file_list.h"
#include "platform/file_name_order.h"

namespace {

QString prefix() {
    return QString::fromLatin1(AssembleCommand::programName) + QStringLiteral(": ");
}

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

bool readableFolder(const QFileInfo& info) {
    return info.isDir() && info.isReadable() && info.isExecutable();
}

// Stops at the first match: finding the sets costs a few directory reads, not a
// full listing of every set, and it runs before the workers start.
bool holdsFrames(const QString& folder) {
    QDirIterator it(folder, QStringList{QString::fromLatin1(SetAssembler::framePattern)},
                    QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isFile()) return true;
    }
    return false;
}

QString countOf(qsizetype n) {
    return n == 1 ? QStringLiteral("1 set") : QStringLiteral("%1 sets").arg(n);
}

// What the workers share, each access under the lock. Failures are written in
// the order of the sets, each as soon as every set before it is finished, so the
// report is the same whatever the number of workers.
class Report {
public:
    Report(const QStringList& names, bool progress, QTextStream& err)
        : names_(names),
          outcomes_(names.size()),
          finished_(names.size()),
          progress_(progress),
          err_(err) {}

    void finish(qsizetype index, SetAssembler::Outcome outcome) {
        const std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
        finished_[index] = true;
        ++done_;
        while (next_ < names_.size() && finished_[next_]) {
            const auto& o = outcomes_[next_];
            if (!o.ok()) {
                if (progress_) err_ << "\r\033[K";
                err_ << prefix() << names_[next_] << ": " << o.problem << '\n';
            }
            ++next_;
        }
        if (progress_) err_ << "\rassembled " << done_ << '/' << names_.size() << " sets";
        err_.flush();
    }

    // Clears the progress line, writes the summary; returns the exit status.
    int close(QTextStream& out) {
        if (progress_) {
            err_ << "\r\033[K";
            err_.flush();
        }
        int status = AssembleCommand::Success;
        qsizetype failed = 0;
        for (const auto& o : outcomes_) {
            if (o.ok()) continue;
            ++failed;
            // An output that could not be written outranks bad input.
            if (o.status == AssembleCommand::OutputError || status == AssembleCommand::Success) {
                status = o.status;
            }
        }
        out << countOf(names_.size()) << ": " << names_.size() - failed << " assembled, " << failed
            << " failed\n";
        out.flush();
        return status;
    }

private:
    const QStringList& names_;
    std::vector<SetAssembler::Outcome> outcomes_;
    std::vector<char> finished_;
    bool progress_;
    QTextStream& err_;
    std::mutex mutex_;
    qsizetype next_ = 0;
    qsizetype done_ = 0;
};

}  // namespace

int BatchAssembler::defaultJobs() { return std::clamp(QThread::idealThreadCount(), 1, maxJobs); }

QStringList BatchAssembler::findSets(const QString& root, const QString& outDir) {
    const QString outCanonical = QFileInfo(outDir).canonicalFilePath();
    std::vector<FileNameOrder::Key> keys;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isDir()) continue;
        if (!outCanonical.isEmpty() && info.canonicalFilePath() == outCanonical) continue;
        if (readableFolder(info) && !holdsFrames(info.filePath())) continue;
        keys.push_back(FileNameOrder::key(info.fileName()));
    }
    return FileNameOrder::sorted(std::move(keys));
}

int BatchAssembler::run(const QString& root, const QString& outDir, const Options& options,
                        QTextStream& out, QTextStream& err) {
    const QFileInfo rootInfo(root);
    if (!rootInfo.exists()) {
        err << prefix() << native(root) << ": no such folder\n";
        return AssembleCommand::BadInput;
    }
    if (!rootInfo.isDir()) {
        err << prefix() << native(root) << ": not a folder\n";
        return AssembleCommand::BadInput;
    }
    if (!readableFolder(rootInfo)) {
        err << prefix() << native(root) << ": cannot read the folder\n";
        return AssembleCommand::BadInput;
    }
    const QFileInfo outInfo(outDir);
    if (!outInfo.exists()) {
        err << prefix() << native(outDir) << ": no such output folder\n";
        return AssembleCommand::OutputError;
    }
    if (!outInfo.isDir()) {
        err << prefix() << native(outDir) << ": the output is not a folder\n";
        return AssembleCommand::OutputError;
    }

    const QStringList names = findSets(root, outDir);
    if (names.isEmpty()) {
        err << prefix() << native(root) << ": no sub-folder holds files matching "
            << SetAssembler::framePattern << '\n';
        return AssembleCommand::BadInput;
    }

    // Qt builds its table of image plugins on first use, under a lock of its own
    // that thread checkers cannot see; building it before the workers start
    // keeps such a checker quiet and costs the workers nothing.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();

    const QDir rootDir(root);
    const QDir outputDir(outDir);
    Report report(names, options.progress, err);
    std::atomic<qsizetype> nextSet{0};
    const auto work = [&] {
        // Everything a set needs is made here, per set: workers share no surface or list.
        for (qsizetype i = nextSet++; i < names.size(); i = nextSet++) {
            const QString& name = names[i];
            FileList list;
            list.setPattern(QString::fromLatin1(SetAssembler::framePattern));
            list.setFolder(rootDir.filePath(name));
            report.finish(i, SetAssembler::assemble(
                                 list, outputDir.filePath(name + QStringLiteral("-flat.bmp")),
                                 outputDir.filePath(name + QStringLiteral("-tilt.bmp"))));
        }
    };

    const qsizetype workers =
        std::min<qsizetype>(std::clamp(options.jobs, 1, maxJobs), names.size());
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(workers - 1));
    for (qsizetype t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    work();  // this thread is a worker too
    for (auto& t : threads) t.join();

    return report.close(out);
}
