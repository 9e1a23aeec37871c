// SPDX-License-Identifier: MIT
#include "cli/batch_assembler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTextStream>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "cli/assemble_command.h"
#include "cli/batch_report.h"
#include "cli/set_assembler.h"
#include "platform/file_list.h"
#include "platform/file_name_order.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"

namespace {

using Outcome = SetAssembler::Outcome;

QString prefix() {
    return QString::fromLatin1(AssembleCommand::programName) + QStringLiteral(": ");
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray joined(const QByteArray& folder, const QByteArray& name) { return folder + '/' + name; }

bool isFrameName(const QByteArray& name) {
    static const QByteArray suffix(".bmp");
    return !name.startsWith('.') && name.size() > suffix.size() &&
           name.right(suffix.size()).toLower() == suffix;
}

// The entries of a folder but . and .., one descriptor held while it is read.
bool readEntries(const QByteArray& folder, QList<QByteArray>& names, int& error) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        error = errno;
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    error = errno;
    if (::closedir(dir) != 0 && error == 0) error = errno;
    return error == 0;
}

// Whether a folder is a set: it holds a regular *.bmp file that is not hidden,
// whatever its name's bytes, or it cannot be read, so that it is reported.
// Stops at the first frame found: finding the sets costs a few directory
// reads, not a full listing of every set.
bool isSet(const QByteArray& folder) {
    if (::access(folder.constData(), R_OK | X_OK) != 0) return true;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return true;
    bool found = false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (isFrameName(QByteArray(entry->d_name)) &&
            ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
            found = true;
            break;
        }
        errno = 0;
    }
    // A folder that fails half-way through is a set too: its own listing will say why.
    const bool failed = !found && errno != 0;
    return ::closedir(dir) != 0 || found || failed;
}

// The record a set's process sends through its pipe: this header, then the
// problem in UTF-8.
struct OutcomeHeader {
    qint32 status;
    qint32 aboutFolder;
    qint32 interruptedBy;
    qint32 length;
};

QByteArray encoded(const Outcome& outcome) {
    const QByteArray problem = outcome.problem.toUtf8();
    const OutcomeHeader header{outcome.status, outcome.aboutFolder ? 1 : 0, outcome.interruptedBy,
                               qint32(problem.size())};
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + problem;
}

bool decoded(const QByteArray& record, Outcome& outcome) {
    OutcomeHeader header;
    if (record.size() < qsizetype(sizeof header)) return false;
    std::memcpy(&header, record.constData(), sizeof header);
    if (header.length < 0 || record.size() != qsizetype(sizeof header) + header.length) {
        return false;
    }
    outcome.status = header.status;
    outcome.aboutFolder = header.aboutFolder != 0;
    outcome.interruptedBy = header.interruptedBy;
    outcome.problem = QString::fromUtf8(record.constData() + sizeof header, header.length);
    return true;
}

Outcome failure(const QString& problem) { return {AssembleCommand::BadInput, problem}; }

using AssembleSet = std::function<Outcome(qsizetype)>;

// The sets from next on were never started: a signal stopped the batch first.
void interruptFrom(qsizetype next, BatchReport& report) {
    for (; next < report.size(); ++next) {
        Outcome interrupted;
        interrupted.interruptedBy = Interruption::caught();
        report.finish(next, interrupted);
    }
}

// One set at a time runs in this process: forking a process per set costs
// more than the set itself gains from it. Each process starts its sheets in
// fresh memory (about a thousand page faults for 4 MB) and forking and ending
// it cost a millisecond more, which took the sets per second of a batch in
// memory from 120 to 65 when measured; with several sets at once that cost is
// shared out over the cores.
void runInProcess(BatchReport& report, const AssembleSet& assembleSet) {
    qsizetype next = 0;
    for (; next < report.size() && Interruption::caught() == 0; ++next) {
        if (const auto hook = BatchAssembler::systemCalls().setStarts) hook(next);
        report.finish(next, assembleSet(next));
    }
    interruptFrom(next, report);
}

