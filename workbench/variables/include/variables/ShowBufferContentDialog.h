// ShowBufferContentDialog.h - shows a buffer variable or a comma-separated file as a table of at
// most 200 rows per page, lets the user edit a buffer's elements, offers three text forms for char
// elements and saves the content as a CSV file.
#pragma once

#include "variables/ShowContentDialog.h"

#include <QList>
#include <QStringList>

#include <cstdint>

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

    // Stores the element type text and whether char elements are unsigned.
    void setBufferType(const QString& type);
    // Variable mode. Throws the buffer's initialisation error as std::string.
    void showContent(VornakBaseVariable* variable, bool takeOwnership) override;
    // File mode. Throws "Source File doesn't exist" and "No data to show" as std::string.
    void showContent(const QString& path) override;
    QString saveContentToFile() override;
    void convertCharRepresentation(ECharMethod method);

    // Set by the caller before showContent.
    bool mHeaderLine = false;
    bool mIsChar = false;
    int mUnsignedElements = 0;
    QString mTypeText;

    // What the tests and callers may look at.
    QTableWidget* table() const { return mTable; }
    uint64_t pageCount() const { return mPageCount; }
    uint64_t currentPage() const { return mCurrentPage; }
    bool contentChanged() const { return mContentChanged; }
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
    QList<QStringList> mFileRows;
    QString mTextBeforeEdit;
};

} // namespace Zavik::OpenCL::Tools
