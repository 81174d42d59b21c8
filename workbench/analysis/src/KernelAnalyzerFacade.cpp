// The analysis panel's state, its program calls, the kernel choice and argument binding, and the
// assignment restore. The run is in KernelAnalyzerRun.cpp, the results and the files they name in
// KernelAnalyzerResults.cpp, the widgets in KernelAnalyzerFacadeLayout.cpp.
#include "analysis/KernelAnalyzerFacade.h"

#include "analysis/KernelArgumentTable.h"

#include "common/AndroidIncludes.h"
#include "support/VornakErrorBox.h"
#include "support/WaitCursor.h"

#include "variables/ArgumentEditors.h"
#include "variables/CachedVariable.h"
#include "variables/KernelAnalyzerCache.h"
#include "variables/VariableAssignmentText.h"
#include "variables/VariableCreator.h"
#include "variables/VariableStore.h"

#include <QApplication>
#include <QComboBox>
#include <QErrorMessage>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kPingIntervalMs = 3000;
const QString kPleaseSelect = QStringLiteral("--Please Select--");
const char* const kDeviceIncludeDir = "/data/tmp/include/";

// The bytes of `result` up to its first NUL.
QString replyText(const std::vector<char>& result) {
    const auto end = std::find(result.begin(), result.end(), '\0');
    return QString::fromLatin1(result.data(), static_cast<int>(end - result.begin()));
}

} // namespace

// The boxes of the connection, and the parts of the form a server failure resets.
class KernelAnalyzerFacade::Hooks : public WidgetPanelHooks {
public:
    explicit Hooks(KernelAnalyzerFacade* panel) : WidgetPanelHooks(panel), mPanel(panel) {}
    void closeProgressDialog() override { mPanel->mProgressDialog->cancel(); }
    void enableAnalyzeButton() override { mPanel->mAnalyzeButton->setEnabled(true); }
    void clearForm() override { mPanel->clearForm(); }
    void clearKernelList() override { mPanel->mKernelComboBox->clear(); }

private:
    KernelAnalyzerFacade* mPanel;
};

KernelAnalyzerFacade::KernelAnalyzerFacade(QWidget* parent)
    : QWidget(parent), mErrorMessage(std::make_unique<QErrorMessage>()),
      mHooks(std::make_unique<Hooks>(this)), mConnection(*mHooks),
      mKernelCache(std::make_unique<KernelAnalyzerCache>()) {
    buildLayout();
    KernelArgumentTable::Settings settings;
    mArgumentBinder = new KernelArgumentTable(
        mArgumentsTable, settings, [this] { return kernelName(); }, this);
    mArgumentBinder->setKernelCache(mKernelCache.get());

    VariableCreator* variables = VariableCreator::GetInstance(nullptr);
    connect(variables, &VariableCreator::VariableDeleted, this,
            &KernelAnalyzerFacade::ClearDeletedVariable);
    connect(variables, &VariableCreator::VariableEdited, this,
            &KernelAnalyzerFacade::setKernelToAnalyze);
}

KernelAnalyzerFacade::~KernelAnalyzerFacade() {
    mClosing = true;
    // A running analysis ends with the panel: its thread is cut and waited for before the
    // buffers it writes go.
    delete mAnalysisMessenger.data();
    // The abort message and the wait for the server are the connection's destructor's.
}

void KernelAnalyzerFacade::setKernelAnalyzerFacadeData(E_DeviceOptions device,
                                                       const QString& buildOptions, const QString&,
                                                       const QString& source, const QString& serial,
                                                       unsigned minPort, unsigned maxPort) {
    mConnection.mRemoteDevice = !serial.isEmpty();
    if (device != mDeviceType) {
        mDeviceType = device;
        mDeviceChanged = true;
    }
    if (!IsProfilingEnabledOnCurrentDevice()) {
        mProfilingPoints.clear();
        emit ILProfilingPointsChanged();
    }
    if (buildOptions != mBuildOptions) {
        mBuildOptions = buildOptions;
        mOptionsChanged = true;
    }
    mConnection.mDeviceSerial = serial;
    mConnection.mMinPort = minPort;
    mConnection.mMaxPort = maxPort;
    if (!source.isEmpty() && source != mSourceCode) {
        mSourceCode = source;
        mSourceChanged = true;
    }
}

void KernelAnalyzerFacade::setVariableLists(VariableStore* variables) {
    mVariables = variables;
    mArgumentBinder->setVariableLists(variables);
    setAssignedVariablesByKernels();
}