// Runs the sets, each in a process of its own, at most jobs at once, and hands
// each outcome to the report. Processes, not threads: Qt's image reader makes
// every decoder under one lock for the whole process, so threads of one process
// queue up there and a batch would not scale past a few cores. A process per
// set, rather than workers that take set after set, ties each process to one
// set: one that dies without reporting fails exactly its own set.
//
// The parent holds the signals back all along except while it waits in ppoll,
// so none can slip in between a look at Interruption::caught() and the wait.
class SetProcesses {
public:
    SetProcesses(BatchReport& report, int jobs, AssembleSet assembleSet)
        : report_(report), jobs_(jobs), assembleSet_(std::move(assembleSet)) {}

    void run() {
        const Interruption::Hold hold;
        const qsizetype count = report_.size();
        qsizetype next = 0;
        for (;;) {
            const int signal = Interruption::caught();
            if (signal != 0 && !forwarded_) forward(signal);
            while (signal == 0 && next < count && qsizetype(running_.size()) < jobs_) {
                QString why;
                if (start(next, hold.before(), why)) {
                    ++next;
                } else if (running_.empty()) {
                    report_.finish(next++, failure(why));
                } else {
                    // Out of descriptors or processes: try this set again once a
                    // process has ended and let go of its own.
                    break;
                }
            }
            if (running_.empty()) {
                if (signal != 0 || next == count) break;
                continue;
            }
            wait(hold.before());
        }
        interruptFrom(next, report_);
    }

private:
    struct Process {
        qsizetype set;
        pid_t pid;
        int fd;  // the read end of its pipe
        QByteArray received;
    };

    static QString startFailure(const char* call, int error) {
        return QStringLiteral("cannot start a process for it: %1: %2")
            .arg(QLatin1String(call), systemReason(error));
    }

    bool start(qsizetype set, const sigset_t& unheld, QString& why) {
        const BatchAssembler::SystemCalls& calls = BatchAssembler::systemCalls();
        int fds[2];
        if (calls.pipe2(fds, O_CLOEXEC) != 0) {
            why = startFailure("pipe", errno);
            return false;
        }
        const pid_t pid = calls.fork();
        if (pid < 0) {
            why = startFailure("fork", errno);
            // The fork's failure is the one reported; the pipe was never used.
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid == 0) assembleInChild(set, fds, unheld);
        if (::close(fds[1]) != 0) {
            // Its end of the pipe may still be open here: no end of file would
            // ever come, so the process is stopped and the set not counted.
            why = startFailure("close", errno);
            ::kill(pid, SIGKILL);
            reap(pid);
            ::close(fds[0]);
            return false;
        }
        running_.push_back({set, pid, fds[0], {}});
        return true;
    }

