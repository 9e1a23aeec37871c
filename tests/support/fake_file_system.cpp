// SPDX-License-Identifier: MIT
#include "support/fake_file_system.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/posix/file_calls.h"

namespace fixtures {

namespace {

// Makes the real system calls act on one folder as another file system would. The constructor
// fills a State, points active at it and installs a FileCalls table with the fake functions below.
// Each of these resolves its path through found() or foundThroughProc(), which swap in the
// spelling the folder really holds, and then calls FileCalls::system; fakeFstatat also rewrites
// the inode number. The fakes are plain functions with no context argument, so they reach their
// settings through active, and one fake can be in use at a time.
struct State {
    QByteArray folder;    // as given
    QByteArray realPath;  // links resolved, as /proc and getcwd give it
    FakeFileSystem::Names names = FakeFileSystem::Names::Kept;
    FakeFileSystem::Inodes inodes = FakeFileSystem::Inodes::Kept;
};

// Null while no fake lives. isInside() reads it untested, so check it first, as found() and
// fakeFstatat do.
State* active = nullptr;

// How the fake's file system compares names: its own fold, not the one under test.
QString foldedByTheFake(const QByteArray& name) {
    // Decomposing first makes é as one character equal to e with a combining accent; upper-casing
    // then joins é and É.
    return QString::fromUtf8(name).normalized(QString::NormalizationForm_D).toUpper();
}

bool isInside(const QByteArray& path) {
    // A caller's absolute path may still run through a link, while one that absolute() builds from
    // a descriptor has links resolved, so both spellings of the folder count. The added '/' keeps
    // siblings out: for /tmp/a, /tmp/a/x is inside and /tmp/ab is not.
    for (const QByteArray& folder : {active->folder, active->realPath}) {
        if (path == folder || path.startsWith(folder + '/')) return true;
    }
    return false;
}

// The absolute path of path, taken from folder as the system takes it.
QByteArray absolute(int folder, const char* path) {
    if (path[0] == '/') return QByteArray(path);
    char base[PATH_MAX];
    if (folder == AT_FDCWD) {
        // An empty result means the folder could not be told; found() then leaves the path as
        // given.
        if (!getcwd(base, sizeof base)) return {};
        return QByteArray(base) + '/' + path;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
    const ssize_t n = readlink(self.constData(), base, sizeof base);
    // readlink adds no terminating zero and cuts long text silently, so a result that fills the
    // buffer is refused and n is passed on as the length.
    if (n <= 0 || n == ssize_t(sizeof base)) return {};
    return QByteArray(base, n) + '/' + path;
}

// What the file system finds for path: where names are folded, the spelling
// of the entry that folds as the last part does, else path itself.
QByteArray found(int folder, const char* path) {
    const QByteArray given(path);
    // These forms have no last name to look up in a listing.
    if (!active || given.isEmpty() || given == "." || given == ".." || given.endsWith('/')) {
        return given;
    }
    const QByteArray full = absolute(folder, path);
    if (full.isEmpty() || !isInside(full)) return given;
    if (active->names != FakeFileSystem::Names::Folded) return given;
    const qsizetype slash = full.lastIndexOf('/');
    const QByteArray parent = slash == 0 ? QByteArray("/") : full.left(slash);
    const QByteArray leaf = full.mid(slash + 1);
    DIR* dir = opendir(parent.constData());
    if (!dir) return given;
    QByteArray match;
    const QString want = foldedByTheFake(leaf);
    while (const dirent* entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The exact spelling wins even if another entry matched earlier: with A.bmp and a.bmp both
        // on disk, a.bmp stays a.bmp. Clearing match leads to the return of the path as given.
        if (name == leaf) {
            match.clear();
            break;
        }
        if (match.isEmpty() && name != "." && name != ".." && foldedByTheFake(name) == want) {
            match = name;
        }
    }
    closedir(dir);
    // Nothing folds alike, so a call that creates a file uses the caller's own spelling.
    if (match.isEmpty()) return given;
    const qsizetype givenSlash = given.lastIndexOf('/');
    // Only the last part changes, so a relative path stays relative to the same descriptor:
    // sub/a.BMP becomes sub/A.bmp.
    return givenSlash < 0 ? match : given.left(givenSlash + 1) + match;
}

int fakeOpenat(int folder, const char* path, int flags, mode_t mode) {
    return FileCalls::system.openat(folder, found(folder, path).constData(), flags, mode);
}

int fakeFstatat(int folder, const char* path, struct stat* st, int flags) {
    const QByteArray real = found(folder, path);
    const int result = FileCalls::system.fstatat(folder, real.constData(), st, flags);
    if (result != 0 || !active || S_ISDIR(st->st_mode) || path[0] == '\0') return result;
    // Built from the path as asked, not from real, because PerSpelling needs the caller's
    // spelling.
    const QByteArray full = absolute(folder, path);
    if (!isInside(full)) return result;
    switch (active->inodes) {
        case FakeFileSystem::Inodes::Kept:
            break;
        case FakeFileSystem::Inodes::None:
            st->st_ino = 0;
            break;
        case FakeFileSystem::Inodes::PerSpelling: {
            // The number a FUSE file system makes up for the path it was asked.
            const QByteArray spelling = full.mid(full.lastIndexOf('/') + 1);
            // Bit 40 keeps the mask from being zero, so the number always differs from the real
            // one. The same spelling of the same file gets the same number again, and mixing in
            // the real number keeps files of one name in different folders apart.
            st->st_ino =
                (ino_t(std::hash<std::string>()(spelling.toStdString())) | (ino_t(1) << 40)) ^
                st->st_ino;
            break;
        }
    }
    return result;
}

int fakeRenameat(int from, const char* old, int to, const char* name) {
    // A new name that folds like an existing entry resolves to that entry, so the rename lands on
    // it instead of adding a second file beside it.
    return FileCalls::system.renameat(from, found(from, old).constData(), to,
                                      found(to, name).constData());
}

int fakeRenameat2(int from, const char* old, int to, const char* name, unsigned flags) {
    // Resolving the new name first lets RENAME_NOREPLACE meet an entry that exists under another
    // spelling.
    return FileCalls::system.renameat2(from, found(from, old).constData(), to,
                                       found(to, name).constData(), flags);
}

int fakeLinkat(int from, const char* old, int to, const char* name, int flags) {
    return FileCalls::system.linkat(from, found(from, old).constData(), to,
                                    found(to, name).constData(), flags);
}

int fakeUnlinkat(int folder, const char* path, int flags) {
    return FileCalls::system.unlinkat(folder, found(folder, path).constData(), flags);
}

int fakeFaccessat(int folder, const char* path, int mode, int flags) {
    return FileCalls::system.faccessat(folder, found(folder, path).constData(), mode, flags);
}

ssize_t fakeReadlinkat(int folder, const char* path, char* text, size_t size) {
    return FileCalls::system.readlinkat(folder, found(folder, path).constData(), text, size);
}

// A path through a descriptor's entry in /proc (/proc/self/fd/N/name), as
// calls that take no folder are given one, found as name in folder N is.
QByteArray foundThroughProc(const char* path) {
    static const QByteArray prefix("/proc/self/fd/");
    const QByteArray given(path);
    if (!given.startsWith(prefix)) return given;
    const qsizetype slash = given.indexOf('/', prefix.size());
    if (slash < 0) return given;
    bool number = false;
    const int folder = given.mid(prefix.size(), slash - prefix.size()).toInt(&number);
    if (!number) return given;
    // For /proc/self/fd/7/a.BMP, folder is 7 and a.BMP is looked up there; if the entry is A.bmp,
    // the result is /proc/self/fd/7/A.bmp.
    return given.left(slash + 1) + found(folder, given.constData() + slash + 1);
}

ssize_t fakeLlistxattr(const char* path, char* names, size_t size) {
    return FileCalls::system.llistxattr(foundThroughProc(path).constData(), names, size);
}

ssize_t fakeLgetxattr(const char* path, const char* name, void* value, size_t size) {
    return FileCalls::system.lgetxattr(foundThroughProc(path).constData(), name, value, size);
}

}  // namespace

struct FakeFileSystem::Installed {
    explicit Installed(const FileCalls& calls) : replacement(calls) {}
    FileCalls::Replacement replacement;
};

FakeFileSystem::FakeFileSystem(const QString& folder, Names names, Inodes inodes) {
    static State state;
    state.folder = QFile::encodeName(folder);
    char real[PATH_MAX];
    // realpath fails for a folder that does not exist; the path as given then serves for both.
    state.realPath = realpath(state.folder.constData(), real) ? QByteArray(real) : state.folder;
    state.names = names;
    state.inodes = inodes;
    active = &state;
    // Starting from the table in use keeps whatever is installed for the calls not replaced here.
    FileCalls calls = FileCalls::current();
    calls.openat = fakeOpenat;
    calls.fstatat = fakeFstatat;
    calls.renameat = fakeRenameat;
    calls.renameat2 = fakeRenameat2;
    calls.linkat = fakeLinkat;
    calls.unlinkat = fakeUnlinkat;
    calls.faccessat = fakeFaccessat;
    calls.readlinkat = fakeReadlinkat;
    calls.llistxattr = fakeLlistxattr;
    calls.lgetxattr = fakeLgetxattr;
    installed_ = std::make_unique<Installed>(calls);
}

FakeFileSystem::~FakeFileSystem() {
    // The table goes back before active is cleared, the reverse of the order in the constructor.
    installed_.reset();
    active = nullptr;
}

}  // namespace fixtures
