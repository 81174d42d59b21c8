// DumpPicture.cpp - pictures of image dumps.
#include "DumpPicture.h"

#include "analysis/PanelHooks.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "common/UserFiles.h"

#include "engine/VornakImageVariable.h"
#include "variables/ImagePixels.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools::DumpPicture {

QImage read(PanelHooks& boxes, const QString& path, const VornakImageVariable& image,
            int& reduction) {
    QString why;
    const QImage picture = ImagePixels::PictureOfDump(
        path, ImagePixelFormat(image.ChannelOrder(), image.ChannelDataType()), image.Width(),
        image.Height(), reduction, why);
    if (picture.isNull()) {
        boxes.warning(why);
    }
    return picture;
}

QString saveAsBmp(const QString& path, const QImage& picture, int reduction) {
    // A reduced picture is not the dump's: the dump stays what the cell names.
    if (reduction > 1) {
        return path;
    }
    // The pictures are the workbench's and outlive the dumps, whose folder goes whole with its
    // server: they go into the workbench's folder of pictures, at the dump's place in the
    // temporary directory, so that the dumps of one name of two servers give two pictures.
    QString temporary;
    try {
        temporary = QString::fromStdString(GetTempDir());
    } catch (const KitError& failure) {
        qWarning("%s", failure.text().c_str());
        return path;
    }
    const QString place =
        path.startsWith(temporary) ? path.mid(temporary.size()) : QFileInfo(path).fileName();
    const QString folders = QStringLiteral("VNPictures/") + place.left(place.lastIndexOf('/') + 1);
    const QString bmp = temporary + QStringLiteral("VNPictures/") + place.left(place.size() - 3) +
                        QStringLiteral("bmp");
    // The folders and the file are made as the workbench's own, private ones: a link someone
    // left there (the folder of pictures leading into a folder of theirs) is removed, not
    // followed.
    std::string why;
    if (!MakeUserFolders(QFile::encodeName(temporary).toStdString(),
                         QFile::encodeName(folders).toStdString(), ForeignEntry::Remove, &why)) {
        qWarning("The picture %s cannot be written: %s", qPrintable(bmp), why.c_str());
        return path;
    }
    const int fd = OpenUserFile(QFile::encodeName(bmp).toStdString(), O_WRONLY | O_CREAT | O_TRUNC,
                                ForeignEntry::Remove, &why);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        qWarning("The picture %s cannot be written: %s", qPrintable(bmp),
                 fd < 0 ? why.c_str() : qPrintable(file.errorString()));
        if (fd >= 0) {
            ::close(fd);
        }
        return path;
    }
    return picture.save(&file, "BMP") ? bmp : path;
}

} // namespace Zavik::OpenCL::Tools::DumpPicture
