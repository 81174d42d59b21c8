// One application object for the connection tests. A connection that Qt refuses at run time
// fails the running test.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void FailOnRefusedConnections(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && message.contains("QObject::connect")) {
        ADD_FAILURE() << message.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(FailOnRefusedConnections);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
