// SPDX-License-Identifier: MIT
#include "platform/process_pool.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "platform/interruption.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "platform/posix/signal_mask.h"

namespace {

const FileCalls& calls() { return FileCalls::current(); }

using Loss = ProcessPool::Loss;

// What a worker and the pool say through the worker's socket: the pool sends
// items' indexes, and the worker tells with this header that it starts its
// oldest item, or answers it, the result following.
struct Answer {
    enum Kind : qint32 { Result = 0, Started = 1 };
    qint64 length;     // of the result that follows
    qint32 stoppedBy;  // the signal that kept the item from being started, or 0
    qint32 kind;
};

// Sends all of data; false once the other end is gone.
bool sendAll(int fd, const void* data, qsizetype size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = calls().send(fd, at, size_t(size), MSG_NOSIGNAL);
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
        const ssize_t n = calls().recv(fd, at, size_t(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= n;
    }
    return true;
}

// The worker's wait status, or -1 when it cannot be had.
int reap(pid_t pid) {
    int status = 0;
    while (calls().waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// A SIGCHLD ignored by whoever started the program (and so inherited) would
// have the system reap the workers unasked.
void restoreChildSignal() {
    struct sigaction action{};
    if (calls().sigaction(SIGCHLD, nullptr, &action) != 0) {
        throw PlatformError(
            {}, QStringLiteral("cannot look at SIGCHLD: ") + PlatformError::systemReason(errno));
    }
    if (action.sa_handler != SIG_IGN) return;
    action.sa_handler = SIG_DFL;
    if (calls().sigaction(SIGCHLD, &action, nullptr) != 0) {
        throw PlatformError(
            {}, QStringLiteral("cannot restore SIGCHLD: ") + PlatformError::systemReason(errno));
    }
}

// The pool holds the signals back all along except while it waits in ppoll,
// so none can slip in between a look at Interruption::caught() and the wait.
//
// A worker is kept from item to item rather than made anew for each: a new
// process starts in fresh memory, and forking it, faulting its working memory
// in and ending it can cost as much as a small item itself.
//
// A worker that has started an item is given its next one ahead, so that it
// goes on at once when it answers, however late the pool comes to read the
// answer: with many workers the pool's process is one of many waiting for a
// core, and each worker would otherwise wait for it once an item. The worker
// tells when it starts each item, so that an item queued to a worker that
// ends before starting it is known not to have been begun: it goes to another.
class Pool {
public:
    Pool(int workers, qsizetype items, const ProcessPool::Tasks& tasks)
        : jobs_(std::max(workers, 1)), items_(items), tasks_(tasks) {}

    void run() {
        restoreChildSignal();
        const Interruption::Hold hold;
        for (;;) {
            const int signal = Interruption::caught();
            if (signal != 0 && !forwarded_) forward(signal);
            if (signal == 0) handOut(posix::maskBefore(hold));
            if (tasks_.settle) tasks_.settle();
            const bool busy = std::any_of(workers_.begin(), workers_.end(),
                                          [](const Worker& w) { return !w.items.empty(); });
            if (!busy) {
                if (signal != 0 || !anyLeft()) break;
                continue;
            }
            wait(posix::maskBefore(hold));
        }
        stop();
        // What no worker was given, or was given back: a signal stopped the pool first.
        while (anyLeft()) tasks_.stopped(takeNext(), Interruption::caught());
    }

private:
    struct Worker {
        pid_t pid;
        int fd;  // the pool's end of its socket
        // The items it holds, oldest first: the one it works on (or is about
        // to), and at most one given ahead.
        std::deque<qsizetype> items = {};
        bool started = false;      // it has told that it started items.front()
        bool answered = false;     // it has told of an item before: it has lived to work
        QByteArray received = {};  // what it has sent of its next message so far
    };
    using Iterator = std::vector<Worker>::iterator;

    bool anyLeft() const { return !givenBack_.empty() || next_ < items_; }
    qsizetype peekNext() const { return givenBack_.empty() ? next_ : *givenBack_.begin(); }
    qsizetype takeNext() {
        if (givenBack_.empty()) return next_++;
        const qsizetype item = *givenBack_.begin();
        givenBack_.erase(givenBack_.begin());
        return item;
    }
    qsizetype left() const { return qsizetype(givenBack_.size()) + items_ - next_; }

    // Every idle worker is given the next item, workers started as needed up
    // to jobs_; then, while more items are left than there are workers, each
    // worker at work is given its next one ahead. The last items wait for a
    // worker to be idle, so that none waits behind a long item while another
    // worker has nothing to do.
    void handOut(const sigset_t& unheld) {
        while (anyLeft()) {
            const Iterator idle = std::find_if(workers_.begin(), workers_.end(),
                                               [](const Worker& w) { return w.items.empty(); });
            if (idle != workers_.end()) {
                // One that cannot be given it has ended: the item goes to the next.
                if (!give(idle)) end(idle);
                continue;
            }
            if (qsizetype(workers_.size()) < jobs_) {
                Loss why;
                if (!start(unheld, why)) {
                    if (!workers_.empty()) break;  // the ones running take the rest
                    tasks_.lost(takeNext(), why);
                    continue;
                }
                // A new worker that cannot be given its first item loses it, so
                // that workers that cannot live cannot keep the pool starting more.
                if (!give(workers_.end() - 1)) {
                    const qsizetype item = takeNext();
                    lose(item, end(workers_.end() - 1), {});
                }
                continue;
            }
            break;
        }
        while (left() > jobs_) {
            const Iterator working =
                std::find_if(workers_.begin(), workers_.end(),
                             [](const Worker& w) { return w.items.size() == 1 && w.started; });
            if (working == workers_.end()) return;
            // One that cannot be given it has ended; what it held is seen to
            // when its end is read.
            if (!give(working)) return;
        }
    }

    bool give(Iterator w) {
        const qint64 index = peekNext();
        if (!sendAll(w->fd, &index, sizeof index)) return false;
        w->items.push_back(takeNext());
        return true;
    }

    bool start(const sigset_t& unheld, Loss& why) {
        int fds[2];
        if (calls().socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            why = {Loss::Kind::NotStarted, "socketpair", errno};
            return false;
        }
        const pid_t pid = calls().fork();
        if (pid < 0) {
            why = {Loss::Kind::NotStarted, "fork", errno};
            // The fork's failure is the one reported; the socket was never used.
            calls().close(fds[0]);
            calls().close(fds[1]);
            return false;
        }
        if (pid == 0) serve(fds[1], fds[0], unheld);
        if (calls().close(fds[1]) != 0) {
            // Its end of the socket may still be open here: no end of stream
            // would ever come, so the worker is stopped before it takes an item.
            why = {Loss::Kind::NotStarted, "close", errno};
            calls().kill(pid, SIGKILL);
            reap(pid);
            calls().close(fds[0]);
            return false;
        }
        workers_.push_back({pid, fds[0]});
        return true;
    }

    // A worker: runs each item it is given until the pool closes its end of the socket.
    [[noreturn]] void serve(int fd, int poolEnd, const sigset_t& unheld) {
        // The other workers' sockets are theirs: without them each worker has
        // the same descriptors to work with, however many run beside it, and
        // each sees the end of its stream when the pool closes its end.
        bool closed = calls().close(poolEnd) == 0;
        for (const Worker& other : workers_) closed = calls().close(other.fd) == 0 && closed;
        // A signal passed on before the mask is restored is pending, and noted then.
        if (!closed || calls().pthreadSigmask(SIG_SETMASK, &unheld, nullptr) != 0)
            ::_exit(EXIT_FAILURE);
        // Nothing may unwind out of this process into the caller's code, nor
        // run the caller's exit handlers.
        try {
            qint64 item = 0;
            while (receiveAll(fd, &item, sizeof item)) {
                Answer answer{0, Interruption::caught(), Answer::Result};
                QByteArray result;
                if (answer.stoppedBy == 0) {
                    // Told before anything of the item is done: an item the
                    // pool has not heard of as started was never begun.
                    const Answer started{0, 0, Answer::Started};
                    if (!sendAll(fd, &started, sizeof started)) ::_exit(EXIT_FAILURE);
                    result = tasks_.work(item);
                }
                answer.length = result.size();
                if (!sendAll(fd, &answer, sizeof answer) ||
                    !sendAll(fd, result.constData(), result.size())) {
                    ::_exit(EXIT_FAILURE);
                }
            }
        } catch (...) {
            ::_exit(EXIT_FAILURE);
        }
        ::_exit(EXIT_SUCCESS);
    }

    void forward(int signal) {
        forwarded_ = true;
        // A worker that cannot be told goes on to the end of its items, and
        // their answers are taken as they are: nothing is lost or misreported.
        for (const Worker& w : workers_) calls().kill(w.pid, signal);
    }

    // Waits until a worker has something to say or a signal comes, and takes
    // what came. Idle workers are watched too: one that ends is let go at once.
    void wait(const sigset_t& unheld) {
        polls_.clear();
        for (const Worker& w : workers_) polls_.push_back({w.fd, POLLIN, 0});
        if (calls().ppoll(polls_.data(), nfds_t(polls_.size()), nullptr, &unheld) < 0) {
            if (errno == EINTR) return;
            // No answer can be waited for: the items held are lost, their
            // workers stopped, and the rest go to new ones.
            const int error = errno;
            while (!workers_.empty()) {
                const Iterator w = workers_.end() - 1;
                calls().kill(w->pid, SIGKILL);
                letGo(w, Loss{Loss::Kind::Unread, nullptr, error});
            }
            return;
        }
        // Backwards, so that a worker let go leaves the ones still to see in place.
        for (std::size_t i = polls_.size(); i-- > 0;) {
            if (polls_[i].revents != 0) receive(workers_.begin() + qsizetype(i));
        }
    }

    // Takes what the worker sent, telling each whole message; lets the worker
    // go when it has ended.
    void receive(Iterator w) {
        char chunk[16384];
        const ssize_t n = calls().recv(w->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) return;
        if (n > 0) {
            w->received.append(chunk, n);
            qsizetype used = 0;
            for (;;) {
                Answer answer;
                const qsizetype rest = w->received.size() - used;
                if (w->items.empty() || rest < qsizetype(sizeof answer)) break;
                std::memcpy(&answer, w->received.constData() + used, sizeof answer);
                if (answer.kind == Answer::Started) {
                    w->started = true;
                    w->answered = true;
                    used += sizeof answer;
                    continue;
                }
                if (rest < qsizetype(sizeof answer) + answer.length) break;
                const qsizetype item = w->items.front();
                QByteArray result = w->received.mid(used + qsizetype(sizeof answer), answer.length);
                used += qsizetype(sizeof answer) + answer.length;
                w->items.pop_front();
                w->started = false;
                w->answered = true;
                if (answer.stoppedBy != 0) {
                    tasks_.stopped(item, answer.stoppedBy);
                } else {
                    tasks_.done(item, std::move(result));
                }
            }
            w->received.remove(0, used);
            return;
        }
        Loss loss;
        // A worker that ends with bytes unread resets its socket: that too is its end.
        if (n < 0 && errno != ECONNRESET) {
            loss = {Loss::Kind::Unread, nullptr, errno};
            calls().kill(w->pid, SIGKILL);
        }
        letGo(w, loss);
    }

    // Lets go of a worker that has ended, or is to end. The item it had
    // started is lost, and so is a new worker's first, however far it got;
    // what it held and had not started goes back to be given to another.
    void letGo(Iterator w, const Loss& loss) {
        std::deque<qsizetype> items = std::move(w->items);
        const bool lostFirst = !items.empty() && (w->started || !w->answered);
        const int waitStatus = end(w);
        if (lostFirst) {
            lose(items.front(), waitStatus, loss);
            items.pop_front();
        }
        givenBack_.insert(items.begin(), items.end());
    }

    // The item lost with its worker: for the reason given, or else by how the
    // worker ended.
    void lose(qsizetype item, int waitStatus, Loss loss) {
        if (loss.kind == Loss::Kind::Ended) loss.waitStatus = waitStatus;
        tasks_.lost(item, loss);
    }

    // Lets go of a worker that has ended, or is to end: closes the pool's end
    // of its socket, waits for it and returns its wait status.
    int end(Iterator w) {
        // Should the socket not close, the worker might wait on it for ever.
        if (calls().close(w->fd) != 0) calls().kill(w->pid, SIGKILL);
        const int status = reap(w->pid);
        workers_.erase(w);
        return status;
    }

    // Every item is finished: the workers end as their sockets close, all at once.
    void stop() {
        for (const Worker& w : workers_) {
            if (calls().close(w.fd) != 0) calls().kill(w.pid, SIGKILL);
        }
        for (const Worker& w : workers_) reap(w.pid);
        workers_.clear();
    }

    const qsizetype jobs_;
    const qsizetype items_;
    const ProcessPool::Tasks& tasks_;
    std::vector<Worker> workers_;
    qsizetype next_ = 0;             // the first item not yet handed out
    std::set<qsizetype> givenBack_;  // items handed out whose workers ended before starting them
    std::vector<pollfd> polls_;
    bool forwarded_ = false;
};

}  // namespace

void ProcessPool::run(int workers, qsizetype items, const Tasks& tasks) {
    Pool(workers, items, tasks).run();
}

ProcessPool::Ending ProcessPool::endingOf(int waitStatus) {
    if (waitStatus != -1 && WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        return {Ending::Kind::Killed, signal, QString::fromLocal8Bit(::strsignal(signal))};
    }
    if (waitStatus != -1 && WIFEXITED(waitStatus)) {
        return {Ending::Kind::Exited, WEXITSTATUS(waitStatus), {}};
    }
    return {};
}
