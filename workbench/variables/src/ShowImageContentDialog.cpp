// ShowImageContentDialog.cpp - the picture viewer.
#include "variables/ShowImageContentDialog.h"

#include "common/ClTexts.h"
#include "engine/VornakImageVariable.h"
#include "variables/VariableTypeTable.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

#include <CL/cl.h>

namespace Zavik::OpenCL::Tools {

ShowImageContentDialog::ShowImageContentDialog(QWidget* parent) : ShowContentDialog(parent) {
    for (QPushButton* button : {mStartButton, mPrevButton, mNextButton, mEndButton}) {
        button->hide();
    }
}

ShowImageContentDialog::~ShowImageContentDialog() {
    delete mPicture;
}

void ShowImageContentDialog::showPicture(QPixmap* picture, const QString& title) {
    delete mPicture;
    mPicture = picture;
    auto* label = new QLabel();
    label->setPixmap(*mPicture);
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    area->setWidget(label);
    mMainLayout->addWidget(area, 0, 0);
    setWindowTitle(title);
    resize(500, 500);
    setVisible(true);
}

void ShowImageContentDialog::showContent(const QString& path) {
    showPicture(new QPixmap(path), path);
}

void ShowImageContentDialog::showContent(VornakBaseVariable* variable, bool takeOwnership) {
    if (variable == nullptr) {
        QMessageBox::critical(this, "Internal error",
                              "Developer error - variable parameter is invalid");
        return;
    }
    if (takeOwnership) {
        takeVariable(variable);
    }
    auto* image = dynamic_cast<VornakImageVariable*>(variable);
    if (image == nullptr) {
        return;
    }
    const int width = static_cast<int>(image->Width());
    const int height = static_cast<int>(image->Height());
    QImage::Format format = QImage::Format_RGB32;
    if (GetChannelOrderFromString(image->ChannelOrder()) == CL_BGRA) {
        format = QImage::Format_ARGB32;
    }
    auto* picture = new QPixmap();
    // Pixel bytes that do not cover width x height words (none yet, or a picture of another
    // size) would be read past their end: such an image shows an empty area.
    const qint64 needed = 4LL * width * height;
    if (image->ImageData() != nullptr && width > 0 && height > 0 &&
        image->ImageDataSize() >= needed) {
        const QImage raw(image->ImageData(), width, height, 4 * width, format);
        *picture = QPixmap::fromImage(raw.convertToFormat(QImage::Format_RGB32));
    }
    showPicture(picture, QString::fromStdString(image->Name()));
}

QString ShowImageContentDialog::saveContentToFile() {
    const QString filter = VariableTypeTable::GetSupportedImagesString();
    QString path = QFileDialog::getSaveFileName(
        this, "Save Image", VariableTypeTable::GetLastArgumentDirectory(), filter);
    if (path.isEmpty()) {
        return path;
    }
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty() || !filter.contains("*." + suffix)) {
        path += ".bmp";
    }
    // The picture is made in memory in the format of the name's suffix; the old file stays
    // until the new one is complete.
    QBuffer picture;
    picture.open(QIODevice::ReadWrite);
    if (mPicture == nullptr || mPicture->isNull() ||
        !mPicture->save(&picture, QFileInfo(path).suffix().toLatin1().constData()) ||
        !picture.seek(0) || !ReplaceFile(path, picture)) {
        QMessageBox::warning(this, "Warning!", "Error saving image");
        return QString();
    }
    return path;
}

void ShowImageContentDialog::closeEvent(QCloseEvent* event) {
    takeVariable(nullptr);
    QDialog::closeEvent(event);
}

} // namespace Zavik::OpenCL::Tools
