// VNSessionHandler.h - one session file ("*.vnses"): the open editor tabs with their code,
// options and analysis panel state, the link tab's options and the current tab's name.
//
// The handler reads and writes the file's records; turning a record into an editor tab (and a
// tab into a record) is the main window's work, so that the file format stays testable on its
// own. The same format serves saved sessions and autosave files.
#pragma once

#include "options/VNOptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;
class QWidget;

namespace Zavik::OpenCL::Tools {

// What the file keeps of one editor tab.
struct VNTabSession {
    QString tabName;
    QString fileName;
    QString code;
    bool untitled = false;
    VNOptions options;
    // The panel keys are written only when the tab's analysis panel has been created; read, a
    // panel was created when it was shown, serving, or holds kernels or bindings.
    bool analyzerCreated = false;
    bool facadeVisible = false;
    bool serverActive = false;
    QString selectedKernel;
    QString cache;
    QString varsByKernel;
    QString groupSizes;
    // The iterations field's text; the file keeps it as an unsigned number.
    QString iterations;
};

class VNSessionHandler {
public:
    VNSessionHandler(QWidget* parent, const QString& path);

    // The first record is the link tab's (only its options are kept), the others the open tabs
    // in tab-bar order. Keys that someone else put into the file stay as they were. Returns
    // false when the file could not be written; the file on disk is then the old one.
    bool SaveSession(const QList<VNTabSession>& tabs, const QString& activeTabName);
    void SaveLinkTabSession(QSettings& settings, const VNTabSession& linkTab);
    void SaveOneTabSession(QSettings& settings, int index, const VNTabSession& tab);
    static void SaveTabOptions(QSettings& settings, const VNOptions& options);

    // Appends one record per loadable entry to loadedTabs, in file order; an entry whose file
    // is among openFiles is skipped with a line in errors. A file that is missing or no session
    // file reads as an empty session; one that cannot be read, or a session cut short or
    // damaged, gives what it still holds with a line in errors that says what was wrong.
    void LoadSession(QList<VNTabSession>& loadedTabs, const QStringList& openFiles,
                     QString& activeTabName, QString& errors, VNOptions& linkOptions);
    std::optional<VNTabSession> LoadOneTabSession(QSettings& settings, int index, QString& errors,
                                                  const QStringList& openFiles);
    static VNOptions LoadTabOptions(QSettings& settings);

    // True when a file exists at filePath and some open tab's file name is exactly it.
    static bool doesTabExistInTabWidget(const QString& filePath, const QStringList& openFiles);

    QWidget* parent() const { return mParent; }

private:
    QString mPath;
    QWidget* mParent;
};

} // namespace Zavik::OpenCL::Tools
