#include "GuiTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace optionstest {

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
        files->setDirectory(QFileInfo(paths.front()).absolutePath());
        QStringList names;
        for (const QString& path : paths) {
            names << "\"" + QFileInfo(path).fileName() + "\"";
        }
        auto* nameEdit = files->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(nameEdit, nullptr);
        nameEdit->setText(paths.size() == 1 ? QFileInfo(paths.front()).fileName()
                                            : names.join(" "));
        static_cast<QDialog*>(files)->accept();
    });
}

void ModalDriver::poll() {
    if (m_busy) {
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    m_busy = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        m_boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        box->done(QMessageBox::Ok);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        m_dialogTitles.push_back(dialog->windowTitle());
        if (m_handlers.empty()) {
            dialog->reject();
        } else {
            Handler handler = std::move(m_handlers.front());
            m_handlers.pop_front();
            handler(dialog);
        }
    }
    m_busy = false;
}

std::string MakeTempDir(const char* stem) {
    const char* home = std::getenv("KIT_TEST_HOME");
    const fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
    std::string pattern = (base / (std::string(stem) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create " << pattern;
        return std::string();
    }
    return fs::canonical(pattern).string();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

const std::string& SandboxBinDir() {
    static const std::string dir = MakeTempDir("bin");
    return dir;
}

std::string InstallAdb() {
    const std::string link = SandboxBinDir() + "/adb";
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(SIM_ADB_PATH, link);
    return link;
}

void RemoveAdb() {
    std::error_code ec;
    fs::remove(SandboxBinDir() + "/adb", ec);
}

} // namespace optionstest
