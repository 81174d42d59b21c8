// QtTestApplication.h - the set-up every workbench widget test makes once, before its
// application object: a connection that Qt refuses at run time (a signal or slot that does not
// exist) reaches the tests only as a warning, so it fails the running test instead.
#pragma once

#include <QString>

#include <ostream>

namespace workbenchtest {

void FailOnRefusedConnections();

} // namespace workbenchtest

// Readable texts in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