    [[noreturn]] void assembleInChild(qsizetype set, const int fds[2], const sigset_t& unheld) {
        // The other sets' pipes are theirs: without them every set's process
        // has the same descriptors to work with, however many run beside it.
        bool closed = ::close(fds[0]) == 0;
        for (const Process& other : running_) closed = ::close(other.fd) == 0 && closed;
        // A signal passed on before the mask is restored is pending, and noted then.
        if (!closed || pthread_sigmask(SIG_SETMASK, &unheld, nullptr) != 0) ::_exit(EXIT_FAILURE);
        // Nothing may unwind out of this process into the parent's code, nor
        // run the parent's exit handlers.
        try {
            if (const auto hook = BatchAssembler::systemCalls().setStarts) hook(set);
            const QByteArray record = encoded(assembleSet_(set));
            const char* data = record.constData();
            qsizetype left = record.size();
            while (left > 0) {
                const ssize_t n = ::write(fds[1], data, size_t(left));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) ::_exit(EXIT_FAILURE);
                data += n;
                left -= n;
            }
        } catch (...) {
            ::_exit(EXIT_FAILURE);
        }
        ::_exit(EXIT_SUCCESS);
    }

    void forward(int signal) {
        forwarded_ = true;
        // A process that cannot be told goes on to the end of its set, and its
        // outcome is reported as it is: nothing is lost or misreported.
        for (const Process& p : running_) ::kill(p.pid, signal);
    }

    // Waits until a pipe has something to say or a signal comes, and takes what came.
    void wait(const sigset_t& unheld) {
        polls_.clear();
        for (const Process& p : running_) polls_.push_back({p.fd, POLLIN, 0});
        if (::ppoll(polls_.data(), nfds_t(polls_.size()), nullptr, &unheld) < 0) {
            if (errno == EINTR) return;
            // No waiting on them all at once: wait for the eldest alone; the
            // signals are looked at again once it has finished its set.
            while (receive(running_.front())) {
            }
            running_.erase(running_.begin());
            return;
        }
        qsizetype kept = 0;
        for (std::size_t i = 0; i < polls_.size(); ++i) {
            const bool ended = polls_[i].revents != 0 && !receive(running_[i]);
            if (!ended) running_[std::size_t(kept++)] = std::move(running_[i]);
        }
        running_.resize(std::size_t(kept));
    }

    // Reads what the process sent; false once it has ended and been reported.
    bool receive(Process& p) {
        char chunk[4096];
        const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
        if (n > 0) {
            p.received.append(chunk, n);
            return true;
        }
        if (n < 0 && errno == EINTR) return true;
        QString lost;
        if (n < 0) {
            lost = QStringLiteral("cannot read what its process reported: %1")
                       .arg(systemReason(errno));
            ::kill(p.pid, SIGKILL);
        }
        if (::close(p.fd) != 0 && lost.isEmpty()) {
            lost = QStringLiteral("cannot close the pipe from its process: %1")
                       .arg(systemReason(errno));
        }
        const int status = reap(p.pid);
        Outcome outcome;
        if (!lost.isEmpty()) {
            outcome = failure(lost);
        } else if (!decoded(p.received, outcome)) {
            outcome = failure(deathOf(status));
        }
        report_.finish(p.set, std::move(outcome));
        return false;
    }

    // The process's wait status, or -1 when it cannot be had.
    static int reap(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        return status;
    }

    static QString deathOf(int status) {
        if (status != -1 && WIFSIGNALED(status)) {
            return QStringLiteral("the process assembling it was killed by signal %1 (%2)")
                .arg(WTERMSIG(status))
                .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
        }
        if (status != -1 && WIFEXITED(status)) {
            return QStringLiteral("the process assembling it ended with status %1 before reporting")
                .arg(WEXITSTATUS(status));
        }
        return QStringLiteral("the process assembling it ended before reporting");
    }

    BatchReport& report_;
    qsizetype jobs_;
    AssembleSet assembleSet_;
    std::vector<Process> running_;
    std::vector<pollfd> polls_;
    bool forwarded_ = false;
};

// Children are waited for one by one; a SIGCHLD ignored by whoever started the
// program (and so inherited) would have the system reap them unasked.
void restoreChildSignal() {
    struct sigaction action {};
    if (::sigaction(SIGCHLD, nullptr, &action) != 0) {
        throw PlatformError({}, QStringLiteral("cannot look at SIGCHLD: ") + systemReason(errno));
    }
    if (action.sa_handler != SIG_IGN) return;
    action.sa_handler = SIG_DFL;
    if (::sigaction(SIGCHLD, &action, nullptr) != 0) {
        throw PlatformError({}, QStringLiteral("cannot restore SIGCHLD: ") + systemReason(errno));
    }
}

}  // namespace

BatchAssembler::SystemCalls& BatchAssembler::systemCalls() {
    static SystemCalls calls{::pipe2, ::fork, nullptr};
    return calls;
}

int BatchAssembler::defaultJobs() { return std::clamp(QThread::idealThreadCount(), 1, maxJobs); }

