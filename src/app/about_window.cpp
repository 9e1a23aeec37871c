// SPDX-License-Identifier: MIT
#include "app/about_window.h"

#include <QKeyEvent>
#include <QLabel>

#include "app/label_fit.h"
#include "app/task_bar_hint.h"
#include "app/window_icon.h"

namespace {

// Builds a modal, fixed-size dialog of three wrapped, centred labels. The constructor sets up the
// window, makes the labels empty through makeLabel, then has onFrmAboutLoad set the icon, fill in
// the texts and shrink the font. The labels are children of the window, so Qt deletes them with
// it.
QLabel* makeLabel(const char* name, const QRect& geometry, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

}  // namespace

AboutWindow::AboutWindow(const QString& programFolder, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      programFolder_(programFolder) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Tessarine"));
    setModal(true);
    setFixedSize(clientWidth, clientHeight);
    setSizeGripEnabled(false);
    // The last label reaches below the client area; that strip is cut off.
    label1_ = makeLabel("Label1", QRect(8, 8, 385, 17), this);
    label2_ = makeLabel("Label2", QRect(8, 40, 385, 49), this);
    // Its bottom edge is at 96 + 49 = 145, three pixels past clientHeight (142).
    label3_ = makeLabel("Label3", QRect(8, 96, 385, 49), this);
    TaskBarHint::leaveOff(*this);
    // Runs last, since it writes through the three label pointers.
    onFrmAboutLoad();
}

void AboutWindow::onFrmAboutLoad() {
    WindowIcon::setFromFile(*this, programFolder_);
    label1_->setText(QStringLiteral(
        "A small utility designed for use with marrowfen's Bryce ship rotation script."));
    label2_->setText(QStringLiteral(
        "Point it at the raw frame output of the script and it will assemble the flat rotation "
        "and tilt rotation files. The .bmp files output by the script must be alone in a folder "
        "for this to work."));
    label3_->setText(QStringLiteral(
        "It is recommended to save the output of this utility to a location other than the "
        "location of the raw frame output from Bryce."));
    // The texts must be set by now, because they are read back for measuring. One call for all
    // three gives them the same font size.
    LabelFit::shrinkToFit(
        {{label1_, label1_->text()}, {label2_, label2_->text()}, {label3_, label3_->text()}});
}

void AboutWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // QDialog's own handler would reject the dialog on Escape, so these keys stop here and the
        // others go on to it.
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}
