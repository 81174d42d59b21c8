// ShowBufferContentDialog.cpp - the table viewer of buffers and comma-separated files.
#include "variables/ShowBufferContentDialog.h"

#include "common/KitError.h"
#include "engine/VornakBufferVariable.h"
#include "support/EventWait.h"
#include "support/SaveFileDialog.h"
#include "variables/VariableMaker.h"
#include "variables/VariableTypeTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <string>

namespace Zavik::OpenCL::Tools {

namespace {

// Background of the unused rows below the content on the last page.
const char* const GreyRow = "#AFB0B3";

// The byte a char cell's text stands for in `method`; 0 for a text that does not parse.
uint8_t ReadCharByte(const QString& text, ECharMethod method, bool isUnsigned) {
    if (method == ASCII) {
        // Only the first character counts, and its code is the byte. Codes above 255 do not fit a
        // char and give 0.
        const char16_t code = text.isEmpty() ? 0 : text.at(0).unicode();
        return code <= 255 ? static_cast<uint8_t>(code) : 0;
    }
    bool ok = false;
    if (isUnsigned) {
        const qulonglong value = text.toULongLong(&ok, static_cast<int>(method));
        return ok ? static_cast<uint8_t>(value) : 0;
    }
    const qlonglong value = text.toLongLong(&ok, static_cast<int>(method));
    // Narrowing keeps the low 8 bits, so both spellings of a negative char reach the same byte:
    // "-1" in decimal and "ff" in hexadecimal give 255.
    return ok ? static_cast<uint8_t>(value) : 0;
}

// The reverse of ReadCharByte for the same method and signedness. Byte 200 of a signed char is -56
// in decimal, c8 in hexadecimal and the character of code 200 as ASCII.
QString WriteCharByte(uint8_t byte, ECharMethod method, bool isUnsigned) {
    switch (method) {
    case ASCII:
        return QString(QChar(static_cast<char16_t>(byte)));
    case Hexadecimal:
        if (isUnsigned) {
            return QString::number(byte, 16);
        }
        // A negative char reads as its byte: -1 is ff, -128 is 80.
        return QString::number(
                   static_cast<qulonglong>(static_cast<qlonglong>(static_cast<int8_t>(byte))), 16)
            .right(2);
    case Decimal:
        break;
    }
    return isUnsigned ? QString::number(byte) : QString::number(static_cast<int8_t>(byte));
}

// One line of a shown file split at ",", empty parts kept; its line feed, and a carriage return
// before it, are no part of it.
QStringList SplitFileLine(QByteArray line) {
    // The line feed has to go first, since the carriage return stands before it: "a,,b\r\n"
    // becomes "a", "" and "b". The last line of a file may have neither.
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return QString::fromUtf8(line).split(',');
}

// A pass longer than this shows the wait cursor over the viewer.
constexpr int kWaitIndicationMs = 500;

// The pages `rows` rows fill, the last one possibly in part.
uint64_t PagesFor(uint64_t rows) {
    // No rows give no pages, RowsPerPage rows give one and a single row more gives two.
    const uint64_t perPage = ShowBufferContentDialog::RowsPerPage;
    return rows / perPage + (rows % perPage != 0 ? 1 : 0);
}

} // namespace

// What the pass over a file shares with the viewer: the viewer only reads it once the pass has
// ended, and may drop its share at any time, which ends the pass at its next block.
struct ShowBufferContentDialog::PageScan {
    // Set by the viewer's thread while the worker reads it, hence atomic. Relaxed reads are enough
    // because no other data is handed over through it.
    std::atomic<bool> cancelled{false};
    // Where the pages after the starting point begin, and how many lines follow that point.
    std::vector<int64_t> pageStarts;
    uint64_t lines = 0;
};

// Runs on a worker thread and touches nothing but `scan` and a QFile of its own. `from` must be
// the start of a page, because the lines are counted from there and each multiple of RowsPerPage
// opens a new page. If the file cannot be opened, the scan stays empty and the viewer keeps its
// first page.
void ShowBufferContentDialog::findPages(PageScan& scan, const QString& path, int64_t from) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        return;
    }
    std::vector<char> block(1 << 20);
    int64_t offset = from;
    // Carries over from block to block. A line cut by the end of a block leaves this true, so its
    // rest in the next block is not counted as another line.
    bool inLine = false;
    while (!scan.cancelled.load(std::memory_order_relaxed)) {
        const qint64 read = file.read(block.data(), static_cast<qint64>(block.size()));
        if (read <= 0) {
            break;
        }
        const char* p = block.data();
        const char* const end = p + read;
        while (p < end) {
            if (!inLine) {
                if (scan.lines % RowsPerPage == 0) {
                    // `offset` is the file position of the block's first byte, so this is the
                    // position of the line in the file, ready for the seek in loadPage.
                    scan.pageStarts.push_back(offset + (p - block.data()));
                }
                ++scan.lines;
                inLine = true;
            }
            const auto* feed = static_cast<const char*>(std::memchr(p, '\n', end - p));
            // The rest of the block belongs to an unfinished line. It is counted already, so a
            // last line without a line feed is included.
            if (feed == nullptr) {
                break;
            }
            p = feed + 1;
            inLine = false;
        }
        offset += read;
    }
}

