// SPDX-License-Identifier: MIT
#include "app/utf8_locale.h"

#include <QByteArray>
#include <QtGlobal>

#include <clocale>

namespace {

bool isUtf8(const QByteArray& locale) {
    const QByteArray name = locale.toLower();
    return name.contains("utf-8") || name.contains("utf8");
}

// Whether the C library has the locale, leaving the program's own as it was.
bool exists(const QByteArray& locale) {
    const bool found = std::setlocale(LC_CTYPE, locale.constData()) != nullptr;
    std::setlocale(LC_CTYPE, "C");
    return found;
}

}  // namespace

void Utf8Locale::choose() {
    const char* named = std::setlocale(LC_CTYPE, "");
    const QByteArray current = named ? QByteArray(named) : QByteArray("C");
    std::setlocale(LC_CTYPE, "C");
    if (isUtf8(current)) return;
    // "de_DE.ISO-8859-1@euro" is "de_DE" in UTF-8; C and POSIX have C.UTF-8.
    QByteArray language = current.left(current.indexOf('.'));
    language = language.left(language.indexOf('@'));
    const QByteArray utf8 = language + ".UTF-8";
    const QByteArray chosen = exists(utf8) ? utf8 : QByteArray("C.UTF-8");
    if (!exists(chosen)) return;  // Qt then chooses, and says so
    qputenv(qEnvironmentVariableIsEmpty("LC_ALL") ? "LC_CTYPE" : "LC_ALL", chosen);
}
