// WindowTestSupport.h - what the main window tests share: one window for the whole run (the
// variable dialogs it creates live once per process), a fresh set of tabs for each test, the
// workbench tests' modal-window driver, and helpers for file dialogs and actions.
#pragma once

#include "shell/RYXMainWindow.h"
#include "shell/RYXTab.h"
#include "testing/EventsUntil.h"
#include "testing/ModalDriver.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace windowtest {

using Zavik::OpenCL::Tools::RYXMainWindow;
using Zavik::OpenCL::Tools::RYXTab;

// Chooses `path` in the file dialog handed over (or cancels it when `path` is empty).
inline void ChooseFile(QDialog* dialog, const QString& path, QString* seenTitle = nullptr) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr) << "expected a file dialog";
    if (seenTitle != nullptr) {
        *seenTitle = files->windowTitle();
    }
    if (path.isEmpty()) {
        files->reject();
        return;
    }
    // The dialog's own overwrite question would open inside this handler.
    files->setOption(QFileDialog::DontConfirmOverwrite);
    const QFileInfo info(path);
    auto* nameEdit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameEdit, nullptr);
    if (QFileInfo(info.absolutePath()).isDir()) {
        files->setDirectory(info.absolutePath());
        nameEdit->setText(info.fileName());
    } else {
        // A place that does not exist is named in full.
        nameEdit->setText(info.absoluteFilePath());
    }
    static_cast<QDialog*>(files)->accept();
}

inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Replaces the editor's text the way typing over a selection of all of it does: an edit in the
// document's history, so that the tab counts as modified (setPlainText starts a new, unmodified
// document instead).
inline void TypeOver(QPlainTextEdit* editor, const QString& text) {
    QTextCursor all(editor->document());
    all.select(QTextCursor::Document);
    all.insertText(text);
}

// The one window of the run, made on first use and destroyed when the run ends.
RYXMainWindow& SharedWindow();

// Opens `file` in a new tab of the shared window through its Open command.
inline void OpenFile(workbenchtest::ModalDriver& driver, const QString& file) {
    driver.queue([file](QDialog* d) { ChooseFile(d, file); });
    for (QAction* action : SharedWindow().findChildren<QAction*>()) {
        if (action->text() == "&Open") {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no Open action";
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        // Each test starts from one fresh untitled tab, whatever the last one left.
        workbenchtest::ModalDriver driver;
        for (int i = 0; i < 20; ++i) {
            driver.answer(QMessageBox::No);
        }
        action("Close A&ll")->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(tabCount(), 0);
        action("&New")->trigger();
    }

    static RYXMainWindow& window() { return SharedWindow(); }
    static int tabCount() { return window().tabWidget()->count(); }
    static RYXTab* tab() { return window().currentEditorTab(); }
    static QString tabText(int index) { return window().tabWidget()->tabText(index); }
    QString path(const QString& name) const { return mDir.filePath(name); }

    static QAction* action(const char* text) {
        for (QAction* candidate : window().findChildren<QAction*>()) {
            if (candidate->text() == QString::fromUtf8(text)) {
                return candidate;
            }
        }
        ADD_FAILURE() << "no action " << text;
        static QAction none;
        return &none;
    }

    // Triggers the build command `text` and waits, with the event loop running as the window's
    // does, for the run it began to end and what it staged on a device to go (a command that
    // begins none returns at once).
    static void runBuild(const char* text) {
        action(text)->trigger();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([] {
            return !window().buildDriver().isRunning() && !window().buildDriver().cleaningUp();
        })) << text
            << ": the run did not end within two minutes";
    }

    // Calls a slot of the window by name; the test fails when there is none.
    static void invoke(const char* slot) {
        EXPECT_TRUE(QMetaObject::invokeMethod(&window(), slot, Qt::DirectConnection)) << slot;
    }

    QTemporaryDir mDir;
};

} // namespace windowtest
