// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// The About window, frmAbout: three texts and nothing to click. It is a dialog
// window of the main window, so it opens centred on it and has no task bar
// entry. Each opening makes a new one, which reads the icon file again.
class AboutWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int clientWidth = 402;
    static constexpr int clientHeight = 142;

    AboutWindow(const QString& programFolder, QWidget* parent);

protected:
    // Esc and Enter do nothing: only the close box ends the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onFrmAboutLoad();

    QString programFolder_;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
};
