// GuiTestSupport.h - what the dialog tests share: the workbench tests' driver for the modal
// windows a dialog opens, a finder of widgets by their visible text, and the sandboxed program
// search path that keeps every test away from the system's adb.
#pragma once

#include "testing/ModalDriver.h"
#include "testing/QtTestApplication.h"

#include <QString>
#include <QWidget>

#include <string>

namespace optionstest {

using workbenchtest::ModalDriver;
using workbenchtest::SeenBox;

// The first child of `root` of type W whose text() is `text`, or null.
template <class W> W* FindByText(QWidget* root, const QString& text) {
    for (W* widget : root->findChildren<W*>()) {
        if (widget->text() == text) {
            return widget;
        }
    }
    return nullptr;
}

template <class W> W* FindByName(QWidget* root, const QString& name) {
    return root->findChild<W*>(name);
}

// A fresh directory under the test's home, removed by the caller.
std::string MakeTempDir(const char* stem);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The program search path of the tests: one directory of the test only. InstallAdb puts a
// link named "adb" to the simulated adb in it; RemoveAdb takes it away.
const std::string& SandboxBinDir();
std::string InstallAdb();
void RemoveAdb();

} // namespace optionstest
