// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// ProcessPool runs numbered items of work in worker processes, at most a given
// number at once, and hands each item's result back to the calling process.
//
// The contract:
// - Items are numbered 0 to items - 1 and handed out in that order (one
//   given back, below, before the rest). Workers are forked as they are
//   needed, up to the number asked for, and kept from item to item; each works
//   on one item at a time: it runs work(item) and sends back the bytes work
//   returns before it starts its next. A worker at work may be given its next
//   item ahead, so that it need not wait for the calling process between
//   items; the last items, no more than there are workers, are given only to
//   idle workers.
// - Every item is finished exactly once, in the calling process, by one of
//   done (its worker answered), lost (no worker could be started for it, or
//   its worker ended or could not be read before it answered) or stopped (a
//   stopping signal came before it was started).
// - An item that could not be handed to a worker, because the worker had
//   ended, goes to the next worker; so does an item a worker was given but
//   had not started when it ended: a worker loses only the item it started,
//   and one that ends between items loses none. Only a new worker's first
//   item is lost with it whether or not it started it, so that workers that
//   cannot live do not make the pool fork for ever. When no
//   worker can be started and none is running, the item is lost for the
//   reason the system gave; while some run, they take the rest.
// - A signal noted by Interruption stops the pool: no item is started after
//   it (a worker that has noted one answers every item it is given as
//   stopped, the one given ahead too), it is passed on to the workers, the
//   items being worked on are waited for, and every item not handed out is
//   stopped.
// - run() returns once every worker has ended and been waited for. The
//   callbacks run in the calling process, one at a time, between waits. It
//   throws PlatformError only before any worker starts: when the stopping
//   signals cannot be held, or SIGCHLD, found ignored, cannot be restored
//   (the workers are waited for one by one, not reaped by the system).
// - In a worker, work runs with the signal mask the caller had and without
//   the other workers' sockets; an exception out of work ends the worker, and
//   a worker ends by _exit, running none of the caller's exit handlers.
// - Its system calls are the implementation's table of calls (FileCalls in
//   the POSIX one), so that tests can make them fail.
class ProcessPool {
public:
    // Why an item was lost.
    struct Loss {
        enum class Kind {
            NotStarted,  // no worker could be started for it: call failed with error
            Ended,       // its worker ended before it answered: waitStatus
            Unread,      // what its worker sent could not be read: error (its worker is killed)
        };
        Kind kind = Kind::Ended;
        const char* call = nullptr;  // NotStarted: "socketpair", "fork" or "close"
        int error = 0;               // NotStarted and Unread: the errno
        int waitStatus = -1;         // Ended: as waitpid gave it, or -1 when it could not be had
    };

    struct Tasks {
        // In a worker: the bytes that are item's result.
        std::function<QByteArray(qsizetype item)> work;
        std::function<void(qsizetype item, QByteArray result)> done;
        std::function<void(qsizetype item, const Loss& loss)> lost;
        std::function<void(qsizetype item, int signal)> stopped;
        // In the calling process, after each round of handing out (none once
        // a signal came) and before the next wait: work of the caller's own
        // that the workers need not wait for. Optional.
        std::function<void()> settle = {};
    };

    // Runs items 0 to items - 1 in at most workers processes (at least one).
    static void run(int workers, qsizetype items, const Tasks& tasks);

    // How a worker ended, from its wait status (Loss::waitStatus).
    struct Ending {
        enum class Kind { Exited, Killed, Unknown };
        Kind kind = Kind::Unknown;
        int number = 0;      // Exited: its exit status; Killed: the signal's number
        QString signalName;  // Killed: the system's name for the signal
    };
    static Ending endingOf(int waitStatus);
};