QString KernelAnalyzerFacade::iterationsText() const {
    return mIterationsEdit->text();
}

void KernelAnalyzerFacade::setIterationsText(const QString& text) {
    mIterationsEdit->setText(text);
}

QString KernelAnalyzerFacade::selectedKernelText() const {
    return mKernelComboBox->currentText();
}

std::string KernelAnalyzerFacade::kernelName() const {
    return mKernelComboBox->currentText().toLatin1().toStdString();
}

unsigned long KernelAnalyzerFacade::deviceTypeValue() const {
    switch (mDeviceType) {
    case DEVICE_GRAPHICS:
        return 4;
    case DEVICE_COPROCESSOR:
        return 8;
    default:
        return 2;
    }
}

// --- Program calls ---

void KernelAnalyzerFacade::refreshKernelAnalyzer() {
    // A command that reaches the panel while one of its exchanges runs (input is held back
    // then, but assistive tools act directly) waits for nothing: it is dropped.
    if (mRunning || mConnection.exchangeUnderWay()) {
        return;
    }
    if (mConnection.mRemoteDevice && !mConnection.checkRemoteDeviceIsOnline()) {
        QMessageBox::critical(this, QStringLiteral("Error!"),
                              QStringLiteral("Remote device \"") + mConnection.mDeviceSerial +
                                  QStringLiteral("\" is offline."),
                              QMessageBox::Ok);
        return;
    }
    mKernelSelected = false;
    if (!mConnection.mServerActive) {
        mConnection.createKernelAnalyzer();
        if (!mConnection.mServerActive) {
            return;
        }
    }
    WaitCursor cursor;
    try {
        emit ServerCreated();
        clearForm();
        mKernelComboBox->clear();
        mKernelSelected = false;
        mConnection.mPingTimer->stop();
        updateKernelAnalyzer();
        mAnalyzeButton->setEnabled(true);
        mConnection.mPingTimer->start(kPingIntervalMs);
        mOptionsChanged = false;
        mDeviceChanged = false;
        mSourceChanged = false;
    } catch (const std::string& failure) {
        cursor.restore();
        QMessageBox::critical(this, QStringLiteral("Error!"), QString::fromStdString(failure),
                              QMessageBox::Ok);
    }
}

void KernelAnalyzerFacade::updateKernelAnalyzer() {
    QString source = mSourceCode;
    if (source.contains(QStringLiteral("struct"))) {
        if (source.contains(QStringLiteral("#pragma pack"))) {
            if (QApplication::overrideCursor() != nullptr) {
                QApplication::restoreOverrideCursor();
            }
            mErrorMessage->showMessage(
                QStringLiteral("Please note - Currently #pragma pack(x) where x != 1 is not "
                               "supported. \nAnalyses with structs might not work properly"));
        }
        source.prepend(QStringLiteral("#pragma pack(1)\n"));
    }
    const unsigned long device = deviceTypeValue();
    std::unique_ptr<Messenger> messenger(mConnection.makeMessenger());

    std::string options = mBuildOptions.toLatin1().toStdString();
    if (mConnection.mRemoteDevice) {
        const int pushed = PushIncludesToAndroidDevice(
            mSourceCode.toLatin1().toStdString(), options, mConnection.mAdbPath.toStdString(),
            mConnection.mDeviceSerial.toStdString(), kDeviceIncludeDir);
        if (pushed != 0) {
            if (QApplication::overrideCursor() != nullptr) {
                QApplication::restoreOverrideCursor();
            }
            QMessageBox::critical(this, QStringLiteral("Error!"),
                                  QStringLiteral("Failed to push include files to Android device"),
                                  QMessageBox::Ok);
            return;
        }
        std::string remote;
        ConvertBuildOptionsToRemote(options, remote, kDeviceIncludeDir);
        options = remote;
    }

    mConnection.sendFuntionIndexToServer(messenger.get(), FUNC_updateKernelAnalyzer);
    const QByteArray sourceBytes = source.toLatin1();
    mConnection.sendArgumentToServer(messenger.get(), FUNC_updateKernelAnalyzer, 0, &sourceBytes,
                                     true);
    mConnection.sendArgumentToServer(messenger.get(), FUNC_updateKernelAnalyzer, 1, &device, true);
    const QByteArray optionBytes = QByteArray::fromStdString(options);
    mConnection.sendArgumentToServer(messenger.get(), FUNC_updateKernelAnalyzer, 2, &optionBytes,
                                     true);
    if (mConnection.mResult.empty()) {
        throw std::string("Could not read build results from server.");
    }
    const QString reply = replyText(mConnection.mResult);
    if (reply == QStringLiteral("&")) {
        throw std::string("No kernels found in the code, can't analyze");
    }
    // The log may itself hold "&": the kernel text follows the last one.
    const int split = reply.lastIndexOf(QLatin1Char('&'));
    const QString log = split < 0 ? reply : reply.left(split);
    if (!log.isEmpty()) {
        throw "Build failed, can't analyze kernels\nBuild fail log:\n" + log.toStdString();
    }
    if (!mKernelCache->Update(reply)) {
        throw std::string("Failed to update cache with data from server");
    }
    mConnection.sendFuntionIndexToServer(messenger.get(), FUNC_GetAllProgramKernels);
    const QStringList names = replyText(mConnection.mResult).split(QLatin1Char(';'));

    mKernelComboBox->clear();
    mKernelComboBox->addItem(kPleaseSelect);
    for (const QString& name : names) {
        mKernelComboBox->addItem(QIcon(QStringLiteral(":images/kernel.png")), name);
    }
    if (names.size() == 1) {
        mKernelComboBox->setCurrentIndex(1);
        setKernelToAnalyze();
    } else if (!mSelectedKernel.isEmpty()) {
        setSelectedKernel(mSelectedKernel);
    }
}

