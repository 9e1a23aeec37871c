// SPDX-License-Identifier: MIT
#pragma once

// Qt reads file names and texts in the locale's character encoding and needs
// it to be UTF-8. In any other (the C locale of a session without LANG, as a
// minimal Debian leaves it) Qt 6.8 switches to UTF-8 itself, with a warning
// on stderr. The program asks for the UTF-8 form of the user's locale first,
// so that nothing is printed and the user's language stays.
class Utf8Locale {
public:
    // Where the locale the environment names is not UTF-8, names the same
    // locale in UTF-8 in its place (or C.UTF-8 where there is none), in
    // LC_ALL when that is set and in LC_CTYPE otherwise. Call it before the
    // application object is made.
    static void choose();
};
