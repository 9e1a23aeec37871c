// SPDX-License-Identifier: MIT
#include "app/widgets/drive_list.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QStorageInfo>

#include <algorithm>

#include "app/widgets/directory_list.h"
#include "app/widgets/scroll_bar_container_accessible.h"

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity nameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity nameCase = Qt::CaseSensitive;
#endif

// A root folder ends in '/' ("/", "C:/"), a mount point or a share does not.
bool holds(const QString& root, const QString& path) {
    if (root.endsWith(QLatin1Char('/'))) return path.startsWith(root, nameCase);
    return path.compare(root, nameCase) == 0 || path.startsWith(root + QLatin1Char('/'), nameCase);
}

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

}  // namespace

DriveList::DriveList(QWidget* parent) : QComboBox(parent), lister_(&DriveList::mountedVolumes) {
    ScrollBarContainerAccessible::install();
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::showCurrentInList);
    connect(this, &QComboBox::currentIndexChanged, this, &DriveList::changed);
    refresh();
}

QStringList DriveList::mountedVolumes() {
#ifdef Q_OS_WIN
    // Every drive the machine has, as Windows lists them, in the order of
    // their letters, ready or not: a drive with no medium in it is offered
    // too, and shows no folders until it has one.
    QStringList drives;
    for (const QFileInfo& drive : QDir::drives()) drives.push_back(drive.filePath());
    return drives;
#else
    QStringList roots{QStringLiteral("/")};
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString root = volume.rootPath();
        // Bind mounts of single files (as in containers) are no drives.
        if (!QFileInfo(root).isDir() || roots.contains(root)) continue;
        roots.push_back(root);
    }
    std::sort(roots.begin() + 1, roots.end());
    return roots;
#endif
}

void DriveList::setVolumeLister(VolumeLister lister) {
    lister_ = std::move(lister);
    refresh();
}

void DriveList::refresh() { fill(lister_ ? lister_() : QStringList(), drive()); }

void DriveList::fill(const QStringList& roots, const QString& keep) {
    const QSignalBlocker blocker(this);
    // Entries are changed in place and only the difference added or removed,
    // as in the other lists: a screen reader may be asking about one.
    for (int i = 0; i < roots.size(); ++i) {
        const QString label = QStorageInfo(roots[i]).name();
        // Shown in the system's separators: C:\ on Windows.
        const QString shown = QDir::toNativeSeparators(roots[i]);
        const QString text = label.isEmpty() ? shown : QStringLiteral("%1 [%2]").arg(shown, label);
        if (i == count()) {
            addItem(text, roots[i]);
            continue;
        }
        if (itemText(i) != text) setItemText(i, text);
        if (itemData(i).toString() != roots[i]) setItemData(i, roots[i]);
    }
    while (count() > roots.size()) removeItem(count() - 1);
    // The drive shown stays, even when it has gone since: the user sees where
    // the lists are until they pick another drive.
    if (!keep.isEmpty()) setCurrentIndex(indexOfDrive(keep));
    showCurrentInList();
}

void DriveList::showCurrentInList() {
    if (QItemSelectionModel* selection = view()->selectionModel()) {
        selection->select(model()->index(currentIndex(), modelColumn(), rootModelIndex()),
                          QItemSelectionModel::ClearAndSelect);
    }
}

int DriveList::indexOfDrive(const QString& root) {
    int index = findData(root);
    if (index < 0) {
        const QSignalBlocker blocker(this);
        addItem(QDir::toNativeSeparators(root), root);
        index = count() - 1;
    }
    return index;
}

QString DriveList::drive() const { return currentData().toString(); }

QString DriveList::driveOf(const QString& path) const {
    const QString clean = cleanAbsolute(path);
    QString best;
    for (int i = 0; i < count(); ++i) {
        const QString root = itemData(i).toString();
        if (holds(root, clean) && root.size() > best.size()) best = root;
    }
    return best.isEmpty() ? DirectoryList::rootOf(clean) : best;
}

void DriveList::setDrive(const QString& path) {
    // A change of index emits changed() through currentIndexChanged, at once.
    setCurrentIndex(indexOfDrive(driveOf(path)));
}

void DriveList::followFolder(const QString& path) {
    {
        const QSignalBlocker blocker(this);
        setCurrentIndex(indexOfDrive(driveOf(path)));
    }
    showCurrentInList();
}

void DriveList::showPopup() {
    refresh();
    QComboBox::showPopup();
}
