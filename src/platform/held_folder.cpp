// SPDX-License-Identifier: MIT
#include "platform/held_folder.h"

#include <utility>

// How a folder is opened, read and closed is the implementation's (close()
// and the constructor); holding and handing it on is the same everywhere.
HeldFolder::~HeldFolder() { close(); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), error_(other.error_) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this == &other) return *this;
    close();
    stream_ = std::exchange(other.stream_, nullptr);
    error_ = other.error_;
    return *this;
}
