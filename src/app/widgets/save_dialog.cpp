// SPDX-License-Identifier: MIT
#include "app/widgets/save_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>

#include "app/widgets/cancel_on_release.h"
#include "app/widgets/focus_event_filter.h"
#include "app/widgets/window_activation.h"

SaveDialog::Cancelled::Cancelled() : std::runtime_error("the save dialog was cancelled") {}

SaveDialog::SaveDialog(QFileDialog& dialog) : dialog_(dialog) {
    // Qt's own widget dialog: the same on every desktop, and one that tests can drive.
    dialog_.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog_.setAcceptMode(QFileDialog::AcceptSave);
    dialog_.setFileMode(QFileDialog::AnyFile);
    // What a desktop user expects of a dialog whose filter lists *.bmp. Qt adds
    // it before the overwrite check, so the prompt asks about the file written.
    dialog_.setDefaultSuffix(QStringLiteral("bmp"));
    new CancelOnRelease(dialog_);
    watchFolders(false);
}

void SaveDialog::watchFolders(bool on) {
    // The dialog's model watches every folder it has shown and tells screen
    // readers of each file made there, hidden or not: between uses it watches
    // nothing, so a busy folder it showed once costs nothing while the window
    // waits.
    if (auto* model = dialog_.findChild<QFileSystemModel*>())
        model->setOption(QFileSystemModel::DontWatchForChanges, !on);
}

// The dialog is made ready while hidden: screen readers hear nothing of it
// but its title until it shows (see askFileName).
void SaveDialog::setInitialFolder(const QString& folder) {
    const FocusEventFilter quiet(&dialog_, FocusEventFilter::Drop::UntilFocusTold);
    dialog_.setDirectory(folder);
}

void SaveDialog::setFilter(const QString& filter) {
    const FocusEventFilter quiet(&dialog_, FocusEventFilter::Drop::UntilFocusTold);
    dialog_.setNameFilter(filter);
}

void SaveDialog::setTitle(const QString& title) { dialog_.setWindowTitle(title); }

void SaveDialog::setOverwritePrompt(bool on) {
    dialog_.setOption(QFileDialog::DontConfirmOverwrite, !on);
}

QString SaveDialog::askFileName() {
    // Shown, the dialog tells screen readers of its focus before anything else
    // of it (its list filled, the name proposed), which is read with the focus.
    const FocusEventFilter quiet(&dialog_, FocusEventFilter::Drop::UntilFocusTold);
    // The dialog's line edit keeps whatever was typed last, chosen or not; only
    // the name chosen last is proposed.
    if (fileName_.isEmpty()) {
        if (auto* edit = dialog_.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->clear();
    } else {
        dialog_.selectFile(fileName_);
    }
    watchFolders(true);
    const int result = dialog_.exec();
    watchFolders(false);
    WindowActivation::returnTo(dialog_.parentWidget());
    if (result != QDialog::Accepted) throw Cancelled();
    const QStringList chosen = dialog_.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) throw Cancelled();
    fileName_ = chosen.first();
    return fileName_;
}
