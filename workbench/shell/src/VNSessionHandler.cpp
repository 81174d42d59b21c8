// VNSessionHandler.cpp - the session file's keys.
#include "shell/VNSessionHandler.h"

#include "shell/ApplicationSettings.h"

#include <QFileInfo>
#include <QSettings>

namespace Zavik::OpenCL::Tools {

VNSessionHandler::VNSessionHandler(QWidget* parent, const QString& path)
    : mPath(path), mParent(parent) {}

void VNSessionHandler::SaveTabOptions(QSettings& settings, const VNOptions& options) {
    SaveVNOptions(settings, options);
}

VNOptions VNSessionHandler::LoadTabOptions(QSettings& settings) {
    return LoadVNOptions(settings);
}

void VNSessionHandler::SaveLinkTabSession(QSettings& settings, const VNTabSession& linkTab) {
    settings.setArrayIndex(0);
    SaveTabOptions(settings, linkTab.options);
}

void VNSessionHandler::SaveOneTabSession(QSettings& settings, int index, const VNTabSession& tab) {
    settings.setArrayIndex(index);
    settings.setValue("TabName", tab.tabName);
    settings.setValue("TabFile", tab.fileName);
    settings.setValue("TabCode", tab.code);
    settings.setValue("IsUntitled", tab.untitled);
    SaveTabOptions(settings, tab.options);
    if (tab.analyzerCreated) {
        settings.setValue("VNFacadeVisible", tab.facadeVisible);
        settings.setValue("VNServerActive", tab.serverActive);
        settings.setValue("VNSelectedKernel", tab.selectedKernel);
        settings.setValue("VNCache", tab.cache);
        settings.setValue("VNVarsByKernel", tab.varsByKernel);
    }
    settings.setValue("VNGroupSizes", tab.groupSizes);
    // A field that holds no decimal number is kept as 0.
    settings.setValue("VNIterations", tab.iterations.toUInt(nullptr, 10));
}

bool VNSessionHandler::SaveSession(const QList<VNTabSession>& tabs, const QString& activeTabName) {
    // A file that does not parse is not written over (its content would be lost with it), and
    // a failed write leaves the old file as it was.
    return EditSettingsFile(mPath, [&](QSettings& settings) {
        settings.remove("ActiveTab");
        settings.setValue("ActiveTab", activeTabName);
        settings.remove("VNSession");
        settings.beginGroup("VNSession");
        settings.beginWriteArray("VNTabs");
        for (int i = 0; i < tabs.size(); ++i) {
            if (i == 0) {
                SaveLinkTabSession(settings, tabs.at(0));
            } else {
                SaveOneTabSession(settings, i, tabs.at(i));
            }
        }
        settings.endArray();
        settings.endGroup();
    });
}

bool VNSessionHandler::doesTabExistInTabWidget(const QString& filePath,
                                               const QStringList& openFiles) {
    if (openFiles.isEmpty() || !QFileInfo::exists(filePath)) {
        return false;
    }
    return openFiles.contains(filePath, Qt::CaseSensitive);
}

std::optional<VNTabSession> VNSessionHandler::LoadOneTabSession(QSettings& settings, int index,
                                                                QString& errors,
                                                                const QStringList& openFiles) {
    settings.setArrayIndex(index);
    VNTabSession tab;
    tab.options = LoadTabOptions(settings);
    tab.tabName = settings.value("TabName").toString();
    tab.fileName = settings.value("TabFile").toString();
    tab.code = settings.value("TabCode").toString();
    tab.facadeVisible = settings.value("VNFacadeVisible").toBool();
    tab.serverActive = settings.value("VNServerActive").toBool();
    tab.untitled = settings.value("IsUntitled").toBool();
    if (doesTabExistInTabWidget(tab.fileName, openFiles)) {
        errors += "Could not load file '" + tab.tabName + "' to session since it is already open\n";
        return std::nullopt;
    }
    // The panel's kernels and bindings are read whether its server ran or not: a tab whose
    // server had ended keeps them for the next server it starts.
    tab.selectedKernel = settings.value("VNSelectedKernel").toString();
    tab.cache = settings.value("VNCache").toString();
    tab.varsByKernel = settings.value("VNVarsByKernel").toString();
    tab.analyzerCreated = tab.facadeVisible || tab.serverActive || !tab.cache.isEmpty() ||
                          !tab.varsByKernel.isEmpty();
    tab.groupSizes = settings.value("VNGroupSizes").toString();
    tab.iterations = QString::number(settings.value("VNIterations").toUInt());
    return tab;
}

void VNSessionHandler::LoadSession(QList<VNTabSession>& loadedTabs, const QStringList& openFiles,
                                   QString& activeTabName, QString& errors,
                                   VNOptions& linkOptions) {
    // A missing file reads as an empty session; a session that cannot be read whole gives what it
    // still holds and says what was wrong, and so does a file that holds no session at all.
    const SettingsFileState state = CheckSettingsFile(mPath, {QStringLiteral("VNSession/VNTabs")});
    // What cannot be read (a pipe would keep the settings class reading) is read as no file.
    QSettings settings(state.unreadable.isEmpty() ? mPath : QString(), QSettings::IniFormat);
    const bool holdsSession =
        settings.contains("ActiveTab") || settings.childGroups().contains("VNSession");
    if (!state.unreadable.isEmpty()) {
        errors += "Could not read the session file " + mPath + " (" + state.unreadable + ")\n";
    } else if (!holdsSession && state.notText) {
        errors += "The session file " + mPath +
                  " cannot be read: it is not UTF-8 text (it holds NUL bytes or bytes that are not "
                  "UTF-8), no tab was loaded\n";
    } else if (!holdsSession && QFileInfo::exists(mPath)) {
        errors += "The session file " + mPath + " holds no session: no tab was loaded\n";
    } else if (holdsSession && !state.cutShortIn.isEmpty()) {
        errors +=
            "The session file " + mPath + " was cut short: the tabs it still holds were loaded\n";
    } else if (holdsSession && state.damaged) {
        errors += "The session file " + mPath +
                  " is damaged: some of its lines cannot be read, the tabs it still holds were "
                  "loaded\n";
    }
    activeTabName = settings.value("ActiveTab").toString();
    settings.beginGroup("VNSession");
    const int size = StoredArraySize(settings, settings.beginReadArray("VNTabs"));
    // Entry 0 is read even when absent, so that a file without it gives empty link options.
    settings.setArrayIndex(0);
    linkOptions = LoadTabOptions(settings);
    for (int i = 1; i < size; ++i) {
        if (std::optional<VNTabSession> tab = LoadOneTabSession(settings, i, errors, openFiles)) {
            loadedTabs.append(*tab);
        }
    }
    settings.endArray();
    settings.endGroup();
}

} // namespace Zavik::OpenCL::Tools