ShowBufferContentDialog::ShowBufferContentDialog(QWidget* parent) : ShowContentDialog(parent) {
    mAsciiButton = new QRadioButton("ASCII", this);
    mDecimalButton = new QRadioButton("Decimal", this);
    mHexButton = new QRadioButton("Hexadecimal", this);
    mDecimalButton->setChecked(true);
    mRepresentationGroup = new QGroupBox("Representation Method", this);
    auto* groupLayout = new QVBoxLayout(mRepresentationGroup);
    groupLayout->addWidget(mAsciiButton);
    groupLayout->addWidget(mDecimalButton);
    groupLayout->addWidget(mHexButton);
    groupLayout->addStretch();
    mMainLayout->addWidget(mRepresentationGroup, 0, 1, Qt::AlignTop);
    mRepresentationGroup->setVisible(false);
    for (QRadioButton* button : {mAsciiButton, mDecimalButton, mHexButton}) {
        // A new choice toggles two buttons, the one going off and the one going on, so
        // setNewMethod runs twice. The second run converts the cells to the form they already have
        // and changes nothing.
        connect(button, &QRadioButton::toggled, this, &ShowBufferContentDialog::setNewMethod);
    }
    mPrevButton->setEnabled(false);
    mStartButton->setEnabled(false);
}

ShowBufferContentDialog::~ShowBufferContentDialog() {
    // Tells a running pass to stop but does not wait for it.
    stopPageScan();
}

// Makes the viewer offer the three representations, for a buffer or a file alike. To be called
// before showContent, which reads mIsChar when it shows or hides the group. Other primitives leave
// the settings as they were.
void ShowBufferContentDialog::setCharElements(EVornakPrimitives primitive, const QString& type) {
    if (primitive != VORNAK_CHAR && primitive != VORNAK_UCHAR) {
        return;
    }
    mIsChar = true;
    mTypeText = type;
    mUnsignedElements = primitive == VORNAK_UCHAR ? 1 : 0;
}

