// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <memory>

#include "app/widgets/message_service.h"
#include "app/widgets/save_dialog.h"
#include "platform/sheet_surface.h"
#include "platform/work_surface.h"

class DirectoryList;
class DriveList;
class FileListView;
class QAction;
class QFileDialog;
class QLabel;
class QPushButton;
class StatusLine;
class WorkSurfaceView;

// The main window, frmTessarine. Its controls are the whole state of the
// program; each handler is named after the control and the event it answers and
// only calls the core and sets controls. The two sheets are in-memory surfaces
// of the window, never on screen.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int clientWidth = 379;
    static constexpr int clientHeight = 184;

    // programFolder holds the program and its icon file: the lists start there,
    // and the save dialog opens there. Start-up runs before the constructor returns;
    // the window is then ready to be shown. messages defaults to message boxes.
    explicit MainWindow(const QString& programFolder,
                        std::unique_ptr<MessageService> messages = nullptr,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    const SheetSurface& flatSheet() const { return flatSheet_; }
    const SheetSurface& tiltSheet() const { return tiltSheet_; }
    const WorkSurface& workSurface() const { return workSurface_; }
    const SaveDialog& saveDialog() const { return saveDialog_; }

    // The save dialog, given up for the rest of the process: it is no longer
    // the window's and is never destroyed. Qt's file dialog records its
    // history in the user's QtProject settings when it is destroyed, on
    // Windows in registry keys that no settings path redirects; the program
    // keeps no settings, so its window's dialog goes only with the process.
    // The window is not to be used after this but to be destroyed.
    QFileDialog* releaseSaveDialog();

protected:
    // Enter clicks cmdDraw, the default button, while it is enabled, as Enter
    // is released (see eventFilter).
    void keyPressEvent(QKeyEvent* event) override;
    // Orca 48 hears of each key from the X server on its own and, as it takes
    // a press, asks whether this window is still active; the window answers
    // once it has done with the press. Were Draw run on the press, a failed
    // Draw's message box would be up by then, and Orca would read it and cut
    // it off at once with that press. The release of Enter goes to the control
    // with the focus, which keeps it: it is seen here, on its way.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's controls, built in steps: the frame and its menu, then the
    // controls of the client area in tab order.
    void buildControls();
    void buildFrame();
    void buildLists(QWidget* client, const QString& startFolder);
    void buildButtons(QWidget* client);
    void buildSurfaceAndFileList(QWidget* client, const QString& startFolder);
    void buildStatusLine(QWidget* client);
    void onFrmTessarineLoad();
    void onDrive1Change();
    void onDir1Change();
    void onCmdDrawClick();
    void onCmdSaveClick();
    void onMnuAboutClick();
    void checkFrameCount();

    // Shows a verdict in the status line, in its colour; a failure's reason
    // goes to the line's tooltip and to screen readers, and any other verdict
    // clears the reason shown before.
    void setStatus(const QString& text, const QColor& colour, const QString& failureReason = {});

    QString programFolder_;
    std::unique_ptr<MessageService> messages_;
    WorkSurface workSurface_;
    SheetSurface flatSheet_;
    SheetSurface tiltSheet_;

    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdDraw_ = nullptr;
    DriveList* drive1_ = nullptr;
    DirectoryList* dir1_ = nullptr;
    FileListView* file1_ = nullptr;
    WorkSurfaceView* picWork_ = nullptr;
    StatusLine* lblDrawStatus_ = nullptr;
    QAction* mnuAbout_ = nullptr;
    QFileDialog* dlgCommon_ = nullptr;
    SaveDialog saveDialog_;
    // Enter went down in the window (not on a button, which takes it itself)
    // and was not released yet.
    bool enterHeld_ = false;
};