void KernelAnalyzerFacade::UnSetKernelArgument(Messenger* messenger, int index) {
    mConnection.mPingTimer->stop();
    mConnection.sendFuntionIndexToServer(messenger, FUNC_UnSetKernelArgument);
    const unsigned int argument = static_cast<unsigned int>(index);
    mConnection.sendArgumentToServer(messenger, FUNC_UnSetKernelArgument, 0, &argument, true);
    mConnection.checkResultForError();
    mConnection.mPingTimer->start(kPingIntervalMs);
}

// --- Kernel choice ---

void KernelAnalyzerFacade::setKernelToAnalyze() {
    // Inside a run or another exchange the server is busy; the table is rebuilt with the next
    // choice.
    if (mRunning || mClosing || mConnection.exchangeUnderWay()) {
        return;
    }
    mConnection.mPingTimer->stop();
    const QString current = mKernelComboBox->currentText();
    if (current.isEmpty()) {
        mSelectedKernel.clear();
        return;
    }
    if (current == kPleaseSelect) {
        mSelectedKernel.clear();
        clearForm();
        mKernelSelected = false;
        return;
    }
    std::unique_ptr<Messenger> messenger(mConnection.makeMessenger());
    try {
        mConnection.sendFuntionIndexToServer(messenger.get(), FUNC_SetAnalyzedKernel);
        const QByteArray name = current.toLatin1();
        mConnection.sendArgumentToServer(messenger.get(), FUNC_SetAnalyzedKernel, 0, &name, true);
        const QString reply = replyText(mConnection.mResult);
        mConnection.mPingTimer->start(kPingIntervalMs);
        if (!reply.isEmpty()) {
            throw reply.toStdString();
        }
        mSelectedKernel = current;
        std::vector<std::string> names;
        std::vector<std::string> types;
        std::vector<std::string> addressQualifiers;
        std::vector<std::string> accessQualifiers;
        std::vector<CachedVariable*> variables;
        mKernelCache->GetDetails(kernelName(), names, types, addressQualifiers, accessQualifiers,
                                 variables);
        addArgsToTable(accessQualifiers, addressQualifiers, types, names, variables);
        if (mKernelCache->DoesKernelHaveResults(kernelName())) {
            unsigned long best = 0;
            unsigned long worst = 0;
            mKernelCache->GetResultsFromCache(kernelName(), mResults, best, worst);
            QString bestConfig = QStringLiteral("NONE");
            QString bestTime;
            QString worstConfig = QStringLiteral("NONE");
            QString worstTime;
            fillConfigurationComboBox(static_cast<unsigned>(best), static_cast<unsigned>(worst),
                                      bestConfig, bestTime, worstConfig, worstTime);
            updateGUIWithResults(
                static_cast<unsigned>(mKernelCache->GetKernelSelectedConfig(kernelName())),
                bestConfig, bestTime, worstConfig, worstTime);
        }
        mKernelSelected = true;
        if (mDeviceType == DEVICE_GRAPHICS && !mConnection.mRemoteDevice) {
            GetProfilingPoints(mBuildOptions.toStdString(), true);
        }
    } catch (const std::string& failure) {
        mKernelSelected = false;
        QMessageBox::critical(this, QStringLiteral("Error!"), QString::fromStdString(failure),
                              QMessageBox::Ok);
    }
}