// Shows the dialog first, then fills the buffer on a worker while this thread keeps handling
// events, and builds the table from the finished buffer. A failure of the worker is thrown from
// here as a KitError.
void ShowBufferContentDialog::showContent(VornakBaseVariable* variable, bool takeOwnership) {
    if (variable == nullptr) {
        QMessageBox::critical(this, "Internal error",
                              "Developer error - variable parameter is invalid");
        return;
    }
    // Done before the checks below, so the variable is handed over even when one of them refuses
    // to show it.
    if (takeOwnership) {
        takeVariable(variable);
    }
    mContentChanged = false;
    if (variable->Type() != VORNAK_VAR_BUFFER && variable->Type() != VORNAK_VAR_STRUCT_BUFFER) {
        QMessageBox::critical(
            this, "Internal error",
            "Developer error - got to a buffer displaying method with a variable of a different "
            "type");
        return;
    }
    auto* buffer = dynamic_cast<VornakBufferVariable*>(variable);
    if (buffer == nullptr) {
        QMessageBox::critical(this, "Internal error",
                              "Developer error - could not get a buffer to show");
        return;
    }

    mWaitLabel = new QLabel("Initializing variable...Please wait", this);
    mMainLayout->addWidget(mWaitLabel, 0, 0);
    // Events are handled while the buffer is being filled, so without this the user could page or
    // save content that is not there yet.
    setControlsEnabled(false);
    mRepresentationGroup->setVisible(mIsChar);
    setWindowTitle(QString::fromStdString(buffer->Name()));
    setVisible(true);
    mBuffer = buffer;

    // Reading a large source takes a while; the dialog keeps repainting meanwhile.
    std::string error;
    // Makes closeEvent refuse to close during the event loop below, which can deliver a click on
    // the window's close button.
    mInitializing = true;
    // An array the workbench cannot hold is refused before it is built.
    QFuture<void> worker = QtConcurrent::run(KitWorkers(), [buffer, &error] {
        // The error crosses the threads as text and becomes a KitError again on the viewer's
        // thread.
        try {
            VariableMaker::InitializeBuffer(*buffer, true);
        } catch (const KitError& failure) {
            error = failure.text();
        }
    });
    // The worker refers to `error` and `buffer` of this call, so the call may not return before it
    // has finished. Waiting in short turns of the event loop keeps the dialog painted.
    while (!worker.isFinished()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    mInitializing = false;
    if (!error.empty()) {
        throw KitError(error);
    }

    mMainLayout->removeWidget(mWaitLabel);
    delete mWaitLabel;
    mWaitLabel = nullptr;
    const uint64_t count = buffer->BufferSize();
    // The counts have to be set before createTable and populateTable, which read them.
    mRowCount = count;
    mPageCount = PagesFor(count);
    mCurrentPage = 0;
    // The table never has more rows than one page, nor more than the content. Later pages reuse
    // the same rows with new texts.
    createTable(std::min<uint64_t>(count, RowsPerPage), buffer->TotalBasicTypeElems());
    populateTable();
    // Connected after the first filling, so that cellChanged starts with the user's edits. Later
    // fillings are kept apart by mUpdating.
    connect(mTable, &QTableWidget::cellChanged, this, &ShowBufferContentDialog::SetBufferItem);
    connect(mTable, &QTableWidget::cellPressed, this,
            &ShowBufferContentDialog::SaveEditedCellValue);
    mTable->resizeColumnsToContents();
    mTable->setCurrentCell(0, 0);
    setControlsEnabled(true);
    // Must follow setControlsEnabled, which enables the paging buttons without regard to the page.
    // It also puts char values into the chosen representation.
    setBrowseButtonsState();
    resize(500, 500);
}

// Shows a comma-separated file read-only. The first page is up at once, and if the file goes on, a
// background pass finds where the other pages begin. A missing or empty file throws a KitError;
// one that cannot be opened gives a warning and leaves the viewer as it was apart from the buffer
// and the pass.
void ShowBufferContentDialog::showContent(const QString& path) {
    stopPageScan();
    // A null buffer is what makes loadPage, contentText and saveContentToFile work from the file.
    mBuffer = nullptr;
    mContentChanged = false;
    if (!QFile::exists(path)) {
        throw KitError("Source File doesn't exist");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, "Warning!",
                             "Failed to open " + path + " - " + file.errorString());
        return;
    }
    // The first page is read now; the pass that finds the later pages goes on meanwhile.
    QStringList firstLine;
    if (!file.atEnd()) {
        firstLine = SplitFileLine(file.readLine());
    } else {
        throw KitError("No data to show");
    }
    mFilePath = path;
    mPageLines.clear();
    if (!mHeaderLine) {
        mPageLines.append(firstLine);
    }
    // The header line is no content.
    mPageStarts.assign(1, mHeaderLine ? file.pos() : 0);
    while (mPageLines.size() < static_cast<int>(RowsPerPage) && !file.atEnd()) {
        mPageLines.append(SplitFileLine(file.readLine()));
    }
    // Taken while the file stands right behind the first page, which is where the pass has to
    // start.
    const bool morePages = !file.atEnd();
    const int64_t secondPage = file.pos();
    file.close();

    // Counts just the first page for now. While a pass is running there is thus one page, and the
    // Next and End buttons stay off until pageScanFinished adds the rest.
    mRowCount = static_cast<uint64_t>(mPageLines.size());
    const uint64_t count = mRowCount;
    mPageCount = PagesFor(count);
    mCurrentPage = 0;
    // The first line sets the number of columns. Later lines with fewer parts leave cells empty,
    // and parts beyond that number are not shown.
    createTable(std::min<uint64_t>(count, RowsPerPage), firstLine.size());
    // populateTable marks the cells as editable, as it does for buffers, so editing is switched
    // off for the table as a whole.
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (mHeaderLine) {
        mTable->setHorizontalHeaderLabels(firstLine);
    }
    populateTable();
    mTable->resizeColumnsToContents();
    mTable->setCurrentCell(0, 0);
    mRepresentationGroup->setVisible(mIsChar);
    setWindowTitle(path);
    setBrowseButtonsState();
    resize(500, 500);
    if (morePages) {
        startPageScan(secondPage);
    }
}

