// SPDX-License-Identifier: MIT
#include "platform/folder_sync_group.h"

// Windows' files are written through and its folders have no sync of their
// own (AtomicFile::syncFolder): a group takes nothing, and every commit is
// whole once its renames are done.

FolderSyncGroup* FolderSyncGroup::open_ = nullptr;

FolderSyncGroup::FolderSyncGroup(const QString&) {}

FolderSyncGroup::~FolderSyncGroup() = default;

bool FolderSyncGroup::takesSyncOf(const AtomicFile&) { return false; }

bool FolderSyncGroup::takeDeferred() { return false; }

void FolderSyncGroup::startSync() {}

bool FolderSyncGroup::syncFinished(bool) { return true; }

void FolderSyncGroup::join() noexcept {}
