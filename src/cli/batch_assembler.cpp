// SPDX-License-Identifier: MIT
#include "cli/batch_assembler.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTextStream>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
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

// Workers are processes, not threads: Qt's image reader makes every decoder
// under one lock for the whole process, so threads of one process queue up
// there and a batch would not scale past a few cores. Each worker takes the
// next set from a counter in shared memory and sends its outcome back through
// a pipe of its own; the parent only collects.
class WorkerPool {
public:
    explicit WorkerPool(qsizetype setCount) : setCount_(setCount) {
        void* shared = mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared != MAP_FAILED) next_ = new (shared) Counter(0);
    }
    ~WorkerPool() {
        for (const Worker& w : workers_) {
            if (w.fd >= 0) ::close(w.fd);
        }
        if (next_) munmap(next_, sizeof(Counter));
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts up to count workers; false when not even one could be started.
    template <typename AssembleSet>
    bool start(qsizetype count, const AssembleSet& assembleSet) {
        if (!next_) return false;
        for (qsizetype w = 0; w < count; ++w) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) break;
            const pid_t pid = ::fork();
            if (pid < 0) {
                ::close(fds[0]);
                ::close(fds[1]);
                break;  // no more processes to be had: the ones running share the rest
            }
            if (pid == 0) {
                ::close(fds[0]);
                for (const Worker& other : workers_) ::close(other.fd);
                // Nothing may unwind out of a worker into the parent's code; a
                // failure here leaves its set unreported, and so reported as lost.
                try {
                    for (qsizetype i = (*next_)++; i < setCount_; i = (*next_)++) {
                        sendOutcome(fds[1], i, assembleSet(i));
                    }
                } catch (...) {
                    ::_exit(1);
                }
                // No exit handlers: they belong to the parent.
                ::_exit(0);
            }
            ::close(fds[1]);
            workers_.push_back({pid, fds[0], {}});
        }
        return !workers_.empty();
    }

    // Hands every outcome to report as it comes, then reports the sets of any
    // worker that ended before it finished them.
    void collect(Report& report) {
        std::vector<char> reported(std::size_t(setCount_), 0);
        std::vector<pollfd> polls;
        for (;;) {
            polls.clear();
            for (const Worker& w : workers_) {
                if (w.fd >= 0) polls.push_back({w.fd, POLLIN, 0});
            }
            if (polls.empty()) break;
            if (::poll(polls.data(), nfds_t(polls.size()), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (const pollfd& p : polls) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Worker& w = *std::find_if(workers_.begin(), workers_.end(),
                                          [&](const Worker& x) { return x.fd == p.fd; });
                char chunk[16384];
                const ssize_t n = ::read(w.fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ::close(w.fd);
                    w.fd = -1;
                    continue;
                }
                w.pending.append(chunk, n);
                takeOutcomes(w.pending, report, reported);
            }
        }
        // Should polling have failed, closing the pipes ends any worker still
        // writing, rather than leaving it blocked while it is waited for.
        for (Worker& w : workers_) {
            if (w.fd >= 0) ::close(w.fd);
            w.fd = -1;
        }
        QString lost;
        for (const Worker& w : workers_) {
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(status)) {
                lost = QStringLiteral("the worker assembling it was killed by signal %1")
                           .arg(WTERMSIG(status));
            } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && lost.isEmpty()) {
                lost = QStringLiteral("the worker assembling it ended with status %1")
                           .arg(WEXITSTATUS(status));
            }
        }
        if (lost.isEmpty()) lost = QStringLiteral("the worker assembling it ended early");
        for (qsizetype i = 0; i < setCount_; ++i) {
            if (!reported[std::size_t(i)]) {
                report.finish(i, {AssembleCommand::BadInput, lost});
            }
        }
    }

private:
    using Counter = std::atomic<qsizetype>;
    static_assert(Counter::is_always_lock_free, "the set counter is shared between processes");

    struct Worker {
        pid_t pid;
        int fd;
        QByteArray pending;
    };

    // index, status, aboutFolder, problem's length, then the problem in UTF-8.
    struct Header {
        qint64 index;
        qint32 status;
        qint32 aboutFolder;
        qint64 length;
    };

    static void sendOutcome(int fd, qsizetype index, const SetAssembler::Outcome& outcome) {
        const QByteArray problem = outcome.problem.toUtf8();
        const Header header{index, outcome.status, outcome.aboutFolder ? 1 : 0, problem.size()};
        QByteArray record(reinterpret_cast<const char*>(&header), sizeof header);
        record += problem;
        const char* data = record.constData();
        qsizetype left = record.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(1);  // the parent is gone
            data += n;
            left -= n;
        }
    }

    void takeOutcomes(QByteArray& pending, Report& report, std::vector<char>& reported) const {
        while (pending.size() >= qsizetype(sizeof(Header))) {
            Header header;
            std::memcpy(&header, pending.constData(), sizeof header);
            const qsizetype size = qsizetype(sizeof header) + header.length;
            if (pending.size() < size) return;
            if (header.index >= 0 && header.index < setCount_) {
                SetAssembler::Outcome outcome;
                outcome.status = header.status;
                outcome.aboutFolder = header.aboutFolder != 0;
                outcome.problem = QString::fromUtf8(pending.constData() + sizeof header,
                                                    qsizetype(header.length));
                reported[std::size_t(header.index)] = 1;
                report.finish(header.index, std::move(outcome));
            }
            pending.remove(0, size);
        }
    }

    qsizetype setCount_;
    Counter* next_ = nullptr;
    std::vector<Worker> workers_;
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

    // Qt scans its image plugins on first use; scanning once before the workers
    // are forked spares every worker the scan.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();

    const QDir rootDir(root);
    const QDir outputDir(outDir);
    const auto assembleSet = [&](qsizetype i) {
        // Everything a set needs is made here, per set: sets share no surface or list.
        const QString& name = names[i];
        FileList list;
        list.setPattern(QString::fromLatin1(SetAssembler::framePattern));
        list.setFolder(rootDir.filePath(name));
        return SetAssembler::assemble(list, outputDir.filePath(name + QStringLiteral("-flat.bmp")),
                                      outputDir.filePath(name + QStringLiteral("-tilt.bmp")));
    };

    Report report(names, options.progress, err);
    const qsizetype workers =
        std::min<qsizetype>(std::clamp(options.jobs, 1, maxJobs), names.size());
    if (workers > 1) {
        out.flush();
        err.flush();
        WorkerPool pool(names.size());
        if (pool.start(workers, assembleSet)) {
            pool.collect(report);
            return report.close(out);
        }
    }
    for (qsizetype i = 0; i < names.size(); ++i) report.finish(i, assembleSet(i));
    return report.close(out);
}
