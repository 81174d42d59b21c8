// BuildStaging.cpp - a run of the compiler on an Android device: its files pushed to the device's
// staging directory, its outputs pulled back, and what it left there removed.
#include "shell/BuildDriver.h"

#include "common/AdbCommand.h"
#include "common/AndroidIncludes.h"
#include "common/Paths.h"
#include "common/UserFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace Zavik::OpenCL::Tools {

const QString BuildDriver::kDeviceStagingDir = QStringLiteral("/data/tmp/");
const QString BuildDriver::kDeviceIncludeDir = QStringLiteral("/data/tmp/include/");

QString BuildDriver::deviceName(const QString& localPath) {
    return kDeviceStagingDir + QFileInfo(localPath).fileName();
}

QString BuildDriver::deviceFailure(const std::string& serial, const std::string& step, int exitCode,
                                   const std::string& printed) const {
    QString text;
    // When adb itself did not run, asking it about the device tells nothing more.
    if (exitCode >= 0) {
        bool online = false;
        const std::string state =
            DescribeAdbDevice(mWindow.adbPath().toStdString(), serial, &online);
        if (!online) {
            text = QString::fromStdString(state) + QLatin1Char('\n');
        }
    }
    return text + QString::fromLocal8Bit(DescribeAdbFailure(step, exitCode, printed).c_str());
}

QString BuildDriver::pulledCopyPath(const QTemporaryFile* file) {
    // The device's copy has the temporary file's name; the pull puts it in the per-user
    // directory, wherever the temporary file itself lies.
    return QString::fromStdString(GetTempDir()) + QFileInfo(file->fileName()).fileName();
}

void BuildDriver::fetchRemoteOutputs(const std::string& serial) {
    QString tempDir = QString::fromStdString(GetTempDir());
    tempDir.chop(1);
    const QString outputs = mLogFile->fileName() + "," + mLlvmFile->fileName() + "," +
                            mAsmFile->fileName() + "," + mIrFile->fileName() + ",";
    pullFilesFromAndroidDevice(serial, outputs, tempDir);
    for (QTemporaryFile* file : {mLogFile.get(), mLlvmFile.get(), mAsmFile.get(), mIrFile.get()}) {
        convertPulledFileToTemp(file);
        // The temporary file holds the output now; the copy would only pile up.
        QFile::remove(pulledCopyPath(file));
    }
}

void BuildDriver::removeStagedFiles(const VNOptions& options, const QString& code, bool link) {
    mStaged = false;
    removeFilesFromAndroidDevice(options.deviceSerial, link ? mLinkFiles : mSourceFile->fileName());
    if (!link && !mStagedHeaderOptions.empty()) {
        RemoveIncludesFromAndroidDevice(code.toStdString(), mStagedHeaderOptions,
                                        mWindow.adbPath().toStdString(), options.deviceSerial,
                                        kDeviceIncludeDir.toStdString());
    }
    mStagedHeaderOptions.clear();
}

QStringList BuildDriver::forDeviceShell(const QStringList& arguments) {
    // The words after "-s", the serial and "shell" go through the device's shell.
    QStringList quoted = arguments.mid(0, 3);
    for (const QString& word : arguments.mid(3)) {
        quoted << QString::fromStdString(QuoteForDeviceShell(word.toStdString()));
    }
    return quoted;
}

void BuildDriver::convertFileNamesToRemote(const QString& localPaths, QString& devicePaths) {
    devicePaths.clear();
    const QStringList parts = localPaths.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (!devicePaths.isEmpty()) {
            devicePaths += QLatin1Char(',');
        }
        devicePaths += kDeviceStagingDir + part.mid(part.lastIndexOf(QLatin1Char('/')) + 1);
    }
}

int BuildDriver::runAdb(const std::string& serial, const QStringList& arguments,
                        std::string* printed) {
    const QString adb = mWindow.adbPath();
    std::vector<std::string> argv{"-s", serial};
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    std::string ignored;
    std::string* sink = printed != nullptr ? printed : &ignored;
    return RunAdbCommand(adb.toStdString(), argv, sink, -1, sink);
}

bool BuildDriver::stageOnDevice(const std::string& serial, const QString& localPaths) {
    mStaged = true;
    QString failure;
    pushFilesToAndroidDevice(serial, localPaths, kDeviceStagingDir, &failure);
    if (failure.isEmpty()) {
        return true;
    }
    restoreCursor();
    mWindow.showCritical(QStringLiteral("Error!"),
                         QStringLiteral("Failed to start RYX engine\n") + failure);
    return false;
}

void BuildDriver::pushFilesToAndroidDevice(const std::string& serial, const QString& localPaths,
                                           const QString& deviceDirectory, QString* failure) {
    for (const QString& path : localPaths.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        std::string printed;
        const int exitCode =
            runAdb(serial, {QStringLiteral("push"), path, deviceDirectory}, &printed);
        if (exitCode != 0 && failure != nullptr && failure->isEmpty()) {
            *failure = deviceFailure(
                serial, "push of " + path.toStdString() + " to " + deviceDirectory.toStdString(),
                exitCode, printed);
        }
    }
}

void BuildDriver::removeFilesFromAndroidDevice(const std::string& serial,
                                               const QString& localPaths) {
    QString devicePaths;
    convertFileNamesToRemote(localPaths, devicePaths);
    for (const QString& path : devicePaths.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        runAdb(serial, {QStringLiteral("shell"), QStringLiteral("rm"),
                        QString::fromStdString(QuoteForDeviceShell(path.toStdString()))});
    }
}

void BuildDriver::pullFilesFromAndroidDevice(const std::string& serial, const QString& localPaths,
                                             const QString& localDirectory) {
    QString devicePaths;
    convertFileNamesToRemote(localPaths, devicePaths);
    for (const QString& path : devicePaths.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A copy left from an earlier run must not pass for this run's output, and adb must not
        // write through what someone else left at the name.
        ClearUserEntry(
            QFile::encodeName(localDirectory + QLatin1Char('/') + QFileInfo(path).fileName())
                .toStdString());
        runAdb(serial, {QStringLiteral("pull"), path, localDirectory});
    }
    removeFilesFromAndroidDevice(serial, localPaths);
}

void BuildDriver::convertPulledFileToTemp(QTemporaryFile* file) {
    QFile pulled(pulledCopyPath(file));
    if (!pulled.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = pulled.readAll();
    QFile target(file->fileName());
    if (!target.open(QIODevice::ReadWrite)) {
        return;
    }
    target.write(bytes);
    target.close();
}

} // namespace Zavik::OpenCL::Tools
