// The analysis panel's widgets: the kernel row, the argument and size boxes, the results box with
// its three tables, and the operations that read or clear them.
#include "analysis/AnalyzerPanelView.h"

#include "arguments/KernelArgumentTable.h"
#include "support/UserText.h"

#include "common/KitError.h"
#include "support/PanelLayout.h"
#include "support/TableRows.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Zavik::OpenCL::Tools {

namespace {

// What a new panel's size fields hold.
const QString kNewSizeText = QStringLiteral("0");

const QString kConfigHeader = QStringLiteral("G (X , Y , Z) : L (X , Y , Z)");

QLabel* label(const QString& text, QWidget* parent) {
    auto* widget = new QLabel(text, parent);
    widget->setAccessibleName(text);
    return widget;
}

QPushButton* fixedButton(const QString& text, const QString& measured, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(measured));
    return button;
}

QTableWidget* resultTable(const QString& headers, QWidget* parent) {
    const QStringList titles = headers.split(QStringLiteral(":"));
    auto* table = new QTableWidget(0, static_cast<int>(titles.size()), parent);
    table->setHorizontalHeaderLabels(titles);
    keepRows(table, 2);
    // Tab goes on to the next control; the arrow keys move between the cells.
    table->setTabKeyNavigation(false);
    return table;
}

// The view settings the argument, iteration and variable tables share.
void plainView(QTableWidget* table, QAbstractItemView::SelectionBehavior selection) {
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(selection);
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
}

// The times are written with all their digits ("17.6856", "0.000123456"): the columns of the
// tables of times follow their contents whenever they change or come into view, and only the
// last one takes the room left over.
void timesView(QTableWidget* table) {
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
}

// A result the user reads, and copies: read-only, so that Tab reaches it and a screen reader
// reads it (a disabled field is passed over).
QLineEdit* readOnlyField(QWidget* parent, const QString& name) {
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setAccessibleName(name);
    return field;
}

} // namespace

// Gives the keyboard focus back to the button it watches when the button is enabled again and
// the focus is still where it went when the button was disabled (or nowhere).
class AnalyzerPanelView::FocusReturn : public QObject {
public:
    explicit FocusReturn(QWidget* button) : QObject(button), mButton(button) {
        button->installEventFilter(this);
    }
    void disable() {
        const bool focused = mButton->hasFocus();
        mButton->setEnabled(false);
        mWaiting = focused;
        mMovedTo = focused ? mButton->window()->focusWidget() : nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == mButton && event->type() == QEvent::EnabledChange && mButton->isEnabled() &&
            mWaiting) {
            mWaiting = false;
            QWidget* now = mButton->window()->focusWidget();
            if (now == nullptr || now == mMovedTo) {
                mButton->setFocus(Qt::OtherFocusReason);
            }
        }
        return false;
    }

private:
    QWidget* mButton;
    QPointer<QWidget> mMovedTo;
    bool mWaiting = false;
};

AnalyzerPanelView::AnalyzerPanelView(QWidget* panel) {
    buildLayout(panel);
    mFocusReturn = new FocusReturn(mAnalyzeButton);
}

void AnalyzerPanelView::disableAnalyzeForRun() {
    mFocusReturn->disable();
}

AnalyzerPanelView::~AnalyzerPanelView() = default;

std::string AnalyzerPanelView::kernelName() const {
    return UserBytes(mKernelComboBox->currentText());
}

QHBoxLayout* AnalyzerPanelView::CreateKernelSelectionLayout(QWidget* panel) {
    auto* row = new QHBoxLayout;
    QLabel* kernelLabel = label(QStringLiteral(" Select Kernel to Analyze:"), panel);
    row->addWidget(kernelLabel);
    mKernelComboBox = new QComboBox(panel);
    kernelLabel->setBuddy(mKernelComboBox);
    // The kernel names come after the box was first shown: it takes the width of the longest
    // of them, and a narrow panel does not squeeze it below that, so that none is cut.
    mKernelComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mKernelComboBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(mKernelComboBox);
    mRefreshButton = fixedButton(QStringLiteral("Refresh kernel(s)"),
                                 QStringLiteral("    Refresh kernel(s)    "), panel);
    row->addWidget(mRefreshButton);
    mAnalyzeButton =
        fixedButton(QStringLiteral("Analyze"), QStringLiteral("    Analyze    "), panel);
    row->addWidget(mAnalyzeButton);
    mDeepAnalysisButton =
        fixedButton(QStringLiteral("Deep Analysis"), QStringLiteral("  Deep Analysis  "), panel);
    row->addWidget(mDeepAnalysisButton);
    return row;
}

