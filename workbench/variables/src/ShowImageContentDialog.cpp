// ShowImageContentDialog.cpp - the picture viewer.
#include "variables/ShowImageContentDialog.h"

#include "common/KitError.h"
#include "engine/VornakImageVariable.h"
#include "support/SaveFileDialog.h"
#include "variables/ImagePixels.h"
#include "variables/VariableTypeTable.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <cstring>

namespace Zavik::OpenCL::Tools {

// Shows one picture, read from a file or made from an image variable, and saves what is on show.
// Both showContent methods get a QImage from ImagePixels, throw KitError if it is null, and
// otherwise hand it to showPicture, which keeps it as mPicture for saveContentToFile. The paging
// buttons of the base class are hidden, since there is a single picture.
ShowImageContentDialog::ShowImageContentDialog(QWidget* parent) : ShowContentDialog(parent) {
    for (QPushButton* button : {mStartButton, mPrevButton, mNextButton, mEndButton}) {
        button->hide();
    }
}

ShowImageContentDialog::~ShowImageContentDialog() {
    delete mPicture;
}

void ShowImageContentDialog::showPicture(const QImage& picture, const QString& title,
                                         int reduction) {
    delete mPicture;
    mPicture = new QPixmap(QPixmap::fromImage(picture));
    auto* label = new QLabel();
    // The label keeps its own QPixmap, which shares the pixels, so a later delete of mPicture does
    // not harm it.
    label->setPixmap(*mPicture);
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setWidget(label);
    mMainLayout->addWidget(area, 0, 0);
    // arg works on the suffix alone, so a %1 in a file name stays as it is. A reduction of 4 adds
    // " - shown at 1/4 size".
    setWindowTitle(reduction > 1 ? title + QString(" - shown at 1/%1 size").arg(reduction) : title);
    resize(500, 500);
    setVisible(true);
}

void ShowImageContentDialog::showContent(const QString& path) {
    QString why;
    int reduction = 1;
    const QImage picture = ImagePixels::ReadPicture(path, why, &reduction);
    if (picture.isNull()) {
        throw KitError(why.toStdString());
    }
    showPicture(picture, path, reduction);
}

void ShowImageContentDialog::showContent(VornakBaseVariable* variable, bool takeOwnership) {
    if (variable == nullptr) {
        QMessageBox::critical(this, "Internal error",
                              "Developer error - variable parameter is invalid");
        return;
    }
    // Ownership is taken before the cast and the conversion, so the variable is freed later even
    // if it is no image or cannot be shown.
    if (takeOwnership) {
        takeVariable(variable);
    }
    auto* image = dynamic_cast<VornakImageVariable*>(variable);
    if (image == nullptr) {
        return;
    }
    const unsigned char* bytes = image->ImageData();
    // Missing data, or a size of zero or less, counts as 0 bytes, so a negative size is not cast
    // to a huge unsigned one.
    const uint64_t available = bytes != nullptr && image->ImageDataSize() > 0
                                   ? static_cast<uint64_t>(image->ImageDataSize())
                                   : 0;
    auto read = [bytes](uint64_t offset, unsigned char* into, std::size_t count) {
        std::memcpy(into, bytes + offset, count);
        return true;
    };
    QString why;
    int reduction = 1;
    const QImage picture = ImagePixels::PictureOfPixels(
        ImagePixelFormat(image->ChannelOrder(), image->ChannelDataType()), image->Width(),
        image->Height(), available, read, reduction, why);
    if (picture.isNull()) {
        throw KitError("Image " + image->Name() + " cannot be shown. " + why.toStdString());
    }
    showPicture(picture, QString::fromStdString(image->Name()), reduction);
}

QString ShowImageContentDialog::saveContentToFile() {
    const QString filter = VariableTypeTable::GetSupportedImagesString();
    const QString path = AskFileToSave(
        this, "Save Image", VariableTypeTable::GetLastArgumentDirectory(), filter,
        [&filter](const QString& chosen) {
            // A name without a suffix, or with one the filter lacks, gets .bmp appended: "shot"
            // becomes "shot.bmp".
            const QString suffix = QFileInfo(chosen).suffix();
            return suffix.isEmpty() || !filter.contains("*." + suffix) ? chosen + ".bmp" : chosen;
        });
    if (path.isEmpty()) {
        return path;
    }
    // The picture is made in memory in the format of the name's suffix; the old file stays
    // until the new one is complete.
    QBuffer picture;
    picture.open(QIODevice::ReadWrite);
    // The order of these steps matters: saving leaves the buffer's position at its end, and
    // without seek(0) ReplaceFile would find nothing to read and commit an empty file.
    if (mPicture == nullptr || mPicture->isNull() ||
        !mPicture->save(&picture, QFileInfo(path).suffix().toLatin1().constData()) ||
        !picture.seek(0) || !ReplaceFile(path, picture)) {
        QMessageBox::warning(this, "Warning!", "Error saving image");
        return QString();
    }
    return path;
}

void ShowImageContentDialog::closeEvent(QCloseEvent* event) {
    // Passing null frees the owned variable at closing time instead of keeping it until the dialog
    // is destroyed.
    takeVariable(nullptr);
    QDialog::closeEvent(event);
}

} // namespace Zavik::OpenCL::Tools
