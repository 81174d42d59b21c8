// ShowBufferContentDialog.h - shows a buffer variable or a comma-separated file as a table of at
// most 200 rows per page, lets the user edit a buffer's elements, offers three text forms for char
// elements and saves the content as a CSV file.
//
// A file is never held whole: the first page is read at once, one pass on a worker thread then
// finds where every later page starts, and each page's lines are read when it is shown.
#pragma once

#include "variables/ShowContentDialog.h"

#include "typedvalues/Primitives.h"

#include <QFutureWatcher>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QCloseEvent;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTableWidget;

namespace Zavik::OpenCL::Tools {

class VornakBufferVariable;

// The text form of char elements; the value is the number base of the text (0: one character).
enum ECharMethod { ASCII = 0, Decimal = 10, Hexadecimal = 16 };

class ShowBufferContentDialog : public ShowContentDialog {
    Q_OBJECT

public:
    static constexpr unsigned RowsPerPage = 200;

    explicit ShowBufferContentDialog(QWidget* parent);
    ~ShowBufferContentDialog() override;

    // Before showContent: elements of `primitive`, the element type of the type text `type` (the
    // file's or the buffer's). Characters (char, uchar) are shown in three text forms, unsigned
    // for uchar; any other element type in its one form.
    void setCharElements(EVornakPrimitives primitive, const QString& type);
    // Before showContent of a file: its first line is a header line, shown as the column titles.
    void setHeaderLine(bool header) { mHeaderLine = header; }
    // Variable mode. Throws the buffer's initialisation error as std::string.
    void showContent(VornakBaseVariable* variable, bool takeOwnership) override;
    // File mode. Throws "Source File doesn't exist" and "No data to show" as std::string.
    void showContent(const QString& path) override;
    QString saveContentToFile() override;
    void convertCharRepresentation(ECharMethod method);

    // What the tests and callers may look at.
    bool headerLine() const { return mHeaderLine; }
    bool isChar() const { return mIsChar; }
    const QString& typeText() const { return mTypeText; }
    QTableWidget* table() const { return mTable; }
    uint64_t pageCount() const { return mPageCount; }
    uint64_t currentPage() const { return mCurrentPage; }
    bool contentChanged() const { return mContentChanged; }
    // Lines of a shown file held in memory: those of the page shown, none once closed.
    int heldFileLines() const { return mPageLines.size(); }
    // While the pass over a shown file still looks for its pages (paging waits for it).
    bool findingPages() const { return mPageScan != nullptr; }
    ECharMethod currentMethod() const { return mCurrentMethod; }
    QGroupBox* representationGroup() const { return mRepresentationGroup; }
    QRadioButton* asciiButton() const { return mAsciiButton; }
    QRadioButton* decimalButton() const { return mDecimalButton; }
    QRadioButton* hexadecimalButton() const { return mHexButton; }
    QPushButton* saveButton() const { return mSaveButton; }
    QPushButton* nextButton() const { return mNextButton; }
    QPushButton* prevButton() const { return mPrevButton; }
    QPushButton* startButton() const { return mStartButton; }
    QPushButton* endButton() const { return mEndButton; }

public slots:
    void showNext() override;
    void showPrev() override;
    void showStart() override;
    void showEnd() override;

private slots:
    void setNewMethod();
    void SetBufferItem(int row, int column);
    void SaveEditedCellValue(int row, int column);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createTable(unsigned long rows, unsigned long columns);
    void populateTable();
    void populateTableForLastPage();
    void setControlsEnabled(bool enabled);
    void setBrowseButtonsState();
    // The text of one cell of the current page (row of the table, column).
    QString contentText(uint64_t line, int column) const;
    void fillRow(int row, uint64_t line);
    // Checks the edited text and stores it; throws the refusal as std::string.
    void storeEditedCell(int row, int column);
    uint64_t contentRows() const;
    bool charElements() const;
    // File mode: the pass that finds where the pages after the first start, and its end.
    struct PageScan;
    static void findPages(PageScan& scan, const QString& path, int64_t from);
    void startPageScan(int64_t from);
    void pageScanFinished();
    void stopPageScan();
    // Reads the lines of the current page into mPageLines.
    void loadPage();
    // Lets go of the file shown and of the table.
    void releaseContent();

    // As the caller set them before showContent.
    bool mHeaderLine = false;
    bool mIsChar = false;
    int mUnsignedElements = 0;
    QString mTypeText;

    QTableWidget* mTable = nullptr;
    QRadioButton* mAsciiButton = nullptr;
    QRadioButton* mDecimalButton = nullptr;
    QRadioButton* mHexButton = nullptr;
    QGroupBox* mRepresentationGroup = nullptr;
    QLabel* mWaitLabel = nullptr;
    VornakBufferVariable* mBuffer = nullptr;
    bool mContentChanged = false;
    bool mUpdating = false;
    bool mInitializing = false;
    ECharMethod mCurrentMethod = Decimal;
    uint64_t mRowCount = 0;
    uint64_t mPageCount = 0;
    uint64_t mCurrentPage = 0;
    QString mFilePath;
    // Where each page's first line starts in the file, as far as known.
    std::vector<int64_t> mPageStarts;
    // The split lines of the page shown.
    QList<QStringList> mPageLines;
    std::shared_ptr<PageScan> mPageScan;
    QFutureWatcher<void>* mPageScanWatcher = nullptr;
    QString mTextBeforeEdit;
};

} // namespace Zavik::OpenCL::Tools