QGroupBox* AnalyzerPanelView::CreateKernelArgumentsTable(QWidget* panel) {
    auto* box = new QGroupBox(QStringLiteral("Kernel Arguments"), panel);
    box->setAccessibleName(box->title());
    auto* layout = new QVBoxLayout(box);
    mArgumentsTable = resultTable(KernelArgumentTable::kHeaders, box);
    mArgumentsTable->setAccessibleName(box->title());
    plainView(mArgumentsTable, QAbstractItemView::SelectRows);
    layout->addWidget(mArgumentsTable);

    mArgumentsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    return box;
}

QGroupBox* AnalyzerPanelView::CreateGroupSizeTable(QWidget* panel) {
    auto* box = new QGroupBox(QStringLiteral("Workgroup size definitions"), panel);
    box->setAccessibleName(box->title());
    auto* outer = new QGridLayout(box);
    auto* inner = new QGridLayout;

    auto* globalValidator = new QIntValidator(0, 2147483647, box);
    auto* localValidator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(\\d+)(,\\s*\\d+)*")), box);
    inner->addWidget(label(QStringLiteral("Global size:"), box), 0, 1, Qt::AlignTop);
    inner->addWidget(label(QStringLiteral("Local size(s):"), box), 0, 2, Qt::AlignTop);
    const QStringList axes = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
    for (int d = 0; d < 3; ++d) {
        inner->addWidget(label(axes[d] + QStringLiteral(":"), box), d + 1, 0, Qt::AlignTop);
        auto* global = new QLineEdit(kNewSizeText, box);
        global->setValidator(globalValidator);
        global->setAccessibleName(QStringLiteral("Global size ") + axes[d]);
        auto* local = new QLineEdit(kNewSizeText, box);
        local->setValidator(localValidator);
        local->setToolTip(
            QStringLiteral("Acceptable input is a comma delimited list of unsigned integers."));
        local->setAccessibleName(QStringLiteral("Local size ") + axes[d]);
        auto* automatic = new QPushButton(QStringLiteral("Auto"), box);
        // Three buttons read "Auto": each is named with the axis it sets.
        automatic->setAccessibleName(QStringLiteral("Auto ") + axes[d]);
        automatic->setToolTip(automatic->accessibleName());
        inner->addWidget(global, d + 1, 1, Qt::AlignTop);
        inner->addWidget(local, d + 1, 2, Qt::AlignTop);
        inner->addWidget(automatic, d + 1, 3, Qt::AlignTop);
        mGlobalSizeEdits[d] = global;
        mLocalSizeEdits[d] = local;
        mAutoButtons[d] = automatic;
    }

    mIterationsEdit = new QLineEdit(NewIterationsText(), box);
    mIterationsEdit->setValidator(new QIntValidator(1, 2147483647, box));
    mIterationsEdit->setToolTip(QStringLiteral("Acceptable input is unsigned integers > 0"));
    mIterationsEdit->setAccessibleName(QStringLiteral("Number of iterations:"));

    outer->addLayout(inner, 0, 0, 1, 3, Qt::AlignTop);
    outer->addWidget(label(QStringLiteral("Number of iterations:"), box), 1, 0, Qt::AlignTop);
    outer->addWidget(mIterationsEdit, 1, 1, Qt::AlignTop);
    outer->setRowStretch(0, 1);
    outer->setRowStretch(1, 4);
    return box;
}

