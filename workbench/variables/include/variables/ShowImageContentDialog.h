// ShowImageContentDialog.h - shows an image variable or a picture file and saves the picture.
#pragma once

#include "variables/ShowContentDialog.h"

class QCloseEvent;
class QImage;
class QPixmap;

namespace Zavik::OpenCL::Tools {

class ShowImageContentDialog : public ShowContentDialog {
    Q_OBJECT

public:
    explicit ShowImageContentDialog(QWidget* parent);
    ~ShowImageContentDialog() override;

    // Shows the picture file at `path`, reduced when it is too large to show whole. A picture
    // that cannot be read throws its reason as a KitError, and nothing is shown.
    void showContent(const QString& path) override;
    // Expects an image variable: shows its pixels (see ImagePixels.h). Pixels that cannot be
    // shown throw the reason as a KitError, and nothing is shown.
    void showContent(VornakBaseVariable* variable, bool takeOwnership) override;
    // Shows `picture` under `title`; `reduction` > 1 tells in the title that the picture is the
    // image reduced by that factor.
    void showPicture(const QImage& picture, const QString& title, int reduction = 1);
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
    QPixmap* mPicture = nullptr;
};

} // namespace Zavik::OpenCL::Tools
