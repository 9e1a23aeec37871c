// SPDX-License-Identifier: MIT
#include "platform/out_of_memory.h"

// Builds the message once here, so what() only returns a pointer; describe() reads what_, which
// must therefore stay declared before message_.
OutOfMemory::OutOfMemory(const QString& what)
    : what_(what), message_(describe(*this).toLocal8Bit()) {}

const char* OutOfMemory::what() const noexcept { return message_.constData(); }

QString OutOfMemory::describe(const std::bad_alloc& e) {
    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
    // A bad_alloc of another type, or an empty what_, gets the bare text.
    if (known == nullptr || known->what_.isEmpty()) return QStringLiteral("out of memory");
    return QStringLiteral("out of memory: cannot allocate ") + known->what_;
}
