// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <stdexcept>

class QFileDialog;

// The save dialog over one persistent QFileDialog, which keeps its settings from
// one use to the next. The name chosen last is proposed again the next time; the
// caller never sets it. Hidden, it watches no folder. A name typed without an extension (no dot in
// its last component) gets ".bmp": the replace prompt, the path handed over and the name proposed
// next all carry it.
class SaveDialog {
public:
    // The user closed the dialog without choosing a name.
    class Cancelled : public std::runtime_error {
    public:
        Cancelled();
    };

    // dialog stays owned by its parent widget; it is set up as a widget-based
    // save dialog that adds ".bmp" to a name without an extension.
    explicit SaveDialog(QFileDialog& dialog);

    void setInitialFolder(const QString& folder);
    // One filter, such as "BMP(*.bmp)": the text shown with its patterns in brackets.
    void setFilter(const QString& filter);
    void setTitle(const QString& title);
    // Whether the user confirms a chosen file that exists, inside the dialog.
    void setOverwritePrompt(bool on);

    // Shows the dialog modally; returns the full path chosen, which becomes the
    // dialog's file name. Throws Cancelled, leaving the file name as it was.
    // Either way the dialog's parent window then asks to be active again.
    QString askFileName();

    // The name chosen last, with its folder; empty until the first choice.
    const QString& fileName() const { return fileName_; }

private:
    void watchFolders(bool on);

    QFileDialog& dialog_;
    QString fileName_;
};
