// SPDX-License-Identifier: MIT
#include "platform/temporary_names.h"

#include <QRandomGenerator>

#include <cstring>

namespace {

constexpr char tag[] = ".tessarine-";
constexpr qsizetype randomLength = 6;
constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// sizeof counts the closing null, hence the - 1: 1 + 11 + 6 = 18.
static_assert(TemporaryNames::addedLength == 1 + qsizetype(sizeof tag - 1) + randomLength);

}  // namespace

// Does not check that the name is free: openNamedFile() creates with CREATE_NEW and asks again if
// taken.
QByteArray TemporaryNames::make(const QByteArray& name) {
    QByteArray temporary = '.' + name + tag;
    for (qsizetype i = 0; i < randomLength; ++i) {
        temporary += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    }
    return temporary;
}

bool TemporaryNames::isOf(const QByteArray& entry, const QByteArray& name) {
    // The exact length matters: for "a", the prefix alone would also match
    // ".a.tessarine-b.tessarine-ABCDEF", which belongs to "a.tessarine-b", and removeLeftovers()
    // deletes what matches.
    if (entry.size() != name.size() + addedLength || !entry.startsWith('.' + name + tag)) {
        return false;
    }
    for (qsizetype i = entry.size() - randomLength; i < entry.size(); ++i) {
        if (!std::strchr(letters, entry[i])) return false;
    }
    return true;
}
