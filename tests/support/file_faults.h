// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// Faults the tests inject into the file layer through the table of system
// calls that the platform's implementation has (FileCalls on POSIX, WinCalls
// on Windows), so that one row makes the same step fail on either: a sync, a
// replace, a close or a write that fails, or writes that stop part of the
// way. Each fault lasts as long as it lives; the table before it comes back
// when it goes, and faults of different steps may be stacked. The failure is
// a failing disk's (EIO), or for writes a full one's (ENOSPC), as the
// platform reports them.
//
// POSIX's own faults (worker processes that cannot be started, files without
// a name refused, the file-size limit) are in file_faults_posix.h, included
// here where the build is POSIX's.
namespace fixtures {

// A step of a save, as each platform takes it.
enum class SystemStep {
    Sync,     // a file's data sent to the disk: fsync; FlushFileBuffers
    Replace,  // a rename onto a target: renameat, renameat2; MoveFileExW, ReplaceFileW
    Close,    // a descriptor closed: close; the runtime's close and CloseHandle
    Write,    // bytes written: write; WriteFile
};

class SystemFault {
public:
    // Every call of step from the from-th on (counting from 1) fails. A
    // failing close still lets go of what it closes.
    explicit SystemFault(SystemStep step, int from = 1);
    // Only a replace (or a rename) whose new name is targetName fails.
    SystemFault(SystemStep step, const QByteArray& targetName);
    ~SystemFault();
    SystemFault(const SystemFault&) = delete;
    SystemFault& operator=(const SystemFault&) = delete;

    // How many calls of the step it has seen, and how many it failed.
    int calls() const;
    int failed() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Writes stop once bytes more have been written, for as long as this lives:
// the write that reaches the limit writes up to it, and every later one fails
// as on a full disk (ENOSPC).
class WriteLimit {
public:
    explicit WriteLimit(qint64 bytes);
    ~WriteLimit();
    WriteLimit(const WriteLimit&) = delete;
    WriteLimit& operator=(const WriteLimit&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace fixtures

#ifndef _WIN32
#include "support/file_faults_posix.h"
#endif
