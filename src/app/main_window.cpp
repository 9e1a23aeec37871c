// SPDX-License-Identifier: MIT
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>

#include <cstdio>
#include <exception>

#include "app/about_window.h"
#include "app/label_fit.h"
#include "app/widgets/directory_list.h"
#include "app/widgets/drive_list.h"
#include "app/widgets/file_list_view.h"
#include "app/widgets/message_service.h"
#include "app/widgets/status_line.h"
#include "app/widgets/window_activation.h"
#include "app/widgets/work_surface_view.h"
#include "app/window_icon.h"
#include "input/count_diagnosis.h"
#include "input/frame_check.h"
#include "output/sheet_saver.h"
#include "platform/platform_error.h"
#include "sheet/sheet_draw.h"
#include "sheet/sheet_layout.h"

namespace {

const QColor red(255, 0, 0);
const QColor green(0, 255, 0);

// The status line's texts. The initial one has no full stop; the check's has.
const QString initialStatus = QStringLiteral("No valid input specified");
const QString noValidInput = QStringLiteral("No valid input specified.");
const QString possibleShip = QStringLiteral("Possible valid ship found!");
const QString drawSuccess = QStringLiteral("Draw Success!");
const QString saveAborted = QStringLiteral("File Save aborted.");

// What screen readers say of the status line besides its text, while no failure
// has left a reason to give.
const QString statusDescription =
    QStringLiteral("Whether the open folder holds a frame set, and how the last Draw or Save went");

// Alt alone does not take the keys to the menu bar: a screen reader that
// listens to the keys can make Qt see Alt+S as Alt and then S, and the focus
// then went to the menu, and stayed there after the command's dialog.
class NoAltKeyMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlatformError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Gives the focus back, when a command is done, to the control that had it as
// the command began. A dialog or message box that closes leaves the focus to
// Qt and the window manager, and with a screen reader listening to the keys
// it was now and then left on the menu bar. A control that the command
// disabled passes it on to the next one in the tab order that takes it.
class FocusReturn {
public:
    explicit FocusReturn(QWidget* window) : window_(window), control_(window->focusWidget()) {}
    ~FocusReturn() {
        QWidget* control = control_;
        if (!control) return;
        while (!control->isEnabled() || !control->isVisible() ||
               !(control->focusPolicy() & Qt::TabFocus)) {
            control = control->nextInFocusChain();
            if (control == control_ || control->window() != window_) return;
        }
        control->setFocus(Qt::OtherFocusReason);
    }
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QWidget* window_;
    QPointer<QWidget> control_;
};

}  // namespace

