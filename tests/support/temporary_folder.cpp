// SPDX-License-Identifier: MIT
#include "support/temporary_folder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace fixtures {

TemporaryFolder::TemporaryFolder() { dir_.setAutoRemove(false); }

TemporaryFolder::~TemporaryFolder() {
    if (!dir_.isValid()) return;
#ifdef _WIN32
    // Windows holds the names in UTF-16.
    const std::filesystem::path folder(dir_.path().toStdWString());
#else
    // A path of bytes, as the system holds the names.
    const std::filesystem::path folder(QFile::encodeName(dir_.path()).toStdString());
#endif
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    EXPECT_FALSE(error) << "cannot remove " << folder << ": " << error.message();
}

}  // namespace fixtures
