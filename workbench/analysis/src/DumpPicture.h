// DumpPicture.h - the picture of an image dump the server wrote, and that picture kept as a BMP
// file of the workbench's own.
#pragma once

#include <QString>

class QImage;

namespace Zavik::OpenCL::Tools {

class PanelHooks;
class VornakImageVariable;

namespace DumpPicture {

// The picture of the dump at `path` of `image` (its size and pixel format), reduced by
// `reduction` when too large to show whole; a null picture, after a warning box of the panel's
// saying why, when it cannot be made.
QImage read(PanelHooks& boxes, const QString& path, const VornakImageVariable& image,
            int& reduction);

// Writes a picture shown whole as a BMP file and returns its path; `path` for a reduced picture
// or when the write fails (told on the terminal). The file is the workbench's own: "VNPictures/"
// in the temporary directory, then the dump's path within that directory (its file name for a
// dump elsewhere) with ".bmp" for its ".img".
QString saveAsBmp(const QString& path, const QImage& picture, int reduction);

} // namespace DumpPicture

} // namespace Zavik::OpenCL::Tools
