// ImagePixels.h - an image's pixels in its own channel order and type (rows packed one after
// another, as the kernel's image holds them and as its dump is written), made from a picture
// file and shown as a picture.
//
// Shown: each channel is taken as the kernel reads it (a normalized channel as 0..1 or -1..1, a
// float channel as stored) and clamped to 0..1, or, for an integer channel, clamped to 0..255;
// 0..1 becomes 0..255. The colour orders show their red, green and blue (CL_RG no blue), the
// one-channel orders and CL_RA show their first channel as grey; alpha is not shown.
// Made from a picture: the picture's 8-bit red, green and blue with an alpha of 255 (the one-
// channel orders and CL_RA take its grey level), each channel value v stored as the channel type
// reads it back: v / 255 for float and normalized channels, v itself for integer ones.
#pragma once

#include <QImage>
#include <QString>

#include <CL/cl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class ImagePixelFormat {
public:
    // The format of the channel order and type names ("CL_RGBA", "CL_FLOAT").
    ImagePixelFormat(const std::string& channelOrder, const std::string& channelType);

    // Empty when the pair is an image format the kit makes; otherwise why it is not.
    const QString& refusal() const { return mRefusal; }
    // "CL_RGBA / CL_FLOAT"
    const QString& name() const { return mName; }
    unsigned pixelBytes() const { return mPixelBytes; }

    // The colour shown for the pixel at `pixel` (pixelBytes of them).
    QRgb shown(const unsigned char* pixel) const;
    // Writes the pixel that stands for `colour` at `pixel`.
    void store(QRgb colour, unsigned char* pixel) const;

private:
    cl_uint mOrder = 0;
    cl_uint mType = 0;
    unsigned mPixelBytes = 0;
    unsigned mChannelBytes = 0; // of the whole pixel for the packed types
    QString mName;
    QString mRefusal;
};

namespace ImagePixels {

// The largest picture the kit reads, each way: the largest 2-D image of the kit's runtime.
constexpr int kLargestPictureSide = 16384;
// Up to this many pixels each way a picture is shown whole; a larger one is shown reduced.
constexpr int kLargestShownSide = 4096;

// The whole factor a picture of this size is reduced by to be shown (1: shown whole).
int ShownReduction(uint64_t width, uint64_t height);

// Reads the picture file at `path`, of at most kLargestPictureSide pixels each way. With
// `reduction`, a picture too large to show whole is read reduced by ShownReduction, which is put
// there. A null picture when it cannot be read, with the reason in `why`.
QImage ReadPicture(const QString& path, QString& why, int* reduction = nullptr);

// The pixels of `picture` (of any QImage format) in `format`, which must take pictures (an empty
// refusal).
std::vector<unsigned char> PixelsOfPicture(const QImage& picture, const ImagePixelFormat& format);

// Reads `count` bytes at `offset` of the pixels into `into`; false when it cannot.
using PixelReader = std::function<bool(uint64_t offset, unsigned char* into, std::size_t count)>;

// The picture of width x height pixels of `format` held by `available` bytes that `read` reads,
// reduced by ShownReduction, which is put into `reduction`. A null picture when it cannot be made:
// `why` then says why, and what to do.
QImage PictureOfPixels(const ImagePixelFormat& format, unsigned width, unsigned height,
                       uint64_t available, const PixelReader& read, int& reduction, QString& why);

// PictureOfPixels over the image dump file at `path`; a file of another length than the image's
// is refused.
QImage PictureOfDump(const QString& path, const ImagePixelFormat& format, unsigned width,
                     unsigned height, int& reduction, QString& why);

} // namespace ImagePixels

} // namespace Zavik::OpenCL::Tools
