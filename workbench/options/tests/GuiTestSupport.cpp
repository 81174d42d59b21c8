/*
 * Gives the dialog tests their scratch directories, whole-file reads and writes, and a program
 * directory of their own. That directory is made once, on the first request, and both adb
 * functions act on the same path in it. A test can therefore switch adb on or off without touching
 * the search path.
 */
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace optionstest {

std::string MakeTempDir(const char* stem) {
    const char* home = std::getenv("KIT_TEST_HOME");
    const fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
    std::string pattern = (base / (std::string(stem) + ".XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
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
    // The old link goes first: create_symlink fails on a name that exists.
    fs::remove(link, ec);
    fs::create_symlink(SIM_ADB_PATH, link);
    return link;
}

void RemoveAdb() {
    std::error_code ec;
    fs::remove(SandboxBinDir() + "/adb", ec);
}

} // namespace optionstest