QGridLayout* AnalyzerPanelView::CreateConfigurationChooser(QWidget* panel) {
    auto* grid = new QGridLayout;
    mBestConfigEdit = readOnlyField(panel, QStringLiteral("Best Configuration:"));
    mBestTimeEdit = readOnlyField(panel, QStringLiteral("Best Execution Time (ms):"));
    mWorstConfigEdit = readOnlyField(panel, QStringLiteral("Worst Configuration:"));
    mWorstTimeEdit = readOnlyField(panel, QStringLiteral("Worst Execution Time (ms):"));
    grid->addWidget(label(QStringLiteral("Best Configuration:"), panel), 0, 0);
    grid->addWidget(mBestConfigEdit, 0, 1);
    grid->addWidget(label(QStringLiteral("Execution Time (ms):"), panel), 0, 2);
    grid->addWidget(mBestTimeEdit, 0, 3);
    grid->addWidget(label(QStringLiteral("Worst Configuration:"), panel), 1, 0);
    grid->addWidget(mWorstConfigEdit, 1, 1);
    grid->addWidget(label(QStringLiteral("Execution Time (ms):"), panel), 1, 2);
    grid->addWidget(mWorstTimeEdit, 1, 3);
    QLabel* configLabel = label(QStringLiteral("Select Configuration:"), panel);
    grid->addWidget(configLabel, 2, 0);
    mConfigComboBox = new QComboBox(panel);
    configLabel->setBuddy(mConfigComboBox);
    mConfigComboBox->addItem(kConfigHeader);
    grid->addWidget(mConfigComboBox, 2, 1, 1, 3);
    // A configuration's text ("G(1024,0,0):L(128,0,0)") is longer than a time: give it the room.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    return grid;
}

QWidget* AnalyzerPanelView::CreateIterationDetailsTable(QWidget* panel) {
    auto* page = new QWidget(panel);
    auto* grid = new QGridLayout(page);
    mIterationTable = resultTable(QStringLiteral("Iteration #:Total:Queue:Submit:Execution"), page);
    mIterationTable->setAccessibleName(QStringLiteral("Execution Iteration Times (ms)"));
    plainView(mIterationTable, QAbstractItemView::SelectItems);
    timesView(mIterationTable);
    mIterationTable->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->addWidget(mIterationTable, 0, 0, 3, 6);
    return page;
}

QWidget* AnalyzerPanelView::CreateVariableTimesTable(QWidget* panel) {
    auto* page = new QWidget(panel);
    auto* grid = new QGridLayout(page);
    mVariableTimesTable =
        resultTable(QStringLiteral("Name:Read Time:Read Back Time:Input/Output"), page);
    mVariableTimesTable->setAccessibleName(QStringLiteral("Variable Handling"));
    plainView(mVariableTimesTable, QAbstractItemView::SelectItems);
    // An output's path takes the room the other columns leave, over as many lines as it needs:
    // the table is never wider than its view, so the whole path is in reach of a click, however
    // the table was sized when the run's results came.
    mVariableTimesTable->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    mVariableTimesTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    mVariableTimesTable->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->addWidget(mVariableTimesTable, 0, 0, 3, 6);
    return page;
}

QGroupBox* AnalyzerPanelView::CreateAnalysisResultsBox(QWidget* panel) {
    auto* box = new QGroupBox(QStringLiteral(" Analysis Results "), panel);
    box->setAccessibleName(QStringLiteral("Analysis Results"));
    auto* grid = new QGridLayout(box);
    grid->addLayout(CreateConfigurationChooser(panel), 0, 0);

    mResultsTabs = new QTabWidget(box);
    mResultsTabs->setTabPosition(QTabWidget::South);

    auto* statsPage = new QWidget(box);
    auto* statsGrid = new QGridLayout(statsPage);
    mStatisticsTable =
        resultTable(QStringLiteral("Measurement:Total:Queue:Submit:Execution"), statsPage);
    mStatisticsTable->setAccessibleName(QStringLiteral("Execution Statistics"));
    // Results are read, never typed over.
    mStatisticsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    timesView(mStatisticsTable);
    mStatisticsTable->setContextMenuPolicy(Qt::CustomContextMenu);
    statsGrid->addWidget(mStatisticsTable, 0, 0);

    mResultsTabs->addTab(statsPage, QStringLiteral("Execution Statistics"));
    mResultsTabs->addTab(CreateIterationDetailsTable(panel),
                         QStringLiteral("Execution Iteration Times (ms)"));
    mResultsTabs->addTab(CreateVariableTimesTable(panel), QStringLiteral("Variable Handling"));
    grid->addWidget(mResultsTabs, 3, 0);
    return box;
}

