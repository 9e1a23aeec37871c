// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QFileDialog;
class QMessageBox;

// Answers the modal windows that the code under test opens, in the order they
// are expected, from inside their own event loops. Each answer runs once the
// window has been shown and is the active modal window: right after it is
// shown, or once the modal windows over it have gone. A modal window that
// nobody expected, or one still open after the time-out, fails the test and is
// closed, so a test never hangs on a dialog.
class ModalAnswerer : public QObject {
public:
    using Matcher = std::function<bool(QWidget*)>;
    using Action = std::function<void(QWidget*)>;

    explicit ModalAnswerer(int timeoutMs = 10000);
    ~ModalAnswerer() override;

    void expect(const QString& what, Matcher matches, Action action);
    void expectMessageBox(std::function<void(QMessageBox*)> action);
    void expectFileDialog(std::function<void(QFileDialog*)> action);
    // The About window (or any modal dialog with that object name).
    void expectDialog(const QString& objectName, std::function<void(QDialog*)> action);

    // Descriptions of the windows answered so far, in order.
    const QStringList& answered() const { return answered_; }
    // What is still expected.
    QStringList pending() const;
    bool allAnswered() const { return expected_.isEmpty(); }

    // Common answers.
    static void clickOk(QMessageBox* box);
    // Picks the path in the dialog and presses Save.
    static void choose(QFileDialog* dialog, const QString& path);
    // Picks the path in the dialog as choose() does and hands it over as the
    // dialog hands over a name it accepts, without the dialog's own say on the
    // name (a folder, a name too long, a file that exists).
    static void handOver(QFileDialog* dialog, const QString& path);
    // Presses Save on whatever name the dialog shows.
    static void clickSave(QFileDialog* dialog);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Expected {
        QString what;
        Matcher matches;
        Action action;
    };
    // Answers the active modal window, when it has been shown and not answered yet.
    void answerActive();
    void answer(QWidget* widget);
    void watchdog();
    // What the user does to pick path: goes to its folder and types the bare
    // name there. Afterwards the dialog gives path as the one selected, with its
    // default suffix when the name has no extension.
    static void enterName(QFileDialog* dialog, const QString& path);

    QList<Expected> expected_;
    QList<QPointer<QWidget>> unanswered_;  // shown, not yet answered
    QStringList answered_;
    QTimer watchdog_;
    QElapsedTimer sinceLastAnswer_;
    int timeoutMs_;
};
