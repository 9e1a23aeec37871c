// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The names several sets write their sheets under in one folder, compared as
// that folder's file system compares them: where it does not tell letter case
// apart (FAT and NTFS sticks, SMB shares, folders marked casefold) the sheets
// of sets "Viper" and "viper" are one pair of files, and the later set's
// would replace the earlier's.
class OutputNames {
public:
    struct Set {
        QString name;         // as the set is shown
        QStringList outputs;  // the names of its sheets in the folder; none to check
    };

    // For each set, in order, why its sheets may not be written: empty, or
    // the earlier set whose sheets one of its own would replace. The folder
    // is asked once whether it tells letter case apart, by a hidden file of
    // this process's own that it creates there, reads back by its name in
    // capitals and removes; where that file cannot be made, the names are
    // compared as though letter case did not count, and the saves report why
    // the folder cannot be written. Throws PlatformError when the file, once
    // made, cannot be removed.
    static QStringList replacingEarlier(const QString& folder, const QList<Set>& sets);
    // The same for the folder held open at folderFd (folder names it): it is
    // listed and probed through that descriptor, whatever its path leads to.
    static QStringList replacingEarlier(const QString& folder, int folderFd,
                                        const QList<Set>& sets);

    // Whether folder tells letter case apart, found out as above; nothing
    // when the hidden file cannot be made.
    static std::optional<bool> tellsCaseApart(const QString& folder);
    static std::optional<bool> tellsCaseApart(const QString& folder, int folderFd);
};
