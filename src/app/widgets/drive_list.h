// SPDX-License-Identifier: MIT
#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>

// The drive list: the mounted file systems, the root file system first (on
// Windows the machine's drives, C:\, D:\, ...). Its drive is the root folder
// of the one shown, in Qt's separators ("C:/"); the list shows it in the
// system's. Setting a drive other than the one
// shown emits changed() before the setting returns, as the user's pick does;
// setting the one shown emits nothing.
class DriveList : public QComboBox {
    Q_OBJECT

public:
    // Lists the root folders of the volumes to offer.
    using VolumeLister = std::function<QStringList()>;

    explicit DriveList(QWidget* parent = nullptr);

    // The valid, ready file systems mounted now, as root folders: "/" first;
    // on Windows every drive letter in use, "C:/" and so on.
    static QStringList mountedVolumes();

    // Replaces where the volumes come from and lists them again.
    void setVolumeLister(VolumeLister lister);
    // Lists the volumes again, keeping the drive shown; emits nothing.
    void refresh();

    // The root folder of the volume shown.
    QString drive() const;
    // Shows the volume that holds path (a folder or any path on it).
    void setDrive(const QString& path);
    // Shows the volume that holds path without emitting changed(): the list
    // follows a folder opened elsewhere.
    void followFolder(const QString& path);
    // The root folder of the offered volume that holds path.
    QString driveOf(const QString& path) const;

signals:
    void changed();

protected:
    // A medium inserted since the last look shows up when the list opens.
    void showPopup() override;

private:
    void fill(const QStringList& roots, const QString& keep);
    // Selects the drive shown in the list inside the combo box, where screen
    // readers read the drive chosen from.
    void showCurrentInList();
    int indexOfDrive(const QString& root);

    VolumeLister lister_;
};
