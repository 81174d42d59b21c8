/*
 * Makes a refused signal connection fail the running test: the installed handler looks for
 * QObject::connect in all but debug messages, then passes every message on to the handler that was
 * there before, if any.
 */
#include "testing/QtTestApplication.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace workbenchtest {

namespace {

QtMessageHandler g_previousHandler = nullptr;

void FailOnRefusedConnection(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type != QtDebugMsg && message.contains(QLatin1String("QObject::connect"))) {
        ADD_FAILURE() << "Qt reported: " << message.toStdString();
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

void FailOnRefusedConnections() {
    g_previousHandler = qInstallMessageHandler(FailOnRefusedConnection);
}

} // namespace workbenchtest