MainWindow::MainWindow(const QString& programFolder, std::unique_ptr<MessageService> messages,
                       QWidget* parent)
    : QMainWindow(parent),
      programFolder_(QDir::cleanPath(programFolder)),
      messages_(messages ? std::move(messages) : std::make_unique<MessageService>()),
      workSurface_(workSurfaceSize),
      flatSheet_(flatSheetSize),
      tiltSheet_(tiltSheetSize),
      dlgCommon_(new QFileDialog(this)),
      saveDialog_(*dlgCommon_) {
    buildControls();
    onFrmTessarineLoad();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() = default;

QFileDialog* MainWindow::releaseSaveDialog() {
    QFileDialog* dialog = dlgCommon_;
    dialog->setParent(nullptr);
    dlgCommon_ = nullptr;
    return dialog;
}

void MainWindow::buildControls() {
    buildFrame();
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(clientWidth, clientHeight);
    setCentralWidget(client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Created in tab order: Drive1, Dir1, cmdDraw, cmdSave, picWork, then the
    // controls that never take the focus. The buttons and the labels are read
    // out by their texts; the other controls have names of their own. The
    // lists start in the working folder; start-up then moves them.
    const QString startFolder = QDir::currentPath();
    buildLists(client, startFolder);
    buildButtons(client);
    buildSurfaceAndFileList(client, startFolder);
    buildStatusLine(client);

    setTabOrder(drive1_, dir1_);
    setTabOrder(dir1_, cmdDraw_);
    setTabOrder(cmdDraw_, cmdSave_);
    setTabOrder(cmdSave_, picWork_);

    connect(drive1_, &DriveList::changed, this, &MainWindow::onDrive1Change);
    connect(dir1_, &DirectoryList::changed, this, &MainWindow::onDir1Change);
    connect(cmdDraw_, &QPushButton::clicked, this, &MainWindow::onCmdDrawClick);
    connect(cmdSave_, &QPushButton::clicked, this, &MainWindow::onCmdSaveClick);

    dlgCommon_->setObjectName(QStringLiteral("dlgCommon"));
}

void MainWindow::buildFrame() {
    setObjectName(QStringLiteral("frmTessarine"));
    setWindowTitle(QStringLiteral("Tovi's Tessarine"));
    setWindowIcon(WindowIcon::builtIn());
    // A close box only: no minimise or maximise box, and a fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    menuBar()->setNativeMenuBar(false);
    auto* menuStyle = new NoAltKeyMenuStyle;
    menuStyle->setParent(menuBar());
    menuBar()->setStyle(menuStyle);
    mnuAbout_ = menuBar()->addAction(QStringLiteral("&About"));
    mnuAbout_->setObjectName(QStringLiteral("mnuAbout"));
    connect(mnuAbout_, &QAction::triggered, this, &MainWindow::onMnuAboutClick);
}

void MainWindow::buildLists(QWidget* client, const QString& startFolder) {
    drive1_ = new DriveList(client);
    drive1_->setObjectName(QStringLiteral("Drive1"));
    drive1_->setGeometry(8, 8, 137, 21);
    drive1_->followFolder(startFolder);
    // On Linux Qt names a combo box after the entry it shows and takes its
    // label from a buddy label; the window shows no label, so this one stays
    // hidden.
    auto* drive1Label = new QLabel(QStringLiteral("Drive"), client);
    drive1Label->setBuddy(drive1_);
    drive1Label->hide();
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Orca 43, as on the releases with this Qt, reads a focused combo box by
    // its label alone, so the label names the drive chosen too. Orca 48 reads
    // the label, the name and the entry shown.
    const auto nameDrive = [this, drive1Label] {
        drive1Label->setText(QStringLiteral("Drive %1").arg(drive1_->currentText()));
    };
    nameDrive();
    connect(drive1_, &QComboBox::currentTextChanged, drive1Label, nameDrive);
#endif
    drive1_->setAccessibleDescription(
        QStringLiteral("The file system to browse; picking one opens its root folder"));

    dir1_ = new DirectoryList(startFolder, client);
    dir1_->setObjectName(QStringLiteral("Dir1"));
    dir1_->setGeometry(8, 32, 137, 96);
    dir1_->setAccessibleDescription(
        QStringLiteral("The open folder, the folders above it and its sub-folders; Space or a "
                       "double-click opens the highlighted folder"));
}

void MainWindow::buildButtons(QWidget* client) {
    cmdDraw_ = new QPushButton(QStringLiteral("&Draw"), client);
    cmdDraw_->setObjectName(QStringLiteral("cmdDraw"));
    cmdDraw_->setGeometry(8, 144, 81, 33);
    cmdDraw_->setEnabled(false);
    cmdDraw_->setDefault(true);
    cmdDraw_->setAccessibleDescription(
        QStringLiteral("Assembles the flat sheet and the tilt sheet from the 451 frames"));

    cmdSave_ = new QPushButton(QStringLiteral("&Save"), client);
    cmdSave_->setObjectName(QStringLiteral("cmdSave"));
    cmdSave_->setGeometry(96, 144, 81, 33);
    cmdSave_->setEnabled(false);
    cmdSave_->setAccessibleDescription(QStringLiteral(
        "Asks for the Flat-File and the Tilt-File and writes the sheets drawn last"));

    // A focused button takes Enter itself; on any other control Enter reaches
    // keyPressEvent and the default button.
    cmdDraw_->setAutoDefault(true);
    cmdSave_->setAutoDefault(true);
}

void MainWindow::buildSurfaceAndFileList(QWidget* client, const QString& startFolder) {
    picWork_ = new WorkSurfaceView(workSurface_, client);
    picWork_->setObjectName(QStringLiteral("picWork"));
    picWork_->setGeometry(336, 144, cellSize, cellSize);
    // A tab stop that a click does not take: clicks on it do nothing.
    picWork_->setFocusPolicy(Qt::TabFocus);
    picWork_->setAccessibleName(QStringLiteral("Last frame drawn"));
    picWork_->setAccessibleDescription(
        QStringLiteral("The 36 by 36 pixel frame that Draw showed last"));

    file1_ = new FileListView(client);
    file1_->setObjectName(QStringLiteral("File1"));
    file1_->setGeometry(152, 8, 217, 123);
    file1_->setFocusPolicy(Qt::NoFocus);
    file1_->setEnabled(false);
    file1_->setFolder(startFolder);
    file1_->setAccessibleName(QStringLiteral("Frame files"));
    file1_->setAccessibleDescription(
        QStringLiteral("The open folder's .bmp files in frame order; Draw needs exactly 451"));
}

void MainWindow::buildStatusLine(QWidget* client) {
    lblDrawStatus_ = new StatusLine(initialStatus, client);
    lblDrawStatus_->setObjectName(QStringLiteral("lblDrawStatus"));
    lblDrawStatus_->setGeometry(184, 152, 145, 17);
    lblDrawStatus_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblDrawStatus_->setLineWidth(1);
    lblDrawStatus_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblDrawStatus_->setAutoFillBackground(true);
    lblDrawStatus_->setFocusPolicy(Qt::NoFocus);
    QPalette statusPalette = lblDrawStatus_->palette();
    statusPalette.setColor(QPalette::Window, Qt::black);
    lblDrawStatus_->setPalette(statusPalette);
    setStatus(initialStatus, red);
    LabelFit::shrinkToFit({{lblDrawStatus_, initialStatus},
                           {lblDrawStatus_, noValidInput},
                           {lblDrawStatus_, possibleShip},
                           {lblDrawStatus_, drawSuccess},
                           {lblDrawStatus_, saveAborted}});
}

void MainWindow::onFrmTessarineLoad() {
    WindowIcon::setFromFile(*this, programFolder_);
    // The pattern is set before the lists move, so every verdict counts only
    // the bitmaps that the file list shows.
    file1_->setPattern(framePattern);
    drive1_->setDrive(programFolder_);
    dir1_->setFolder(programFolder_);
    saveDialog_.setOverwritePrompt(true);
    // The lists may not have moved (started in the program's folder); the
    // verdict is taken over what the file list shows either way.
    checkFrameCount();
    drive1_->setFocus();
}

void MainWindow::onDrive1Change() { dir1_->setFolder(drive1_->drive()); }

void MainWindow::onDir1Change() {
    drive1_->followFolder(dir1_->folder());
    file1_->setFolder(dir1_->folder());
    checkFrameCount();
}

void MainWindow::checkFrameCount() {
    if (FrameCheck::isPossibleShip(file1_->fileList().count())) {
        cmdDraw_->setEnabled(true);
        setStatus(possibleShip, green);
    } else {
        cmdDraw_->setEnabled(false);
        cmdSave_->setEnabled(false);
        // The verdict is the count's alone; the tooltip says what is wrong with it.
        setStatus(noValidInput, red, CountDiagnosis::reason(file1_->fileList()));
    }
}

void MainWindow::onCmdDrawClick() {
    const FocusReturn focusReturn(this);
    std::exception_ptr failure;
    try {
        SheetDraw::draw(file1_->fileList(), workSurface_, flatSheet_, tiltSheet_);
    } catch (...) {
        failure = std::current_exception();
    }
    picWork_->update();
    file1_->showSelection();

    if (!failure) {
        setStatus(drawSuccess, green);
        cmdSave_->setEnabled(true);
        return;
    }
    const QString reason = describe(failure);
    std::fprintf(stderr, "tessarine: Draw failed: %s\n", qPrintable(reason));
    messages_->show(this, QStringLiteral("Draw failure, action aborted!"));
    cmdDraw_->setEnabled(false);
    cmdSave_->setEnabled(false);
    setStatus(noValidInput, red, reason);
}

void MainWindow::onCmdSaveClick() {
    const FocusReturn focusReturn(this);
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        saveDialog_.setInitialFolder(programFolder_);
        saveDialog_.setFilter(QStringLiteral("BMP(*.bmp)"));
        saveDialog_.setTitle(QStringLiteral("Save the Flat-File"));
        const QString flatPath = saveDialog_.askFileName();
        SheetSaver::save(flatSheet_.image(), flatPath);
        saveDialog_.setTitle(QStringLiteral("Save the Tilt-File"));
        const QString tiltPath = saveDialog_.askFileName();
        SheetSaver::save(tiltSheet_.image(), tiltPath);
        cmdSave_->setEnabled(false);
        checkFrameCount();
        return;
    } catch (const SaveDialog::Cancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancel is the user's choice, not a fault worth a line on stderr, and
    // leaves no reason to give.
    const QString reason = cancelled ? QString() : describe(failure);
    if (!cancelled) std::fprintf(stderr, "tessarine: Save failed: %s\n", qPrintable(reason));
    messages_->show(this, QStringLiteral("Files not Saved."));
    setStatus(saveAborted, red, reason);
}

void MainWindow::onMnuAboutClick() {
    AboutWindow about(programFolder_, this);
    // Centred on the main window by the program: Qt's own centring is a wish
    // that some window managers pass over (fluxbox put it over the title bar),
    // while a position the program sets is kept.
    // Its frame is taken to be as wide as the main window's.
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    QRect aboutFrame(QPoint(), about.size().grownBy(frame));
    aboutFrame.moveCenter(outer.center());
    about.move(aboutFrame.topLeft());
    about.exec();
    WindowActivation::returnTo(this);
}

namespace {

bool isPlainEnter(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (isPlainEnter(event)) {
        if (!event->isAutoRepeat()) enterHeld_ = true;
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && watched == this) {
        // Released elsewhere, if at all.
        enterHeld_ = false;
    } else if (event->type() == QEvent::KeyRelease && enterHeld_ && watched->isWidgetType() &&
               (watched == this || isAncestorOf(static_cast<QWidget*>(watched)))) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (isPlainEnter(key) && !key->isAutoRepeat()) {
            enterHeld_ = false;
            if (cmdDraw_->isEnabled()) cmdDraw_->click();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setStatus(const QString& text, const QColor& colour,
                           const QString& failureReason) {
    QPalette palette = lblDrawStatus_->palette();
    palette.setColor(QPalette::WindowText, colour);
    lblDrawStatus_->setPalette(palette);
    lblDrawStatus_->showVerdict(text);
    // The reason as it goes to stderr, without "tessarine: Draw failed: " or
    // "Save failed: ": the status line beside it already says which command.
    lblDrawStatus_->setToolTip(failureReason);
    lblDrawStatus_->setAccessibleDescription(failureReason.isEmpty() ? statusDescription
                                                                     : failureReason);
}
