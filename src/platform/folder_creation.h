// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Folders made so that they last: each one that is missing on a path is
// created and its parent synced, so that a crash after success cannot lose it.
class FolderCreation {
public:
    // Creates path's missing folders, parents first (an existing folder is
    // left as it is). Throws PlatformError (path, the reason) when a part of
    // the path is no folder or a folder cannot be made or synced.
    static void createFolders(const QString& path);
};
