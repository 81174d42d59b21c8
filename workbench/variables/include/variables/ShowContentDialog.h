// ShowContentDialog.h - the common frame of the dialogs that show what a variable or a result file
// holds: a content area, optional controls beside it, and a row of "Save As..." and four page
// buttons under it.
#pragma once

#include <QDialog>
#include <QString>

class QGridLayout;
class QIODevice;
class QPushButton;

namespace Zavik::OpenCL::Tools {

class VornakBaseVariable;

class ShowContentDialog : public QDialog {
    Q_OBJECT

public:
    explicit ShowContentDialog(QWidget* parent);
    ~ShowContentDialog() override;

    // Shows a file.
    virtual void showContent(const QString& path) = 0;
    // Shows a variable; with takeOwnership the dialog deletes it when it closes.
    virtual void showContent(VornakBaseVariable* variable, bool takeOwnership) = 0;
    // Asks for a path and writes the content there; returns the path written (empty: cancelled,
    // or the write failed and the user was told).
    virtual QString saveContentToFile() = 0;

    // Replaces the file at `path` with what `source` holds from its current position on: the
    // bytes go into a new file beside it, which takes the old file's place only once all of
    // them were written. A failure at any step (no room, no right to write, a short read) leaves
    // the old file as it was and returns false, with its reason in `error` when given.
    static bool ReplaceFile(const QString& path, QIODevice& source, QString* error = nullptr);

public slots:
    virtual void showNext() = 0;
    virtual void showPrev() = 0;
    virtual void showStart() = 0;
    virtual void showEnd() = 0;

protected:
    // Deletes the owned variable, if any, and takes `variable` (which may be null).
    void takeVariable(VornakBaseVariable* variable);

    VornakBaseVariable* mOwnedVariable = nullptr;
    QGridLayout* mMainLayout = nullptr;
    QPushButton* mSaveButton = nullptr;
    QPushButton* mNextButton = nullptr;
    QPushButton* mPrevButton = nullptr;
    QPushButton* mStartButton = nullptr;
    QPushButton* mEndButton = nullptr;
};

} // namespace Zavik::OpenCL::Tools