// Hands the worker copies of the path and a share of the scan, never `this`, so the pass does not
// depend on the viewer still being there.
void ShowBufferContentDialog::startPageScan(int64_t from) {
    auto scan = std::make_shared<PageScan>();
    mPageScan = scan;
    mPageScanWatcher = new QFutureWatcher<void>(this);
    // Connected before setFuture, so that a pass which ends at once is still reported.
    connect(mPageScanWatcher, &QFutureWatcherBase::finished, this,
            &ShowBufferContentDialog::pageScanFinished);
    const QString path = mFilePath;
    mPageScanWatcher->setFuture(
        QtConcurrent::run(KitWorkers(), [scan, path, from] { findPages(*scan, path, from); }));
    // Paging waits for the pass; a long one shows that it is still at work.
    QTimer::singleShot(kWaitIndicationMs, mPageScanWatcher, [this] { setCursor(Qt::BusyCursor); });
}

void ShowBufferContentDialog::pageScanFinished() {
    // Keeps the results alive, because stopPageScan drops the viewer's share of them.
    const std::shared_ptr<PageScan> scan = mPageScan;
    stopPageScan();
    if (!scan) {
        return;
    }
    // The first page's start is in the list already, so after this the index in mPageStarts is the
    // page number.
    mPageStarts.insert(mPageStarts.end(), scan->pageStarts.begin(), scan->pageStarts.end());
    // The pass counted from the second page on, so its lines add to those of the first.
    mRowCount += scan->lines;
    mPageCount = PagesFor(mRowCount);
    setBrowseButtonsState();
}

// Can be called with no pass running. It returns without waiting: a pass still at work sees
// `cancelled` before its next block and frees the scan with its own share.
void ShowBufferContentDialog::stopPageScan() {
    if (mPageScan) {
        mPageScan->cancelled = true;
        mPageScan.reset();
    }
    if (mPageScanWatcher != nullptr) {
        // The pass holds only its own share of what it fills: it may end after the viewer.
        mPageScanWatcher->disconnect(this);
        // Deleting the watcher also drops the single-shot timer bound to it, so the busy cursor
        // cannot appear after the pass has been given up.
        delete mPageScanWatcher;
        mPageScanWatcher = nullptr;
        unsetCursor();
    }
}

// Reads the current page of a file into mPageLines; a buffer needs none of this, as its values are
// asked for directly. The page is left empty when its start is unknown or the file no longer
// opens.
void ShowBufferContentDialog::loadPage() {
    if (mBuffer != nullptr || mFilePath.isEmpty()) {
        return;
    }
    mPageLines.clear();
    if (mCurrentPage >= mPageStarts.size()) {
        return;
    }
    const uint64_t first = mCurrentPage * RowsPerPage;
    // The last page may hold less than RowsPerPage. The subtraction cannot wrap, because a page
    // with a known start has at least one line.
    const uint64_t lines = std::min<uint64_t>(RowsPerPage, mRowCount - first);
    QFile file(mFilePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(mPageStarts[mCurrentPage])) {
        return;
    }
    while (static_cast<uint64_t>(mPageLines.size()) < lines && !file.atEnd()) {
        mPageLines.append(SplitFileLine(file.readLine()));
    }
}

