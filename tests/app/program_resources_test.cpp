// SPDX-License-Identifier: MIT
// The Windows programs as Windows users see them in Explorer: the window's
// program starts without a console, the command-line tools with one; each
// carries the ship icon of the icon file and its version information, read
// back through the system's own calls.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/frame_fixtures.h"

namespace {

// Runs the same two tests on three programs, one ProgramRow each. The first test reads the
// subsystem out of the program file's raw bytes and the version block through the version API. The
// second loads the program as a data module and compares its icon group and pictures with the icon
// file in the same folder. The helpers answer a missing or malformed part with 0 or an empty
// value, so it shows up as a failed comparison in the test that asked.
struct ProgramRow {
    const char* name;
    WORD subsystem;
    const char* description;
};

// GoogleTest finds this by argument lookup and prints the program's name in a failure, where it
// would else dump the struct's bytes.
void PrintTo(const ProgramRow& row, std::ostream* os) { *os << row.name; }

std::wstring wide(const QString& text) { return text.toStdWString(); }

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // A function that returns a value cannot use ASSERT, so a file that does not open is reported
    // here and comes back empty. subsystemOf() then gives 0, and the icon test stops at its size
    // check.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The subsystem the program's header names: GUI or console.
WORD subsystemOf(const QByteArray& image) {
    IMAGE_DOS_HEADER dos;
    // The size is checked before each copy, so a short file gives 0, which matches neither
    // expected subsystem. The headers are copied out because the byte array promises no alignment
    // for them.
    if (image.size() < qsizetype(sizeof dos)) return 0;
    std::memcpy(&dos, image.constData(), sizeof dos);
    IMAGE_NT_HEADERS64 nt;
    // e_lfanew is signed: a negative one would pass the size comparison and make the copy start
    // before the buffer.
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        image.size() < dos.e_lfanew + qsizetype(sizeof nt)) {
        return 0;
    }
    std::memcpy(&nt, image.constData() + dos.e_lfanew, sizeof nt);
    return nt.Signature == IMAGE_NT_SIGNATURE ? nt.OptionalHeader.Subsystem : 0;
}

// A string of the version information's US English, UTF-16 table.
QString versionString(const std::vector<char>& info, const wchar_t* key) {
    // For the key ProductName the path is \StringFileInfo\040904B0\ProductName.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    void* value = nullptr;
    UINT length = 0;
    // On success value points into info itself, so nothing is freed here and the text is copied
    // into the QString before info goes.
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
    return QString::fromWCharArray(static_cast<const wchar_t*>(value)).trimmed();
}

// A resource's bytes in a module loaded as data.
QByteArray resourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const DWORD size = SizeofResource(module, found);
    if (!loaded || size == 0) return {};
    // The resource's memory belongs to the module. QByteArray takes a copy, so the result stays
    // valid after FreeLibrary().
    return QByteArray(static_cast<const char*>(LockResource(loaded)), qsizetype(size));
}

#pragma pack(push, 2)
// An entry of an .ico file's directory, and of an icon group resource.
struct FileIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes, offset;
};
// Two-byte packing makes this 14 bytes. Default alignment would pad it to 16, and each entry after
// the first would be read from the wrong place.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    // Where the file's entry gives the byte offset of its picture, the group's entry gives the
    // number of a separate icon resource.
    WORD id;
};
#pragma pack(pop)

class ProgramResources : public ::testing::TestWithParam<ProgramRow> {};

