// ShowImageContentDialog.h - shows an image variable or a picture file and saves the picture.
#pragma once

#include "variables/ShowContentDialog.h"

class QCloseEvent;
class QPixmap;

namespace Zavik::OpenCL::Tools {

class ShowImageContentDialog : public ShowContentDialog {
    Q_OBJECT

public:
    explicit ShowImageContentDialog(QWidget* parent);
    ~ShowImageContentDialog() override;

    void showContent(const QString& path) override;
    // Expects an image variable.
    void showContent(VornakBaseVariable* variable, bool takeOwnership) override;
    QString saveContentToFile() override;

    // The picture shown; null before showContent.
    const QPixmap* picture() const { return mPicture; }

public slots:
    void showNext() override {}
    void showPrev() override {}
    void showStart() override {}
    void showEnd() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showPicture(QPixmap* picture, const QString& title);

    QPixmap* mPicture = nullptr;
};

} // namespace Zavik::OpenCL::Tools