// Brings the viewer back to the state without content. The paging methods test for a null mTable,
// so it must be reset together with the deletion.
void ShowBufferContentDialog::releaseContent() {
    stopPageScan();
    mPageLines.clear();
    mPageStarts.clear();
    mFilePath.clear();
    delete mTable;
    mTable = nullptr;
    mRowCount = 0;
    mPageCount = 0;
    mCurrentPage = 0;
}

uint64_t ShowBufferContentDialog::contentRows() const {
    return mRowCount;
}

// Tells of the buffer itself, unlike mIsChar, which setCharElements sets and which may also hold
// for a file.
bool ShowBufferContentDialog::charElements() const {
    return mBuffer != nullptr &&
           (mBuffer->BasicType() == VORNAK_CHAR || mBuffer->BasicType() == VORNAK_UCHAR);
}

void ShowBufferContentDialog::createTable(unsigned long rows, unsigned long columns) {
    delete mTable;
    mTable = new QTableWidget(static_cast<int>(rows), static_cast<int>(columns), this);
    mTable->setAccessibleName("Values");
    // Tab goes on to the buttons; the arrow keys move between the cells.
    mTable->setTabKeyNavigation(false);
    for (int row = 0; row < mTable->rowCount(); ++row) {
        for (int column = 0; column < mTable->columnCount(); ++column) {
            // Each cell and row header gets its item here, so that filling a page can use them
            // without testing for null.
            mTable->setItem(row, column, new QTableWidgetItem());
        }
        mTable->setVerticalHeaderItem(row, new QTableWidgetItem());
    }
    mMainLayout->addWidget(mTable, 0, 0);
    // Tab goes as the dialog reads: the values, the representation beside them, then the
    // buttons under both (the table, made last, would otherwise come last).
    QWidget* const order[] = {mTable,       mAsciiButton, mDecimalButton, mHexButton, mSaveButton,
                              mStartButton, mPrevButton,  mNextButton,    mEndButton};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // The values are what the viewer is opened for: the keys start on them once they are in
    // (until then the dialog showed only that they were being read). Shown at once rather than
    // by the layout's later call, so that a window activated in between still finds them shown
    // and focused instead of passing the focus on to the first button.
    mTable->show();
    mTable->setFocus(Qt::OtherFocusReason);
    if (mPageCount == 1) {
        mNextButton->setEnabled(false);
        mEndButton->setEnabled(false);
    }
}

QString ShowBufferContentDialog::contentText(uint64_t line, int column) const {
    if (mBuffer != nullptr) {
        return QString::fromStdString(
            mBuffer->asString(static_cast<unsigned>(line), static_cast<unsigned>(column)));
    }
    // mPageLines holds just the current page, so the line number of the whole file is turned into
    // a place on the page. value() gives an empty text for a missing line or part.
    return mPageLines.value(static_cast<int>(line - mCurrentPage * RowsPerPage)).value(column);
}

void ShowBufferContentDialog::fillRow(int row, uint64_t line) {
    for (int column = 0; column < mTable->columnCount(); ++column) {
        mTable->item(row, column)->setText(contentText(line, column));
    }
    mTable->verticalHeaderItem(row)->setText(QString::number(line + 1));
}

// Fills the table from a full page, or from a first page whose rows the table was made to fit. A
// shorter last page needs populateTableForLastPage.
void ShowBufferContentDialog::populateTable() {
    loadPage();
    // Setting texts, flags or colours emits cellChanged; with this set, SetBufferItem does not
    // take them for edits.
    mUpdating = true;
    for (int row = 0; row < mTable->rowCount(); ++row) {
        fillRow(row, mCurrentPage * RowsPerPage + row);
        for (int column = 0; column < mTable->columnCount(); ++column) {
            QTableWidgetItem* item = mTable->item(row, column);
            // Flags and background are set again each time because the page shown before may have
            // been the last one, with greyed rows.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
            item->setBackground(QColor("White"));
        }
    }
    mTable->resizeColumnsToContents();
    mUpdating = false;
    // The texts just written are decimal, whatever the buttons say. setBrowseButtonsState converts
    // them afterwards when the elements are chars.
    mCurrentMethod = Decimal;
}