void AnalyzerPanelView::buildLayout(QWidget* panel) {
    // The progress dialog is shown only by a run: its automatic show after the minimum duration
    // and its automatic reset and close at the maximum are turned off, so it neither appears by
    // itself after the panel was made nor vanishes in the middle of a run. Its Cancel and close
    // buttons (and Escape) stop the run.
    mProgressDialog = new QProgressDialog(QString(), QString(), 0, 0, panel,
                                          Qt::Dialog | Qt::CustomizeWindowHint |
                                              Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    mProgressDialog->setWindowTitle(QStringLiteral("Analyzing"));
    // Its bar, set directly (showRunProgressValue).
    mProgressBar = mProgressDialog->findChild<QProgressBar*>();
    mProgressBar->setAccessibleName(QStringLiteral("Analysis progress"));
    // Escape's stop offered as a button of its own, which Tab and a screen reader reach.
    mProgressDialog->setCancelButtonText(QStringLiteral("Cancel"));
    mProgressDialog->setAutoReset(false);
    mProgressDialog->setAutoClose(false);
    mProgressDialog->setMinimumDuration(0);
    mProgressDialog->cancel();
    mProgressDialog->hide();

    auto* layout = new QGridLayout(panel);
    layout->setSpacing(6);
    layout->setContentsMargins(5, 5, 5, 5);

    mMainTabs = new QTabWidget(panel);
    auto* assignPage = new QWidget(mMainTabs);
    auto* resultsPage = new QWidget(mMainTabs);
    auto* deepPage = new QWidget(mMainTabs);

    QHBoxLayout* kernelRow = CreateKernelSelectionLayout(panel);

    // The pages scroll on a short screen: the window keeps to the screen, and the tables keep
    // room for rows.
    auto* splitter = new QSplitter(Qt::Vertical, assignPage);
    splitter->addWidget(CreateKernelArgumentsTable(panel));
    splitter->addWidget(CreateGroupSizeTable(panel));
    splitter->setSizes({700, 200});
    keepParts(splitter);
    auto* assignLayout = new QVBoxLayout(assignPage);
    assignLayout->addWidget(scrollingPage(splitter, assignPage));

    auto* resultsLayout = new QVBoxLayout(resultsPage);
    resultsLayout->addWidget(scrollingPage(CreateAnalysisResultsBox(panel), resultsPage));

    mMainTabs->addTab(assignPage, QStringLiteral("Assign Parameters"));
    mMainTabs->addTab(resultsPage, QStringLiteral("Analysis Results"));
    mMainTabs->addTab(deepPage, QStringLiteral("Deep Kernel Analysis Results"));

    layout->addLayout(kernelRow, 0, 0, 1, 6);
    layout->addWidget(mMainTabs, 1, 0, 6, 6);
}

// --- Work-group sizes ---

void AnalyzerPanelView::CheckWorkGroupSizes(QString& text) {
    text = text.simplified();
    if (text.contains(QLatin1Char(' '))) {
        throw KitError("Work group sizes string can't contain whitespaces.");
    }
    if (text.contains(QLatin1Char('-'))) {
        throw KitError("Work group sizes string can't contain negative numbers.\nFor range "
                       "use x:y not x-y");
    }
}

void AnalyzerPanelView::ValidateAllWorkGroupSizes() const {
    for (QLineEdit* field : mGlobalSizeEdits) {
        QString text = field->text();
        CheckWorkGroupSizes(text);
    }
    for (QLineEdit* field : mLocalSizeEdits) {
        if (field->isEnabled()) {
            QString text = field->text();
            CheckWorkGroupSizes(text);
        }
    }
}

QString AnalyzerPanelView::groupSizesText() const {
    QStringList parts;
    for (QLineEdit* field : mGlobalSizeEdits) {
        parts << field->text();
    }
    for (QLineEdit* field : mLocalSizeEdits) {
        parts << field->text();
    }
    return parts.join(QLatin1Char(';'));
}

namespace {

// The six field texts of a session text of sizes.
QStringList GroupSizeFields(const QString& text) {
    QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.size() < 6) {
        throw KitError("Could not load global/local group sizes");
    }
    return parts.mid(0, 6);
}

} // namespace