TEST_P(ProgramResources, StartAsUsersExpectAndCarryTheirVersion) {
    const ProgramRow& row = GetParam();
    const QString path = fixtures::programPath(QLatin1String(row.name));
    EXPECT_EQ(subsystemOf(fileBytes(path)), row.subsystem);

    DWORD ignored = 0;
    // A size of 0 means failure. The assertion stops the test there, before an empty buffer is
    // handed on.
    const DWORD size = GetFileVersionInfoSizeW(wide(path).c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information: error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(wide(path).c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xfeef04bdu);
    // Each 32-bit half holds two 16-bit numbers: 0x00010002 and 0x00030000 read as 1.2.3. The
    // fourth number, the low word of the second half, is not compared.
    EXPECT_EQ(QStringLiteral("%1.%2.%3")
                  .arg(HIWORD(fixed->dwFileVersionMS))
                  .arg(LOWORD(fixed->dwFileVersionMS))
                  .arg(HIWORD(fixed->dwFileVersionLS)),
              QStringLiteral(TESSARINE_VERSION));
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    EXPECT_EQ(versionString(info, L"ProductName"), QStringLiteral("Tessarine"));
    EXPECT_EQ(versionString(info, L"FileVersion"), QStringLiteral(TESSARINE_VERSION));
    EXPECT_EQ(versionString(info, L"ProductVersion"), QStringLiteral(TESSARINE_VERSION));
    EXPECT_EQ(versionString(info, L"FileDescription"), QString::fromUtf8(row.description));
    // Compared with the name on disk, extension included, so renaming a program means changing its
    // resource as well.
    EXPECT_EQ(versionString(info, L"OriginalFilename"), QFileInfo(path).fileName());
    EXPECT_TRUE(versionString(info, L"LegalCopyright").contains(QStringLiteral("MIT License")));
}

TEST_P(ProgramResources, CarryTheShipIconOfTheIconFile) {
    const QString path = fixtures::programPath(QLatin1String(GetParam().name));
    const QByteArray ico =
        fileBytes(QFileInfo(path).dir().filePath(QStringLiteral("tTessarine.ico")));
    ASSERT_GE(ico.size(), 6);
    WORD count = 0;
    // The count is the third 16-bit field of the icon file's header, hence offset 4. The size
    // check above covers it.
    std::memcpy(&count, ico.constData() + 4, sizeof count);
    ASSERT_EQ(count, 3);  // 16, 32 and 48 pixels

    // Loaded as data, the program's resources can be read without running any of its code.
    HMODULE module = LoadLibraryExW(wide(path).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    // The name Qt's Windows platform gives windows without an icon of their own.
    const QByteArray group = resourceBytes(module, L"IDI_ICON1", MAKEINTRESOURCEW(14));
    // A header of 6 bytes and 14 for each entry: 6 + 3 * 14 = 48 bytes for three pictures.
    ASSERT_EQ(group.size(), qsizetype(6 + count * sizeof(GroupIconEntry)));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        FileIconEntry inFile;
        // The entries differ in size, so the offsets drift apart: 6, 22 and 38 in the file, 6, 20
        // and 34 in the group.
        std::memcpy(&inFile, ico.constData() + 6 + i * sizeof inFile, sizeof inFile);
        GroupIconEntry inGroup;
        std::memcpy(&inGroup, group.constData() + 6 + i * sizeof inGroup, sizeof inGroup);
        EXPECT_EQ(inGroup.width, inFile.width);
        EXPECT_EQ(inGroup.bytes, inFile.bytes);
        // The picture itself, byte for byte.
        EXPECT_EQ(resourceBytes(module, MAKEINTRESOURCEW(inGroup.id), MAKEINTRESOURCEW(3)),
                  ico.mid(inFile.offset, inFile.bytes));
    }
    // What Explorer and the task bar take: the system makes an icon of it.
    HICON icon =
        static_cast<HICON>(LoadImageW(module, L"IDI_ICON1", IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    EXPECT_NE(icon, nullptr);
    // Loaded without LR_SHARED, the icon belongs to the caller, who must destroy it.
    if (icon) DestroyIcon(icon);
    FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramResources,
    ::testing::Values(
        ProgramRow{"tessarine", IMAGE_SUBSYSTEM_WINDOWS_GUI,
                   "Tessarine: assemble ship rotation frames into sprite sheets, in a window"},
        ProgramRow{"tessarine-assemble", IMAGE_SUBSYSTEM_WINDOWS_CUI,
                   "Tessarine: assemble ship rotation frames into sprite sheets"},
        ProgramRow{"tessarine-sample-ship", IMAGE_SUBSYSTEM_WINDOWS_CUI,
                   "Tessarine: write a sample set of ship rotation frames"}),
    [](const auto& row) {
        std::string name = row.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so
        // tessarine-assemble becomes tessarine_assemble.
        for (char& c : name) {
            if (c == '-') c = '_';
        }
        return name;
    });

}  // namespace