void ShowBufferContentDialog::populateTableForLastPage() {
    loadPage();
    mUpdating = true;
    const uint64_t count = contentRows();
    // A remainder of 0 means the last page is full, not empty.
    const int filled = count % RowsPerPage == 0 ? RowsPerPage : count % RowsPerPage;
    for (int row = 0; row < mTable->rowCount(); ++row) {
        if (row < filled) {
            fillRow(row, mCurrentPage * RowsPerPage + row);
            continue;
        }
        for (int column = 0; column < mTable->columnCount(); ++column) {
            QTableWidgetItem* item = mTable->item(row, column);
            // The empty text matters as well as the look: convertCharRepresentation skips empty
            // cells, so the unused rows do not turn into zeros.
            item->setText(QString());
            item->setFlags(Qt::NoItemFlags);
            item->setBackground(QColor(GreyRow));
        }
        mTable->verticalHeaderItem(row)->setText(QString());
    }
    mTable->resizeColumnsToContents();
    mUpdating = false;
    mCurrentMethod = Decimal;
}

void ShowBufferContentDialog::setControlsEnabled(bool enabled) {
    for (QWidget* widget :
         std::initializer_list<QWidget*>{mNextButton, mPrevButton, mStartButton, mEndButton,
                                         mSaveButton, mAsciiButton, mDecimalButton, mHexButton}) {
        widget->setEnabled(enabled);
    }
}

void ShowBufferContentDialog::setBrowseButtonsState() {
    // The test for no pages comes first because the count is unsigned, and 0 - 1 would wrap to a
    // huge number.
    const bool notLast = mPageCount > 0 && mCurrentPage < mPageCount - 1;
    mNextButton->setEnabled(notLast);
    mEndButton->setEnabled(notLast);
    mPrevButton->setEnabled(mCurrentPage != 0);
    mStartButton->setEnabled(mCurrentPage != 0);
    // The page has just been written in decimal, so the chosen representation is applied anew.
    // This is why the paging methods call this after filling the table.
    if (mIsChar) {
        setNewMethod();
    }
}

void ShowBufferContentDialog::showNext() {
    if (mTable == nullptr || mPageCount == 0 || mCurrentPage + 1 >= mPageCount) {
        return;
    }
    ++mCurrentPage;
    // The table keeps the row count of a full page, so the last page goes through the method that
    // greys the rows it does not fill.
    if (mCurrentPage == mPageCount - 1) {
        populateTableForLastPage();
    } else {
        populateTable();
    }
    setBrowseButtonsState();
}

void ShowBufferContentDialog::showPrev() {
    if (mTable == nullptr || mCurrentPage == 0) {
        return;
    }
    --mCurrentPage;
    // A page with another one after it is always full, so the plain filling is right here.
    populateTable();
    setBrowseButtonsState();
}

void ShowBufferContentDialog::showStart() {
    if (mTable == nullptr || mPageCount == 0) {
        return;
    }
    mCurrentPage = 0;
    // When the first page is also the last, the table has exactly its rows, so nothing needs
    // greying.
    populateTable();
    setBrowseButtonsState();
}

void ShowBufferContentDialog::showEnd() {
    if (mTable == nullptr || mPageCount == 0) {
        return;
    }
    mCurrentPage = mPageCount - 1;
    populateTableForLastPage();
    setBrowseButtonsState();
}

void ShowBufferContentDialog::setNewMethod() {
    if (mAsciiButton->isChecked()) {
        convertCharRepresentation(ASCII);
    } else if (mDecimalButton->isChecked()) {
        convertCharRepresentation(Decimal);
    } else if (mHexButton->isChecked()) {
        convertCharRepresentation(Hexadecimal);
    }
}

