/*
 * Registers one Google Test environment during static initialisation; before the first test it
 * installs a Qt message handler and builds the QApplication, and after the last it takes both down
 * in reverse. The handler adds a test failure for a broken connection and then passes the message
 * on to the handler that was there before. AnswerMessageBoxes runs an action while a timer polls
 * for a modal message box, records it and clicks it away, so that a blocking box cannot stall the
 * test.
 */
#include "QtTestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace editor_test {

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Connections by name fail only at run time, with a warning; such a warning fails the test.
void failOnBrokenConnections(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (message.contains(QLatin1String("No such signal")) ||
        message.contains(QLatin1String("No such slot")) ||
        message.contains(QLatin1String("No such method"))) {
        ADD_FAILURE() << "Qt reported: " << message.toStdString();
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
}

class QtEnvironment : public testing::Environment {
public:
    void SetUp() override {
        g_previousHandler = qInstallMessageHandler(failOnBrokenConnections);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        m_app.reset();
        qInstallMessageHandler(g_previousHandler);
    }

private:
    // QApplication keeps references to argc and argv, so both are members declared ahead of m_app
    // and outlive it.
    int m_argc = 1;
    char m_name[32] = "workbench_editor_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

std::vector<SeenBox> AnswerMessageBoxes(const std::function<void()>& action) {
    std::vector<SeenBox> seen;
    QTimer poll;
    poll.setInterval(5);
    // The timeout is delivered by the box's own event loop while action() is blocked inside it.
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        seen.push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon())});
        EXPECT_EQ(box->buttons().size(), 1) << "a message box with more than an OK button";
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            ADD_FAILURE() << "message box without an OK button";
            box->reject();
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

} // namespace editor_test
