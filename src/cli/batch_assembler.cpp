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
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "cli/batch_report.h"
#include "cli/command_line.h"
#include "cli/set_assembler.h"
#include "platform/directory_entry.h"
#include "platform/file_list.h"
#include "platform/file_name_order.h"
#include "platform/folder_creation.h"
#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/shown_name.h"
#include "sheet/sheet_layout.h"

namespace {

using Outcome = SetAssembler::Outcome;

QByteArray joined(const QByteArray& folder, const QByteArray& name) { return folder + '/' + name; }

// Whether a folder is a set: it holds a regular *.bmp file that is not hidden,
// whatever its name's bytes, or it cannot be read, so that it is reported.
// Stops at the first frame found: finding the sets costs a few directory
// reads, not a full listing of every set.
bool isSet(const QByteArray& folder) {
    if (::access(folder.constData(), R_OK | X_OK) != 0) return true;
    bool found = false;
    try {
        DirectoryEntry::forEachIn(folder, [&found](int folderFd, const dirent& entry) {
            struct stat st{};
            found = FileList::matches(QFile::decodeName(entry.d_name), framePattern) &&
                    ::fstatat(folderFd, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            return !found;
        });
    } catch (const PlatformError&) {
        // A folder that cannot be read to the end is a set too: its own
        // listing will say why.
        return true;
    }
    return found;
}

// What a set's process and the batch say through the process's socket: the
// batch sends the index of a set, and the process answers with its outcome,
// this header and then the problem in UTF-8.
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

// Takes the outcome at the start of bytes off them; false while it is not all there.
bool takeOutcome(QByteArray& bytes, Outcome& outcome) {
    OutcomeHeader header;
    if (bytes.size() < qsizetype(sizeof header)) return false;
    std::memcpy(&header, bytes.constData(), sizeof header);
    const qsizetype size = qsizetype(sizeof header) + header.length;
    if (bytes.size() < size) return false;
    outcome.status = header.status;
    outcome.aboutFolder = header.aboutFolder != 0;
    outcome.interruptedBy = header.interruptedBy;
    outcome.problem = QString::fromUtf8(bytes.constData() + sizeof header, header.length);
    bytes.remove(0, size);
    return true;
}

// Sends all of data; false once the other end is gone.
bool sendAll(int fd, const void* data, qsizetype size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, at, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

// Receives exactly size bytes; false at the end of the stream or on an error.
bool receiveAll(int fd, void* data, qsizetype size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, at, size_t(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

Outcome failure(const QString& problem) { return {CommandLine::BadInput, problem}; }

using AssembleSet = std::function<Outcome(qsizetype)>;

// Runs the sets in processes of their own, at most jobs at once and one set at
// a time in each, and hands each outcome to the report. Processes, not threads:
// Qt's image reader makes every decoder under one lock for the whole process,
// so threads of one process queue up there and a batch would not scale past a
// few cores.
//
// The batch sends each process its sets through the process's own socket, and
// the process answers them in that order, so the batch knows which set each
// one is assembling: a process that ends before it answers fails exactly that
// set, and the set it had been sent next goes to another. A process is kept
// from set to set rather than made anew for each: a new one starts its sheets
// in fresh memory, and forking it, faulting in those 4 MB and ending it cost
// about as much as the set itself (measured with a process per set, two sets
// at once went no faster than one). It is sent its next set while it works on
// one, so that it does not wait for the batch to wake between sets.
//
// The batch holds the signals back all along except while it waits in ppoll,
// so none can slip in between a look at Interruption::caught() and the wait.
class SetProcesses {
public:
    SetProcesses(BatchReport& report, int jobs, AssembleSet assembleSet)
        : report_(report), jobs_(jobs), assembleSet_(std::move(assembleSet)) {}

    void run() {
        const Interruption::Hold hold;
        for (;;) {
            const int signal = Interruption::caught();
            if (signal != 0 && !forwarded_) forward(signal);
            if (signal == 0) handOut(hold.before());
            const bool busy = std::any_of(processes_.begin(), processes_.end(),
                                          [](const Process& p) { return !p.sets.empty(); });
            if (!busy) {
                if (signal != 0 || left() == 0) break;
                continue;
            }
            wait(hold.before());
        }
        stop();
        // What no process was sent: a signal stopped the batch first.
        while (left() > 0) {
            Outcome interrupted;
            interrupted.interruptedBy = Interruption::caught();
            report_.finish(take(), interrupted);
        }
    }

private:
    struct Process {
        pid_t pid;
        int fd;                      // the batch's end of its socket
        std::deque<qsizetype> sets;  // sent to it and not yet answered, in order
        bool fresh = true;           // it has not yet been sent a set
        QByteArray received;         // what it has sent of an outcome so far
    };
    using Iterator = std::vector<Process>::iterator;

    // The sets not yet sent to any process.
    qsizetype left() const { return qsizetype(returned_.size()) + report_.size() - next_; }
    qsizetype take() {
        if (returned_.empty()) return next_++;
        const qsizetype set = returned_.back();
        returned_.pop_back();
        return set;
    }

    Iterator holding(std::size_t count) {
        return std::find_if(processes_.begin(), processes_.end(),
                            [count](const Process& p) { return p.sets.size() == count; });
    }

    // Every process is sent a set, processes started as needed up to jobs;
    // then each is sent its next, while more sets are left than processes to
    // take them, so that none waits at the end behind a set sent ahead.
    void handOut(const sigset_t& unheld) {
        while (left() > 0) {
            Iterator idle = holding(0);
            if (idle == processes_.end()) {
                if (qsizetype(processes_.size()) == jobs_) break;
                QString why;
                if (!start(unheld, why)) {
                    if (!processes_.empty()) break;  // the ones running take the rest
                    report_.finish(take(), failure(why));
                    continue;
                }
                idle = processes_.end() - 1;
            }
            send(idle, take());
        }
        while (left() > jobs_) {
            const Iterator busy = holding(1);
            if (busy == processes_.end()) break;
            send(busy, take());
        }
    }

    static QString startFailure(const char* call, int error) {
        return QStringLiteral("cannot start a process for it: %1: %2")
            .arg(QLatin1String(call), PlatformError::systemReason(error));
    }

    bool start(const sigset_t& unheld, QString& why) {
        const BatchAssembler::SystemCalls& calls = BatchAssembler::systemCalls();
        int fds[2];
        if (calls.socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            why = startFailure("socketpair", errno);
            return false;
        }
        const pid_t pid = calls.fork();
        if (pid < 0) {
            why = startFailure("fork", errno);
            // The fork's failure is the one reported; the socket was never used.
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid == 0) serve(fds, unheld);
        if (::close(fds[1]) != 0) {
            // Its end of the socket may still be open here: no end of stream
            // would ever come, so the process is stopped before it takes a set.
            why = startFailure("close", errno);
            ::kill(pid, SIGKILL);
            reap(pid);
            ::close(fds[0]);
            return false;
        }
        processes_.push_back({pid, fds[0], {}, true, {}});
        return true;
    }

    // A set's process: assembles each set it is sent, in order, until the
    // batch closes its end of the socket.
    [[noreturn]] void serve(const int fds[2], const sigset_t& unheld) {
        // The other processes' sockets are theirs: without them each process
        // has the same descriptors to work with, however many run beside it,
        // and each sees the end of its stream when the batch closes its end.
        bool closed = ::close(fds[0]) == 0;
        for (const Process& other : processes_) closed = ::close(other.fd) == 0 && closed;
        // A signal passed on before the mask is restored is pending, and noted then.
        if (!closed || pthread_sigmask(SIG_SETMASK, &unheld, nullptr) != 0) ::_exit(EXIT_FAILURE);
        // Nothing may unwind out of this process into the batch's code, nor
        // run the batch's exit handlers.
        try {
            qint64 set = 0;
            while (receiveAll(fds[1], &set, sizeof set)) {
                Outcome outcome;
                if (const int signal = Interruption::caught()) {
                    outcome.interruptedBy = signal;
                } else {
                    if (const auto hook = BatchAssembler::systemCalls().setStarts) hook(set);
                    outcome = assembleSet_(set);
                }
                const QByteArray record = encoded(outcome);
                if (!sendAll(fds[1], record.constData(), record.size())) ::_exit(EXIT_FAILURE);
            }
        } catch (...) {
            ::_exit(EXIT_FAILURE);
        }
        ::_exit(EXIT_SUCCESS);
    }

    void send(Iterator p, qsizetype set) {
        const qint64 index = set;
        const bool fresh = p->fresh;
        p->fresh = false;
        if (sendAll(p->fd, &index, sizeof index)) {
            p->sets.push_back(set);
            return;
        }
        // It has ended. One that ended before its first set fails the set it
        // was started for, so that processes that cannot live cannot keep the
        // batch starting more.
        if (fresh) {
            report_.finish(set, failure(deathOf(end(p))));
        } else {
            returned_.push_back(set);
            lose(p, {});
        }
    }

    void forward(int signal) {
        forwarded_ = true;
        // A process that cannot be told goes on to the end of its set, and its
        // outcome is reported as it is: nothing is lost or misreported.
        for (const Process& p : processes_) ::kill(p.pid, signal);
    }

    // Waits until a process has something to say or a signal comes, and takes
    // what came.
    void wait(const sigset_t& unheld) {
        polls_.clear();
        for (const Process& p : processes_) polls_.push_back({p.fd, POLLIN, 0});
        if (::ppoll(polls_.data(), nfds_t(polls_.size()), nullptr, &unheld) < 0) {
            if (errno == EINTR) return;
            // No waiting on them all at once: wait for a busy one alone; the
            // signals are looked at again once it has answered.
            const Iterator p = std::find_if(processes_.begin(), processes_.end(),
                                            [](const Process& x) { return !x.sets.empty(); });
            const qsizetype held = qsizetype(p->sets.size());
            while (receive(p) && qsizetype(p->sets.size()) == held) {
            }
            return;
        }
        // Backwards, so that a process let go leaves the ones still to see in place.
        for (std::size_t i = polls_.size(); i-- > 0;) {
            if (polls_[i].revents != 0) receive(processes_.begin() + qsizetype(i));
        }
    }

    // Takes what the process sent, reporting each set whose outcome is all
    // there; false when it has ended, and has been let go.
    bool receive(Iterator p) {
        char chunk[4096];
        const ssize_t n = ::recv(p->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) return true;
        if (n > 0) {
            p->received.append(chunk, n);
            Outcome outcome;
            while (!p->sets.empty() && takeOutcome(p->received, outcome)) {
                report_.finish(p->sets.front(), std::move(outcome));
                p->sets.pop_front();
            }
            return true;
        }
        QString lost;
        // A process that ends with bytes unread resets its socket: that too is its end.
        if (n < 0 && errno != ECONNRESET) {
            lost = QStringLiteral("cannot read what its process reported: %1")
                       .arg(PlatformError::systemReason(errno));
            ::kill(p->pid, SIGKILL);
        }
        lose(p, lost);
        return false;
    }

    // Lets go of a process that has ended: the set it was assembling fails,
    // for the reason given or else by how the process ended, and the one sent
    // after it goes back to be sent again.
    void lose(Iterator p, const QString& lost) {
        const std::deque<qsizetype> sets = std::move(p->sets);
        const int status = end(p);
        if (sets.empty()) return;
        report_.finish(sets.front(), failure(lost.isEmpty() ? deathOf(status) : lost));
        returned_.insert(returned_.end(), sets.begin() + 1, sets.end());
    }

    // Lets go of a process that has ended, or is to end: closes the batch's end
    // of its socket, waits for it and returns its wait status.
    int end(Iterator p) {
        // Should the socket not close, the process might wait on it for ever.
        if (::close(p->fd) != 0) ::kill(p->pid, SIGKILL);
        const int status = reap(p->pid);
        processes_.erase(p);
        return status;
    }

    // Every set has been answered: the processes end as their sockets close,
    // all of them at once.
    void stop() {
        for (const Process& p : processes_) {
            if (::close(p.fd) != 0) ::kill(p.pid, SIGKILL);
        }
        for (const Process& p : processes_) reap(p.pid);
        processes_.clear();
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
    std::vector<Process> processes_;
    qsizetype next_ = 0;               // the first set never sent
    std::vector<qsizetype> returned_;  // sent to a process that ended before it began them
    std::vector<pollfd> polls_;
    bool forwarded_ = false;
};

// Children are waited for one by one; a SIGCHLD ignored by whoever started the
// program (and so inherited) would have the system reap them unasked.
void restoreChildSignal() {
    struct sigaction action{};
    if (::sigaction(SIGCHLD, nullptr, &action) != 0) {
        throw PlatformError(
            {}, QStringLiteral("cannot look at SIGCHLD: ") + PlatformError::systemReason(errno));
    }
    if (action.sa_handler != SIG_IGN) return;
    action.sa_handler = SIG_DFL;
    if (::sigaction(SIGCHLD, &action, nullptr) != 0) {
        throw PlatformError(
            {}, QStringLiteral("cannot restore SIGCHLD: ") + PlatformError::systemReason(errno));
    }
}

}  // namespace

BatchAssembler::SystemCalls& BatchAssembler::systemCalls() {
    static SystemCalls calls{::socketpair, ::fork, nullptr};
    return calls;
}

int BatchAssembler::defaultJobs() { return std::clamp(QThread::idealThreadCount(), 1, maxJobs); }

QList<QByteArray> BatchAssembler::findSets(const QString& root, const QString& outDir,
                                           QList<CommandLine::PassedOver>* passedOver) {
    const QByteArray rootBytes = QFile::encodeName(root);
    QList<QByteArray> entries;
    try {
        DirectoryEntry::forEachIn(rootBytes, [&entries](int, const dirent& entry) {
            entries.push_back(QByteArray(entry.d_name));
            return true;
        });
    } catch (const PlatformError& e) {
        throw PlatformError(root, QStringLiteral("cannot read the folder: ") + e.reason());
    }
    struct stat out{};
    const bool outExists = ::stat(QFile::encodeName(outDir).constData(), &out) == 0;

    struct Found {
        FileNameOrder::Key key;
        QByteArray raw;
        bool isSet;
    };
    std::vector<Found> found;
    for (const QByteArray& name : entries) {
        if (name.startsWith('.')) continue;
        const QByteArray path = joined(rootBytes, name);
        struct stat st{};
        if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (outExists && st.st_dev == out.st_dev && st.st_ino == out.st_ino) continue;
        found.push_back({FileNameOrder::key(QFile::decodeName(name)), name, isSet(path)});
    }
    // Names that are not valid UTF-8 can come out as one text: their bytes decide.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (FileNameOrder::less(a.key, b.key)) return true;
        if (FileNameOrder::less(b.key, a.key)) return false;
        return a.raw < b.raw;
    });
    QList<QByteArray> sets;
    sets.reserve(qsizetype(found.size()));
    for (Found& f : found) {
        if (f.isSet) {
            sets.push_back(std::move(f.raw));
        } else if (passedOver) {
            passedOver->push_back(
                {std::move(f.raw), QStringLiteral("holds no %1 frames").arg(framePattern)});
        }
    }
    return sets;
}

int BatchAssembler::run(const QString& root, const QString& outDir, const Options& options,
                        QTextStream& out, QTextStream& err) {
    if (!CommandLine::isFolder(root, err)) return CommandLine::BadInput;
    const QFileInfo outInfo(outDir);
    if (outInfo.exists() && !outInfo.isDir()) {
        CommandLine::report(err,
                            ShownName::of(outDir) + QStringLiteral(": the output is not a folder"));
        return CommandLine::OutputError;
    }

    QList<QByteArray> sets;
    QList<CommandLine::PassedOver> passedOver;
    try {
        restoreChildSignal();
        sets = findSets(root, outDir, &passedOver);
    } catch (const PlatformError& e) {
        CommandLine::report(err, e.message());
        return CommandLine::BadInput;
    }
    for (const CommandLine::PassedOver& p : passedOver) CommandLine::reportPassedOver(err, p);
    if (sets.isEmpty()) {
        CommandLine::report(err, ShownName::of(root) +
                                     QStringLiteral(": no sub-folder holds files matching ") +
                                     framePattern);
        return CommandLine::BadInput;
    }
    // Made only once there is something to put there, with its parents, as
    // packers and exporters make theirs.
    if (!outInfo.exists()) {
        try {
            FolderCreation::createFolders(outDir);
        } catch (const PlatformError& e) {
            CommandLine::report(err, ShownName::of(outDir) +
                                         QStringLiteral(": cannot create the output folder: ") +
                                         e.reason());
            return CommandLine::OutputError;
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
            return {CommandLine::BadInput, QStringLiteral("its name is not valid UTF-8"), true};
        }
        const QString name = QFile::decodeName(sets[i]);
        FileList list;
        list.setPattern(framePattern);
        list.setFolder(rootDir.filePath(name));
        const QString extension = SheetFormat::extensionOf(options.format);
        return SetAssembler::assemble(
            list, outputDir.filePath(name + QStringLiteral("-flat.") + extension),
            outputDir.filePath(name + QStringLiteral("-tilt.") + extension),
            CommandLine::reportTo(err), options.otherSizes);
    };
    const int jobs = int(std::min<qsizetype>(std::clamp(options.jobs, 1, maxJobs), sets.size()));
    out.flush();
    err.flush();
    try {
        SetProcesses(report, jobs, assembleSet).run();
    } catch (const PlatformError& e) {
        // Only holding the signals can fail, before any set's process has started.
        CommandLine::report(err, e.message());
        return CommandLine::BadInput;
    }
    return report.close(out);
}