// Converts the shown texts in place: each is read back to its byte by mCurrentMethod and written
// by `method`. A char of -1 goes from "-1" to byte 255 and on to "ff". This works only while
// mCurrentMethod matches the texts in the table.
void ShowBufferContentDialog::convertCharRepresentation(ECharMethod method) {
    if (mTable == nullptr) {
        return;
    }
    // The new texts are another spelling of the same values and must not reach the buffer as
    // edits.
    mUpdating = true;
    const bool isUnsigned = mUnsignedElements == 1;
    for (int row = 0; row < mTable->rowCount(); ++row) {
        for (int column = 0; column < mTable->columnCount(); ++column) {
            QTableWidgetItem* item = mTable->item(row, column);
            if (item == nullptr || item->text().isEmpty()) {
                continue;
            }
            const uint8_t byte = ReadCharByte(item->text(), mCurrentMethod, isUnsigned);
            item->setText(WriteCharByte(byte, method, isUnsigned));
        }
    }
    mCurrentMethod = method;
    mUpdating = false;
}

void ShowBufferContentDialog::SaveEditedCellValue(int row, int column) {
    if (QTableWidgetItem* item = mTable->item(row, column)) {
        mTextBeforeEdit = item->text();
    }
}

// Takes the edited cell's text into the buffer, or throws a KitError with the reason, which
// SetBufferItem shows. Chars are checked here and passed on in decimal whatever their
// representation; other types go to the buffer as typed.
void ShowBufferContentDialog::storeEditedCell(int row, int column) {
    // The table shows one page, so the row is counted on from the rows of the pages before it.
    const unsigned element = static_cast<unsigned>(mCurrentPage * RowsPerPage + row);
    const unsigned component = static_cast<unsigned>(column);
    const QString text = mTable->item(row, column)->text();
    if (text.isEmpty()) {
        throw KitError("Empty string is not a valid value");
    }
    if (!charElements()) {
        mBuffer->SetItemAt(element, component, text.toStdString());
        mContentChanged = true;
        return;
    }
    const bool isUnsigned = mBuffer->BasicType() == VORNAK_UCHAR;
    long long value = 0;
    if (mCurrentMethod == ASCII) {
        if (text.size() > 1) {
            throw KitError(text.toStdString() + " is not a valid ASCII value.");
        }
        const char16_t code = text.at(0).unicode();
        const uint8_t byte = code <= 255 ? static_cast<uint8_t>(code) : 0;
        // The same character means different numbers by signedness: code 200 is 200 for an
        // unsigned char and -56 for a signed one.
        value = isUnsigned ? byte : static_cast<int8_t>(byte);
    } else {
        bool ok = false;
        // The method's own value serves as the number base. A text that does not parse clears `ok`
        // and is refused below like one out of range.
        value = text.toLongLong(&ok, static_cast<int>(mCurrentMethod));
        if (isUnsigned && (!ok || value < 0 || value > 255)) {
            throw KitError(text.toStdString() + " is not a valid 'unsigned char' value.");
        }
        if (!isUnsigned && (!ok || value < -128 || value > 127)) {
            throw KitError(text.toStdString() + " is not a valid 'char' value.");
        }
    }
    const std::string decimal = std::to_string(value);
    // Compared as decimal text, so that typing the value a cell already had does not count as a
    // change and closeEvent does not ask to save it.
    if (decimal != mBuffer->asString(element, component)) {
        mBuffer->SetItemAt(element, component, decimal);
        mContentChanged = true;
    }
}

void ShowBufferContentDialog::SetBufferItem(int row, int column) {
    if (mUpdating) {
        return;
    }
    if (mBuffer == nullptr) {
        QMessageBox::warning(this, "Internal Error",
                             "Developer error - Editing a buffer variable with invalid data");
        return;
    }
    try {
        storeEditedCell(row, column);
    } catch (const KitError& error) {
        QMessageBox::warning(this, "Type error",
                             "Cannot use the entered value: " +
                                 QString::fromStdString(error.text()));
        // Putting the text back emits cellChanged again; without the flag, this method would call
        // itself through the signal.
        mUpdating = true;
        mTable->item(row, column)->setText(mTextBeforeEdit);
        mUpdating = false;
    }
}