QString AnalyzerPanelView::GroupSizesTextOf(const QString& text) {
    return GroupSizeFields(text).join(QLatin1Char(';'));
}

QString AnalyzerPanelView::NewGroupSizesText() {
    return QStringList(6, kNewSizeText).join(QLatin1Char(';'));
}

QString AnalyzerPanelView::NewIterationsText() {
    return QStringLiteral("1");
}

void AnalyzerPanelView::setGroupSizesFromText(const QString& text) {
    const QStringList parts = GroupSizeFields(text);
    for (int d = 0; d < 3; ++d) {
        mGlobalSizeEdits[d]->setText(parts[d]);
    }
    for (int d = 0; d < 3; ++d) {
        QLineEdit* field = mLocalSizeEdits[d];
        if (parts[d + 3] == QStringLiteral("Auto")) {
            if (field->isEnabled()) {
                toggleAuto(d);
            }
        } else {
            // A field in Auto mode takes a number again: it leaves Auto mode.
            if (!field->isEnabled()) {
                toggleAuto(d);
            }
            field->setText(parts[d + 3]);
        }
    }
}

void AnalyzerPanelView::toggleAuto(int dimension) {
    QLineEdit* field = mLocalSizeEdits.at(static_cast<std::size_t>(dimension));
    field->setText(field->isEnabled() ? QStringLiteral("Auto") : QStringLiteral("0"));
    field->setEnabled(!field->isEnabled());
}

void AnalyzerPanelView::clearTable(QTableWidget* table) {
    removeAllRows(table);
}

void AnalyzerPanelView::clearForm() const {
    clearTable(mArgumentsTable);
    clearTable(mVariableTimesTable);
    clearTable(mIterationTable);
    mConfigComboBox->clear();
    mConfigComboBox->addItem(kConfigHeader);
    mBestConfigEdit->clear();
    mBestTimeEdit->clear();
    mWorstConfigEdit->clear();
    mWorstTimeEdit->clear();
}

void AnalyzerPanelView::StartStatsTables() const {
    clearTable(mStatisticsTable);
    const QStringList rows = {QStringLiteral("Average"), QStringLiteral("Median"),
                              QStringLiteral("Standard deviation"), QStringLiteral("Minimum"),
                              QStringLiteral("Maximum")};
    for (int i = 0; i < rows.size(); ++i) {
        mStatisticsTable->insertRow(0);
    }
    for (int i = 0; i < rows.size(); ++i) {
        mStatisticsTable->setItem(i, 0, new QTableWidgetItem(rows[i]));
    }
    mStatisticsTable->setVerticalHeaderLabels({QString()});
    mStatisticsTable->horizontalHeader()->setStretchLastSection(true);
    mStatisticsTable->verticalHeader()->hide();
    mStatisticsTable->resizeColumnToContents(0);
}

QTableWidget* AnalyzerPanelView::GetSelectedTable() const {
    const QString title = mResultsTabs->tabText(mResultsTabs->currentIndex());
    if (title == QStringLiteral("Execution Statistics")) {
        return mStatisticsTable;
    }
    if (title == QStringLiteral("Execution Iteration Times (ms)")) {
        return mIterationTable;
    }
    if (title == QStringLiteral("Variable Handling")) {
        return mVariableTimesTable;
    }
    return nullptr;
}

void AnalyzerPanelView::showRunProgress() const {
    mProgressDialog->setLabelText(QStringLiteral("Analyzing kernel \"") +
                                  mKernelComboBox->currentText() +
                                  QStringLiteral("\"\nPlease wait..."));
    mProgressDialog->adjustSize();
    mProgressDialog->setFixedSize(mProgressDialog->sizeHint());
    mProgressDialog->setModal(true);
    mProgressDialog->show();
}

void AnalyzerPanelView::showRunProgressValue(int total, int done) const {
    mProgressBar->setMaximum(total);
    mProgressBar->setValue(done);
}

} // namespace Zavik::OpenCL::Tools