void KernelAnalyzerFacade::setSelectedKernel(const QString& name) {
    const int found = mKernelComboBox->findText(name, Qt::MatchCaseSensitive);
    if (found < 0) {
        mKernelComboBox->setCurrentIndex(0);
        return;
    }
    mKernelComboBox->setCurrentIndex(found);
    setKernelToAnalyze();
}

void KernelAnalyzerFacade::addArgsToTable(std::vector<std::string>& accessQualifiers,
                                          std::vector<std::string>& addressQualifiers,
                                          std::vector<std::string>& types,
                                          std::vector<std::string>& names,
                                          std::vector<CachedVariable*>& variables) {
    clearForm();
    mArgumentBinder->addArgsToTable(accessQualifiers, addressQualifiers, types, names, variables);
}

// --- Binding ---

void KernelAnalyzerFacade::assignVarToRow(int row, int col) {
    if (col != 5 || mPressedButtons != Qt::LeftButton) {
        return;
    }
    mArgumentBinder->assignVarToRow(row, &mPressedPos);
}

void KernelAnalyzerFacade::assignSelectedVar() {
    const int row = mArgumentsTable->currentRow();
    if (row < 0) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Please select an argument to assign"),
                             QMessageBox::Ok);
        return;
    }
    if (mArgumentsTable->item(row, 5) != nullptr) {
        assignVarToRow(row, 5);
    }
}

void KernelAnalyzerFacade::unAssignVarFromRow(const QPoint& pos) {
    if (mArgumentsTable->itemAt(pos) == nullptr) {
        return;
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Un-assign Variable"));
    QAction* chosen = menu.exec(mArgumentsTable->viewport()->mapToGlobal(pos));
    if (chosen != nullptr && chosen->text() == QStringLiteral("Un-assign Variable")) {
        unAssignSelectedVar();
    }
}

void KernelAnalyzerFacade::unAssignSelectedVar() {
    const int row = mArgumentsTable->currentRow();
    if (row < 0) {
        QMessageBox::warning(this, QStringLiteral("Warning!"),
                             QStringLiteral("Please select an argument to un-assign"),
                             QMessageBox::Ok);
        return;
    }
    try {
        if (mArgumentBinder->unassignRow(row) && !mRunning && !mConnection.exchangeUnderWay()) {
            std::unique_ptr<Messenger> messenger(mConnection.makeMessenger());
            UnSetKernelArgument(messenger.get(), row);
        }
    } catch (const std::string& failure) {
        ShowVornakError(failure);
    }
}

void KernelAnalyzerFacade::ClearDeletedVariable(const QVector<CachedVariable*>& variables) {
    for (int row = 0; row < mArgumentsTable->rowCount(); ++row) {
        QTableWidgetItem* cell = mArgumentsTable->item(row, 5);
        if (cell == nullptr) {
            continue;
        }
        for (const CachedVariable* variable : variables) {
            if (variable == nullptr || variable->getVariable() == nullptr ||
                QString::fromStdString(variable->getVariable()->Name()) != cell->text()) {
                continue;
            }
            cell->setText(KernelArgumentTable::kClickToAssign);
            // A running analysis has its own copy on the server and unbinds every argument
            // when it ends; a server that is gone has nothing to unbind.
            if (mRunning || mClosing || !mConnection.mServerActive ||
                mConnection.exchangeUnderWay()) {
                continue;
            }
            try {
                std::unique_ptr<Messenger> messenger(mConnection.makeMessenger());
                UnSetKernelArgument(messenger.get(), row);
            } catch (const std::string& failure) {
                QMessageBox::critical(this, QStringLiteral("Error!"),
                                      QString::fromStdString(failure), QMessageBox::Ok);
            }
        }
    }
}

// --- Assignment restore ---

QString KernelAnalyzerFacade::getAssignedVariablesByKernels() const {
    return mKernelCache->GetVarsByKernels();
}

void KernelAnalyzerFacade::setAssignedVariablesByKernels() {
    if (mVarsByKernelText.isEmpty() || mVariables == nullptr) {
        return;
    }
    RestoreVariableAssignments(mVarsByKernelText, *mKernelCache, mVariables->buffers(),
                               mVariables->images(), mVariables->samplers(),
                               [this] { setKernelToAnalyze(); });
}

} // namespace Zavik::OpenCL::Tools