// Returns the path that was written, or an empty one when the user cancelled or the save failed.
// closeEvent relies on this before it makes the file the buffer's new source.
QString ShowBufferContentDialog::saveContentToFile() {
    const QString path = AskFileToSave(
        this, "Save Table", VariableTypeTable::GetLastArgumentDirectory(), "CSV files (*.csv)",
        [](const QString& chosen) { return WithExtension(chosen, ".csv"); });
    if (path.isEmpty()) {
        return path;
    }
    // The content is first put together in a file of its own (a buffer's writer adds its
    // columns to whatever file it finds) and then replaces the chosen file in one step, so
    // that the user's old file survives a failure at any point.
    QTemporaryDir staging;
    // For a shown file the content to save is that file itself; for a buffer this is replaced by
    // the staged dump below.
    QString content = mFilePath;
    if (mBuffer == nullptr) {
        if (!QFile::exists(content)) {
            QMessageBox::critical(this, "Error!", "Error saving file - failed to read buffer data");
            return QString();
        }
    } else {
        content = staging.filePath("content.csv");
        try {
            if (!staging.isValid()) {
                throw KitError("Failed to open the CSV file");
            }
            mBuffer->DumpOutputToFile(content.toStdString());
        } catch (const KitError& error) {
            // Nothing usable was written: the caller must not take the path as the new source.
            QMessageBox::critical(this, "Error!", QString::fromStdString(error.text()));
            return QString();
        }
    }
    QFile source(content);
    const bool written = source.open(QIODevice::ReadOnly) && ReplaceFile(path, source);
    if (!written) {
        QMessageBox::critical(this, "Error!", "Error saving file - failed to write buffer data");
        return QString();
    }
    // Keeps the directory with its final slash: /data/out/table.csv gives /data/out/. This comes
    // last, so a failed save does not change the remembered directory.
    VariableTypeTable::SaveArgumentFileDirectory(path.left(path.lastIndexOf('/') + 1));
    return path;
}

// Order matters here: changes are saved while the buffer and the table still exist, then the
// variable is given up, and then the table and the file's data go.
void ShowBufferContentDialog::closeEvent(QCloseEvent* event) {
    if (mInitializing) {
        // The worker still uses the buffer; it must outlive it.
        event->ignore();
        return;
    }
    if (mContentChanged && mBuffer != nullptr) {
        const auto answer = QMessageBox::warning(
            this, "Buffer content changed", "Do you wish to save your changes?",
            QMessageBox::Save | QMessageBox::Discard, QMessageBox::Discard);
        if (answer == QMessageBox::Save) {
            const QString path = saveContentToFile();
            // A cancelled or failed save keeps the old source.
            if (!path.isEmpty()) {
                mBuffer->SetNewSource(path.toStdString());
            }
            // Accepted edits are stored already; char texts in the ASCII or hexadecimal form are
            // not decimal and are therefore not written back.
            if (!charElements()) {
                const uint64_t count = contentRows();
                try {
                    for (int row = 0; row < mTable->rowCount(); ++row) {
                        const uint64_t element = mCurrentPage * RowsPerPage + row;
                        // On the last page the table can have rows beyond the content. They hold
                        // empty texts and have no element to be written to.
                        if (element >= count) {
                            break;
                        }
                        for (int column = 0; column < mTable->columnCount(); ++column) {
                            mBuffer->SetItemAt(static_cast<unsigned>(element),
                                               static_cast<unsigned>(column),
                                               mTable->item(row, column)->text().toStdString());
                        }
                    }
                } catch (const KitError& error) {
                    QMessageBox::critical(this, "Error!", QString::fromStdString(error.text()));
                }
            }
        }
    }
    takeVariable(nullptr);
    // From here on no method may reach the variable through this pointer, since the viewer has
    // just given it up.
    mBuffer = nullptr;
    releaseContent();
    QDialog::closeEvent(event);
}

} // namespace Zavik::OpenCL::Tools