QList<QByteArray> BatchAssembler::findSets(const QString& root, const QString& outDir) {
    const QByteArray rootBytes = QFile::encodeName(root);
    QList<QByteArray> entries;
    int error = 0;
    if (!readEntries(rootBytes, entries, error)) {
        throw PlatformError(root, QStringLiteral("cannot read the folder: ") + systemReason(error));
    }
    struct stat out {};
    const bool outExists = ::stat(QFile::encodeName(outDir).constData(), &out) == 0;

    struct Found {
        FileNameOrder::Key key;
        QByteArray raw;
    };
    std::vector<Found> found;
    for (const QByteArray& name : entries) {
        if (name.startsWith('.')) continue;
        const QByteArray path = joined(rootBytes, name);
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (outExists && st.st_dev == out.st_dev && st.st_ino == out.st_ino) continue;
        if (!isSet(path)) continue;
        found.push_back({FileNameOrder::key(QFile::decodeName(name)), name});
    }
    // Names that are not valid UTF-8 can come out as one text: their bytes decide.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (FileNameOrder::less(a.key, b.key)) return true;
        if (FileNameOrder::less(b.key, a.key)) return false;
        return a.raw < b.raw;
    });
    QList<QByteArray> sets;
    sets.reserve(qsizetype(found.size()));
    for (Found& f : found) sets.push_back(std::move(f.raw));
    return sets;
}

int BatchAssembler::run(const QString& root, const QString& outDir, const Options& options,
                        QTextStream& out, QTextStream& err) {
    const QFileInfo rootInfo(root);
    if (!rootInfo.exists()) {
        err << prefix() << ShownName::of(root) << ": no such folder\n";
        return AssembleCommand::BadInput;
    }
    if (!rootInfo.isDir()) {
        err << prefix() << ShownName::of(root) << ": not a folder\n";
        return AssembleCommand::BadInput;
    }
    const QFileInfo outInfo(outDir);
    if (outInfo.exists() && !outInfo.isDir()) {
        err << prefix() << ShownName::of(outDir) << ": the output is not a folder\n";
        return AssembleCommand::OutputError;
    }

    QList<QByteArray> sets;
    try {
        restoreChildSignal();
        sets = findSets(root, outDir);
    } catch (const PlatformError& e) {
        err << prefix() << e.message() << '\n';
        return AssembleCommand::BadInput;
    }
    if (sets.isEmpty()) {
        err << prefix() << ShownName::of(root) << ": no sub-folder holds files matching "
            << SetAssembler::framePattern << '\n';
        return AssembleCommand::BadInput;
    }
    // Made only once there is something to put there, with its parents, as
    // packers and exporters make theirs.
    if (!outInfo.exists()) {
        std::error_code error;
        std::filesystem::create_directories(QFile::encodeName(outDir).toStdString(), error);
        if (error) {
            err << prefix() << ShownName::of(outDir)
                << ": cannot create the output folder: " << QString::fromLocal8Bit(error.message())
                << '\n';
            return AssembleCommand::OutputError;
        }
    }

    // Qt scans its image plugins on first use; scanning once before the sets'
    // processes are forked spares every one of them the scan.
    QImageReader::supportedImageFormats();
    QImageWriter::supportedImageFormats();

    QStringList shown;
    shown.reserve(sets.size());
    for (const QByteArray& raw : sets) shown.push_back(ShownName::ofBytes(raw));
    BatchReport report(shown, options.progress, err);

    const QDir rootDir(root);
    const QDir outputDir(outDir);
    const auto assembleSet = [&](qsizetype i) -> Outcome {
        // A name held as text would open another folder, or none.
        if (!ShownName::roundTrips(sets[i])) {
            return {AssembleCommand::BadInput, QStringLiteral("its name is not valid UTF-8"), true};
        }
        const QString name = QFile::decodeName(sets[i]);
        FileList list;
        list.setPattern(QString::fromLatin1(SetAssembler::framePattern));
        list.setFolder(rootDir.filePath(name));
        return SetAssembler::assemble(list, outputDir.filePath(name + QStringLiteral("-flat.bmp")),
                                      outputDir.filePath(name + QStringLiteral("-tilt.bmp")));
    };
    const int jobs = int(std::min<qsizetype>(std::clamp(options.jobs, 1, maxJobs), sets.size()));
    out.flush();
    err.flush();
    try {
        if (jobs == 1) {
            runInProcess(report, assembleSet);
        } else {
            SetProcesses(report, jobs, assembleSet).run();
        }
    } catch (const PlatformError& e) {
        // Only holding the signals can fail, before any set's process has started.
        err << prefix() << e.message() << '\n';
        return AssembleCommand::BadInput;
    }
    return report.close(out);
}
