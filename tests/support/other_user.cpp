// SPDX-License-Identifier: MIT
#include "support/other_user.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace fixtures {

// Climbs from the folder's parent to the root, checking the mode bits of each folder on the way,
// and returns a message about the first one that blocks the user or cannot be examined.
QString whyUnreachable(const QString& folder, uid_t uid, gid_t gid, gid_t group) {
    QString above = QFileInfo(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).path();
    for (;;) {
        struct stat st{};
        if (::stat(QFile::encodeName(above).constData(), &st) != 0) {
            return QStringLiteral("cannot look at %1: %2")
                .arg(above, QString::fromLocal8Bit(std::strerror(errno)));
        }
        // One class of bits applies, the first that fits: an owner is held to the owner bit even
        // where others may pass, so a 0077 folder owned by uid is reported.
        mode_t pass = S_IXOTH;
        if (st.st_uid == uid) {
            pass = S_IXUSR;
        } else if (st.st_gid == gid || st.st_gid == group) {
            pass = S_IXGRP;
        }
        if ((st.st_mode & pass) == 0) {
            return QStringLiteral(
                       "user %1 cannot pass through %2 (mode %3, owner %4) to reach the test's "
                       "folder in TMPDIR; give TMPDIR a folder other users may enter")
                .arg(uid)
                .arg(above)
                .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                .arg(st.st_uid);
        }
        // The root is its own parent, so without this exit the climb would never end.
        if (above == QLatin1String("/")) return {};
        above = QFileInfo(above).path();
    }
}

}  // namespace fixtures
