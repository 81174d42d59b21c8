/*
 * Answers modal windows from timers, which keep firing in the event loop a modal window runs while
 * the test's own call is blocked in it. poll looks at the active modal window, sends message boxes
 * to answerBox and gives other dialogs to the next handler. m_busy is set for that time, so poll
 * does not start again from a nested loop; the second timer works only while it is set and takes
 * over the boxes opened meanwhile.
 */
#include "testing/ModalDriver.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

namespace workbenchtest {

ModalDriver::ModalDriver() {
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
    // A box that a handler's own action opens (a dialog refusing its Done) is answered while the
    // handler waits for it: by a timer of its own, as a timer does not fire inside its own slot.
    m_boxTimer.setInterval(5);
    connect(&m_boxTimer, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (m_busy && box != nullptr && box->isVisible()) {
            answerBox(box);
        }
    });
    m_boxTimer.start();
}

ModalDriver::~ModalDriver() {
    EXPECT_TRUE(m_handlers.empty()) << m_handlers.size() << " queued dialog handler(s) unused";
}

void ModalDriver::queueFiles(const QStringList& paths, QString* seenTitle) {
    queue([paths, seenTitle](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(files, nullptr) << "expected a file dialog";
        if (seenTitle != nullptr) {
            *seenTitle = files->windowTitle();
        }
        if (paths.isEmpty()) {
            files->reject();
            return;
        }
        // The directory is set first, as the names entered below carry no path of their own.
        files->setDirectory(QFileInfo(paths.front()).absolutePath());
        QStringList names;
        for (const QString& path : paths) {
            // Several names go into the one field as "a.txt" "b.txt"; the quotes keep names with
            // spaces whole.
            names << "\"" + QFileInfo(path).fileName() + "\"";
        }
        auto* nameEdit = files->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameEdit, nullptr);
        nameEdit->setText(paths.size() == 1 ? QFileInfo(paths.front()).fileName()
                                            : names.join(" "));
        // QFileDialog makes accept protected while QDialog has it public; the call is virtual, so
        // the file dialog's own version still runs.
        static_cast<QDialog*>(files)->accept();
    });
}

void ModalDriver::poll() {
    if (m_busy) {
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() ||
        qobject_cast<QProgressDialog*>(modal) != nullptr) {
        return;
    }
    m_busy = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        answerBox(box);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        m_dialogTitles.push_back(dialog->windowTitle());
        if (m_handlers.empty()) {
            dialog->reject();
        } else {
            // Taken off the queue before it runs, as the handler may itself queue more or wait in
            // a nested event loop.
            Handler handler = std::move(m_handlers.front());
            m_handlers.pop_front();
            handler(dialog);
        }
    }
    m_busy = false;
}

void ModalDriver::answerBox(QMessageBox* box) {
    QString defaultButton;
    for (QAbstractButton* button : box->buttons()) {
        if (auto* push = qobject_cast<QPushButton*>(button); push != nullptr && push->isDefault()) {
            defaultButton = push->text().remove('&');
        }
    }
    // Recorded before the button is clicked, since the click closes the box.
    m_boxes.push_back({box->windowTitle(), box->text(), box->icon(), defaultButton});
    if (m_noticesOnly) {
        EXPECT_EQ(box->buttons().size(), 1) << "a message box with more than an OK button";
        if (box->button(QMessageBox::Ok) == nullptr) {
            ADD_FAILURE() << "message box without an OK button";
        }
    }
    QAbstractButton* button = nullptr;
    // A queued answer is used up even when the box lacks that button: a queued No that meets a box
    // with OK alone is gone, and the fallbacks below press OK.
    if (!m_answers.empty()) {
        button = box->button(m_answers.front());
        m_answers.pop_front();
    }
    if (button == nullptr) {
        button = box->escapeButton();
    }
    if (button == nullptr) {
        button = box->defaultButton();
    }
    if (button == nullptr && !box->buttons().isEmpty()) {
        button = box->buttons().front();
    }
    if (button != nullptr) {
        button->click();
    } else {
        box->done(0);
    }
}

// The boxes are copied out before the driver, local to this call, is destroyed.
std::vector<SeenBox> AnswerNotices(const std::function<void()>& action) {
    ModalDriver driver;
    driver.expectNoticesOnly();
    action();
    return driver.boxes();
}

} // namespace workbenchtest
