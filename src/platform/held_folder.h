// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// A folder opened once and held open, so that each of its listings, and each
// entry opened through its descriptor, is of that one folder, whatever becomes
// of its path meanwhile. How it is held is the implementation's own.
class HeldFolder {
public:
    // Opens path; when it cannot, isOpen() is false and error() says why.
    explicit HeldFolder(const QByteArray& path);
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool isOpen() const { return stream_ != nullptr; }
    // The system's error when it did not open, else 0.
    int error() const { return error_; }
    // The folder's descriptor, for calls relative to it; -1 when not open.
    int fd() const;
    // Whether this user may read it and open what it holds; error() says why not.
    bool mayList();

    // The implementation's listing of the folder.
    struct Stream;

private:
    // DirectoryEntry::forEachIn reads it.
    friend class DirectoryEntry;
    Stream* stream() const { return stream_; }
    void close();

    Stream* stream_ = nullptr;
    int error_ = 0;
};
