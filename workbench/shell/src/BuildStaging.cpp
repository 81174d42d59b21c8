// BuildStaging.cpp - a run of the compiler on an Android device: its files pushed to a folder of
// the run's own on the device, its outputs pulled back, and that folder removed.
#include "shell/BuildDriver.h"

#include "common/AdbCommand.h"
#include "common/DeviceStaging.h"
#include "common/Paths.h"
#include "common/UserFiles.h"
#include "support/UserText.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace Zavik::OpenCL::Tools {

QString BuildDriver::deviceName(const QString& localPath) const {
    return QString::fromStdString(mStaging->folder()) + QFileInfo(localPath).fileName();
}

QString BuildDriver::deviceSourceName() const {
    // Its folder holds nothing else, as the folder of the copy here: a quoted include finds
    // nothing beside it on either side.
    return QString::fromStdString(mStaging->folder()) + QStringLiteral("src/") +
           QFileInfo(mSourceFile->fileName()).fileName();
}

QString BuildDriver::deviceFailure(const std::string& serial, const std::string& step, int exitCode,
                                   const std::string& printed) const {
    return deviceStateLine(serial, exitCode) +
           UserText(DescribeAdbFailure(step, exitCode, printed).c_str());
}

QString BuildDriver::deviceStateLine(const std::string& serial, int exitCode) const {
    // When adb itself did not run, asking it about the device tells nothing more.
    if (exitCode < 0) {
        return QString();
    }
    bool online = false;
    const std::string state = DescribeAdbDevice(mRunAdb.toStdString(), serial, &online);
    return online ? QString() : QString::fromStdString(state) + QLatin1Char('\n');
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

QString BuildDriver::userPathsInDeviceLog(const QString& log, const BuildTab& tab) const {
    QString named = log;
    named.replace(deviceSourceName(), tab.getFileName(), Qt::CaseSensitive);
    return QString::fromStdString(mStaging->hostPaths(named.toStdString()));
}

QStringList BuildDriver::forDeviceShell(const QStringList& arguments) {
    // The words after "-s", the serial and "shell" go through the device's shell.
    QStringList quoted = arguments.mid(0, 3);
    for (const QString& word : arguments.mid(3)) {
        quoted << QString::fromStdString(QuoteForDeviceShell(word.toStdString()));
    }
    return quoted;
}

void BuildDriver::convertFileNamesToRemote(const QString& localPaths, QString& devicePaths,
                                           const QString& deviceFolder) {
    devicePaths.clear();
    const QStringList parts = localPaths.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (!devicePaths.isEmpty()) {
            devicePaths += QLatin1Char(',');
        }
        devicePaths += deviceFolder + part.mid(part.lastIndexOf(QLatin1Char('/')) + 1);
    }
}

int BuildDriver::runAdb(const std::string& serial, const QStringList& arguments,
                        std::string* printed) {
    const QString adb = mRunAdb;
    std::vector<std::string> argv{"-s", serial};
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    std::string ignored;
    std::string* sink = printed != nullptr ? printed : &ignored;
    return RunAdbCommand(adb.toStdString(), argv, sink, -1, sink);
}

bool BuildDriver::stageOnDevice(const std::string& serial, const QString& localPaths) {
    // What builds of gone workbenches left on the device goes first.
    mStaging = std::make_unique<DeviceStaging>(mRunAdb.toStdString(), serial);
    QString failure;
    pushFilesToAndroidDevice(serial, localPaths, &failure);
    if (failure.isEmpty()) {
        return true;
    }
    mStageFailure = QStringLiteral("Failed to start RYX engine\n") + failure;
    return false;
}

void BuildDriver::pushFilesToAndroidDevice(const std::string& serial, const QString& localPaths,
                                           QString* failure) {
    for (const QString& path : localPaths.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString device =
            path == mSourceFile->fileName() ? deviceSourceName() : deviceName(path);
        std::string pushFailure;
        const int exitCode = mStaging->push(path.toStdString(), device.toStdString(), pushFailure);
        if (exitCode != 0 && failure != nullptr && failure->isEmpty()) {
            *failure = deviceStateLine(serial, exitCode) + UserText(pushFailure.c_str());
        }
    }
}

void BuildDriver::pullFilesFromAndroidDevice(const std::string& serial, const QString& localPaths,
                                             const QString& localDirectory) {
    for (const QString& path : localPaths.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A copy left from an earlier run must not pass for this run's output, and adb must not
        // write through what someone else left at the name.
        ClearUserEntry(
            QFile::encodeName(localDirectory + QLatin1Char('/') + QFileInfo(path).fileName())
                .toStdString());
        runAdb(serial, {QStringLiteral("pull"), deviceName(path), localDirectory});
    }
}

void BuildDriver::convertPulledFileToTemp(QTemporaryFile* file) {
    // What adb wrote there, never read through what someone else left at its name.
    std::string pulled;
    if (!ReadUserFile(QFile::encodeName(pulledCopyPath(file)).toStdString(), pulled)) {
        return;
    }
    const QByteArray bytes = QByteArray::fromStdString(pulled);
    QFile target(file->fileName());
    if (!target.open(QIODevice::ReadWrite)) {
        return;
    }
    target.write(bytes);
    target.close();
}

} // namespace Zavik::OpenCL::Tools
