// ImagePixels.cpp - image pixels of every channel order and type the image dialog offers, to and
// from pictures.
#include "variables/ImagePixels.h"

#include "common/ClTexts.h"
#include "common/HalfFloat.h"
#include "common/HostFiles.h"
#include "common/KitError.h"
#include "common/MemoryRegions.h"

#include <QFile>
#include <QImageReader>
#include <QLocale>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Zavik::OpenCL::Tools {

namespace {

// Packed types keep three colours in one 16-bit or 32-bit element, so there are no separate
// channels to address. shown() and store() therefore deal with them by type before they turn to
// the channel order.
bool IsPacked(cl_uint type) {
    return type == CL_UNORM_SHORT_565 || type == CL_UNORM_SHORT_555 || type == CL_UNORM_INT_101010;
}

// These types hold plain numbers, not fractions of full intensity. The constructor uses this to
// refuse them for CL_INTENSITY and CL_LUMINANCE.
bool IsInteger(cl_uint type) {
    switch (type) {
    case CL_SIGNED_INT8:
    case CL_SIGNED_INT16:
    case CL_SIGNED_INT32:
    case CL_UNSIGNED_INT8:
    case CL_UNSIGNED_INT16:
    case CL_UNSIGNED_INT32:
        return true;
    default:
        return false;
    }
}

// The constructor divides the pixel size by this to get the size of one channel: 8 bytes of
// CL_RGBA / CL_HALF_FLOAT give 4 channels of 2 bytes. An order missing from the cases counts as
// one channel, so a new multi-channel order has to be added here as well as in shown() and
// store().
unsigned ChannelCount(cl_uint order) {
    switch (order) {
    case CL_RG:
    case CL_RA:
        return 2;
    case CL_RGBA:
    case CL_BGRA:
    case CL_ARGB:
        return 4;
    default:
        return 1; // the one-channel orders, and CL_RGB as one packed element
    }
}

template <typename T> T Load(const unsigned char* at) {
    // Copying the bytes instead of casting the pointer lets `at` have any alignment and keeps
    // clear of the aliasing rules. Save() does the same the other way round.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void Save(T value, unsigned char* at) {
    std::memcpy(at, &value, sizeof value);
}

// 0..1 shown as 0..255; below 0 (and NaN) black, above 1 full.
int ShownUnit(double value) {
    // Written as a negated comparison on purpose: NaN compares false with everything, so `value <=
    // 0` would let it through to the cast below, where converting it to int is undefined.
    if (!(value > 0)) {
        return 0;
    }
    // Adding 0.5 before the cut rounds to the nearest step: 0.5 becomes 127.5, then 128. Testing
    // for 1 first keeps large and infinite values away from the cast.
    return value >= 1 ? 255 : static_cast<int>(value * 255 + 0.5);
}

// Integer channels are clamped, not scaled, so small numbers stay readable as they are: 40 shows
// as 40, 300 as 255 and -5 as 0.
int ShownInteger(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, 0, 255));
}

// The shown 0..255 value of one channel at `at`, of a type that is not packed.
int ShownChannel(cl_uint type, const unsigned char* at) {
    // Normalized types are divided by their largest value and then go through ShownUnit; integer
    // types are clamped by ShownInteger. The two unsigned 8-bit types are 0..255 already. A signed
    // normalized -128 gives about -1.008, which ShownUnit turns to black like any other negative.
    switch (type) {
    case CL_UNORM_INT8:
        return at[0];
    case CL_UNORM_INT16:
        return ShownUnit(Load<uint16_t>(at) / 65535.0);
    case CL_SNORM_INT8:
        return ShownUnit(Load<int8_t>(at) / 127.0);
    case CL_SNORM_INT16:
        return ShownUnit(Load<int16_t>(at) / 32767.0);
    case CL_HALF_FLOAT:
        return ShownUnit(half2float(Load<uint16_t>(at)));
    case CL_FLOAT:
        return ShownUnit(Load<float>(at));
    case CL_SIGNED_INT8:
        return ShownInteger(Load<int8_t>(at));
    case CL_SIGNED_INT16:
        return ShownInteger(Load<int16_t>(at));
    case CL_SIGNED_INT32:
        return ShownInteger(Load<int32_t>(at));
    case CL_UNSIGNED_INT8:
        return at[0];
    case CL_UNSIGNED_INT16:
        return ShownInteger(Load<uint16_t>(at));
    default:
        return ShownInteger(Load<uint32_t>(at));
    }
}

// Stores the picture's 0..255 channel value `v` as a channel of a type that is not packed.
void StoreChannel(cl_uint type, int v, unsigned char* at) {
    // `v` has to be within 0..255, as the red, green, blue and grey of a QRgb are. Normalized and
    // float types take it as a fraction of 255, integer types as the number itself.
    switch (type) {
    case CL_UNORM_INT8:
    case CL_UNSIGNED_INT8:
        at[0] = static_cast<unsigned char>(v);
        break;
    case CL_UNORM_INT16:
        // 65535 / 255 is exactly 257, so the scaling needs no rounding: 255 becomes 65535 and 128
        // becomes 32896, which ShownChannel turns back into 128.
        Save(static_cast<uint16_t>(v * 257), at);
        break;
    case CL_SNORM_INT8:
        // Only 0..127 is used for 256 levels, so a value may come back one off: 128 becomes 63.7,
        // stored as 64, and is shown again as 129.
        Save(static_cast<int8_t>(std::lround(v * 127 / 255.0)), at);
        break;
    case CL_SNORM_INT16:
        Save(static_cast<int16_t>(std::lround(v * 32767 / 255.0)), at);
        break;
    case CL_HALF_FLOAT:
        // The half is kept as its 16-bit pattern, the form in which ShownChannel loads it for
        // half2float.
        Save(static_cast<uint16_t>(float2half_rte(static_cast<float>(v) / 255.0f)), at);
        break;
    case CL_FLOAT:
        Save(static_cast<float>(v) / 255.0f, at);
        break;
    case CL_SIGNED_INT8:
        Save(static_cast<int8_t>(v), at);
        break;
    case CL_SIGNED_INT16:
    case CL_UNSIGNED_INT16:
        // A value of 0..255 has the same 16 bits signed or unsigned, so one case serves both
        // types. The 32-bit types share the default for the same reason.
        Save(static_cast<uint16_t>(v), at);
        break;
    default:
        Save(static_cast<uint32_t>(v), at);
        break;
    }
}

// A 0..255 value in `bits` bits and back.
uint32_t ToBits(int v, unsigned bits) {
    // Scales to the largest number the field can hold and rounds: 255 in 5 bits is 31, and 128 is
    // 15.56, stored as 16. The result never exceeds the field, so store() can join fields with |
    // without masking them.
    return static_cast<uint32_t>(std::lround(v * ((1u << bits) - 1) / 255.0));
}

int FromBits(uint32_t field, unsigned bits) {
    // The field must already be shifted down and masked. 16 of 5 bits is 16 / 31, shown as 132,
    // while a full field is exactly 1 and shows as 255.
    return ShownUnit(static_cast<double>(field) / ((1u << bits) - 1));
}

// "3,072 bytes"
QString Bytes(uint64_t count) {
    // The locale is fixed so that the digits are grouped by commas whatever the user's own locale
    // is.
    return QLocale(QLocale::English).toString(static_cast<qulonglong>(count)) + " bytes";
}

// The bytes of width x height pixels of `pixelBytes`, or 0 when they would not fit 64 bits.
uint64_t BytesOfImage(unsigned width, unsigned height, unsigned pixelBytes) {
    // Two 32-bit factors cannot overflow 64 bits, so only the multiplication by the pixel size
    // needs the check. An image without pixels gives 0 too, so callers cannot take 0 as a size
    // that fits.
    const uint64_t pixels = uint64_t(width) * height;
    if (pixelBytes != 0 && pixels > std::numeric_limits<uint64_t>::max() / pixelBytes) {
        return 0;
    }
    return pixels * pixelBytes;
}

// Lifts the image readers' allocation limit, which refuses pictures above 128 MB, for one read of
// a picture of `size` (of at most kLargestPictureSide pixels each way): enough for its pixels at
// 64 bits each, and no more. A size the reader could not tell leaves the limit as it is.
class AllocationLimitFor {
public:
    explicit AllocationLimitFor(QSize size) : mBefore(QImageReader::allocationLimit()) {
        // The shift drops the part of a megabyte and the + 1 makes up for it: 8192 x 8192 pixels
        // at 8 bytes are 512 MB, giving a limit of 513.
        const uint64_t megabytes =
            size.isValid() ? (BytesOfImage(size.width(), size.height(), 8) >> 20) + 1 : 0;
        // A limit of 0 means no limit in Qt, so it must not be replaced by a number. A limit that
        // is already high enough is left alone too.
        if (mBefore != 0 && megabytes > static_cast<uint64_t>(mBefore)) {
            QImageReader::setAllocationLimit(static_cast<int>(megabytes));
        }
    }
    // The limit belongs to the whole process, not to one reader, so it has to go back on every way
    // out of the scope.
    ~AllocationLimitFor() { QImageReader::setAllocationLimit(mBefore); }
    AllocationLimitFor(const AllocationLimitFor&) = delete;
    AllocationLimitFor& operator=(const AllocationLimitFor&) = delete;

private:
    const int mBefore;
};

} // namespace

// Ends in one of two states: a refusal text, or the sizes of a pixel and a channel. Code that
// needs the sizes must look at refusal() first, as PictureOfPixels and PictureOfDump do.
ImagePixelFormat::ImagePixelFormat(const std::string& channelOrder, const std::string& channelType)
    : mName(QString::fromStdString(channelOrder) + " / " + QString::fromStdString(channelType)) {
    try {
        mOrder = GetChannelOrderFromString(channelOrder);
        mType = GetChannelTypeFromString(channelType);
    } catch (const KitError& unknown) {
        mRefusal = QString::fromStdString(unknown.text());
        return;
    }
    const QString order = QString::fromStdString(channelOrder);
    const cl_image_format format{mOrder, mType};
    // Asked before the rules below because one of them depends on the answer: CL_BGRA and CL_ARGB
    // are refused when no pixel size is known for them with this type.
    const unsigned pixelBytes = static_cast<unsigned>(clGetPixelBytesCount(&format));
    QString reason;
    if (mOrder == CL_Rx || mOrder == CL_RGx || mOrder == CL_RGBx) {
        reason = "the kit makes no images of channel order " + order;
    } else if (IsPacked(mType) && mOrder != CL_RGB) {
        reason = "channel type " + QString::fromStdString(channelType) +
                 " packs channel order CL_RGB only";
    } else if (!IsPacked(mType) && mOrder == CL_RGB) {
        reason = "channel order CL_RGB takes the packed channel types only (CL_UNORM_SHORT_565, "
                 "CL_UNORM_SHORT_555, CL_UNORM_INT_101010)";
    } else if ((mOrder == CL_BGRA || mOrder == CL_ARGB) && pixelBytes == 0) {
        reason = "channel order " + order + " takes 8-bit channel types only";
    } else if ((mOrder == CL_INTENSITY || mOrder == CL_LUMINANCE) && IsInteger(mType)) {
        reason = "channel order " + order + " takes normalized and float channel types only";
    }
    // A pair that breaks none of the rules above is still refused when it has no pixel size, then
    // with the general reason.
    if (!reason.isEmpty() || pixelBytes == 0) {
        mRefusal = mName + " is not an image format: " +
                   (reason.isEmpty() ? QString("the kit makes no such images") : reason);
        return;
    }
    mPixelBytes = pixelBytes;
    mChannelBytes = pixelBytes / ChannelCount(mOrder);
}

// Alpha takes no part in what is shown. CL_RA and the one-channel orders fall to the last case and
// appear as a grey of their first channel.
QRgb ImagePixelFormat::shown(const unsigned char* pixel) const {
    switch (mType) {
    case CL_UNORM_SHORT_565: {
        const uint32_t x = Load<uint16_t>(pixel);
        // Red is in the top 5 bits, green in the middle 6 and blue in the low 5: 0xF800 is pure
        // red, with fields 31, 0 and 0.
        return qRgb(FromBits(x >> 11, 5), FromBits((x >> 5) & 63, 6), FromBits(x & 31, 5));
    }
    case CL_UNORM_SHORT_555: {
        const uint32_t x = Load<uint16_t>(pixel);
        // Red is masked here, unlike in the 565 layout, because bit 15 lies above it and belongs
        // to no colour. The 32-bit layout below has two such bits at the top.
        return qRgb(FromBits((x >> 10) & 31, 5), FromBits((x >> 5) & 31, 5), FromBits(x & 31, 5));
    }
    case CL_UNORM_INT_101010: {
        const uint32_t x = Load<uint32_t>(pixel);
        return qRgb(FromBits((x >> 20) & 1023, 10), FromBits((x >> 10) & 1023, 10),
                    FromBits(x & 1023, 10));
    }
    default:
        break;
    }
    auto channel = [&](unsigned i) { return ShownChannel(mType, pixel + i * mChannelBytes); };
    switch (mOrder) {
    case CL_RG:
        return qRgb(channel(0), channel(1), 0);
    case CL_RGBA:
        return qRgb(channel(0), channel(1), channel(2));
    case CL_BGRA:
        return qRgb(channel(2), channel(1), channel(0));
    case CL_ARGB:
        return qRgb(channel(1), channel(2), channel(3));
    default: {
        const int grey = channel(0);
        return qRgb(grey, grey, grey);
    }
    }
}

// The counterpart of shown(): both must use the same bit positions and channel places, or a stored
// picture would come back with its colours exchanged.
void ImagePixelFormat::store(QRgb colour, unsigned char* pixel) const {
    const int r = qRed(colour);
    const int g = qGreen(colour);
    const int b = qBlue(colour);
    switch (mType) {
    case CL_UNORM_SHORT_565:
        Save(static_cast<uint16_t>(ToBits(r, 5) << 11 | ToBits(g, 6) << 5 | ToBits(b, 5)), pixel);
        return;
    case CL_UNORM_SHORT_555:
        Save(static_cast<uint16_t>(ToBits(r, 5) << 10 | ToBits(g, 5) << 5 | ToBits(b, 5)), pixel);
        return;
    case CL_UNORM_INT_101010:
        Save(ToBits(r, 10) << 20 | ToBits(g, 10) << 10 | ToBits(b, 10), pixel);
        return;
    default:
        break;
    }
    auto put = [&](unsigned i, int v) { StoreChannel(mType, v, pixel + i * mChannelBytes); };
    switch (mOrder) {
    case CL_RG:
        put(0, r);
        put(1, g);
        return;
    case CL_RGBA:
        put(0, r);
        put(1, g);
        put(2, b);
        // Alpha is stored as full. It passes through StoreChannel like a colour, so CL_FLOAT gets
        // 1.0 and CL_UNORM_INT16 gets 65535.
        put(3, 255);
        return;
    case CL_BGRA:
        put(0, b);
        put(1, g);
        put(2, r);
        put(3, 255);
        return;
    case CL_ARGB:
        put(0, 255);
        put(1, r);
        put(2, g);
        put(3, b);
        return;
    case CL_RA:
        // qGray weighs the colours 11, 16 and 5 parts of 32, so pure red gives 87. CL_RA needs a
        // case of its own because the default would leave its second channel unwritten.
        put(0, qGray(colour));
        put(1, 255);
        return;
    default:
        put(0, qGray(colour));
        return;
    }
}

namespace ImagePixels {

// Divides rounding up, so that the longer side fits after the reduction: one pixel above
// kLargestShownSide already gives 2, and one above twice that side gives 3. Both sides are reduced
// by the same factor, which keeps the proportions.
int ShownReduction(uint64_t width, uint64_t height) {
    const uint64_t side = std::max(width, height);
    if (side <= static_cast<uint64_t>(kLargestShownSide)) {
        return 1;
    }
    const uint64_t factor = (side + kLargestShownSide - 1) / kLargestShownSide;
    return static_cast<int>(std::min<uint64_t>(factor, std::numeric_limits<int>::max()));
}

// A null picture means failure, with the reason in `why`. Passing no `reduction` asks for the
// picture at full size; otherwise it receives the factor by which the sides were divided.
QImage ReadPicture(const QString& path, QString& why, int* reduction) {
    if (!QFile::exists(path)) {
        why = "Failed to open image file " + path;
        return {};
    }
    QImageReader reader(path);
    // The size comes from the file's header, so an oversized picture is refused before its pixels
    // are decoded. A size the reader cannot tell is negative and passes this check.
    const QSize size = reader.size();
    if (size.width() > kLargestPictureSide || size.height() > kLargestPictureSide) {
        why = QString("%1 is %2 x %3 pixels, larger than the largest image the kit takes "
                      "(%4 x %4).")
                  .arg(path)
                  .arg(size.width())
                  .arg(size.height())
                  .arg(kLargestPictureSide);
        return {};
    }
    if (reduction != nullptr) {
        *reduction = size.isValid() ? ShownReduction(size.width(), size.height()) : 1;
        if (*reduction > 1) {
            // Rounding up keeps a thin picture from vanishing: 5000 x 1 reduced by 3 becomes 1667
            // x 1, where plain division would make the height 0.
            reader.setScaledSize(QSize((size.width() + *reduction - 1) / *reduction,
                                       (size.height() + *reduction - 1) / *reduction));
        }
    }
    QImage picture;
    {
        // The limit is worked out from the unreduced size, since a reader may decode the whole
        // picture before scaling it. The block puts the old limit back right after the read.
        const AllocationLimitFor limit(size);
        picture = reader.read();
    }
    if (picture.isNull()) {
        why = path + " is of invalid image format.\n" + reader.errorString();
    }
    return picture;
}

// Returns the rows top to bottom with no padding between them. The format must be one without a
// refusal, since its pixel size sets the whole layout.
std::vector<unsigned char> PixelsOfPicture(const QImage& picture, const ImagePixelFormat& format) {
    // After this conversion a row is an array of 32-bit QRgb words whatever the picture's format
    // was, which the cast further down relies on.
    const QImage words = picture.convertToFormat(QImage::Format_RGB32);
    const auto width = static_cast<std::size_t>(words.width());
    const auto height = static_cast<std::size_t>(words.height());
    const std::size_t rowBytes = width * format.pixelBytes();
    std::vector<unsigned char> pixels(rowBytes * height);
    // The picture's own words are the pixels of CL_BGRA / CL_UNORM_INT8 (blue, green, red, 255).
    const bool asWords = format.name() == "CL_BGRA / CL_UNORM_INT8";
    for (std::size_t y = 0; y < height; ++y) {
        const uchar* line = words.constScanLine(static_cast<int>(y));
        unsigned char* out = pixels.data() + y * rowBytes;
        if (asWords) {
            std::memcpy(out, line, rowBytes);
            continue;
        }
        const auto* row = reinterpret_cast<const QRgb*>(line);
        for (std::size_t x = 0; x < width; ++x) {
            format.store(row[x], out + x * format.pixelBytes());
        }
    }
    return pixels;
}

// `read` fetches bytes at an offset from the first pixel, so the same code serves any source that
// can do that. A null picture comes with the reason in `why`, and `reduction` is set in either
// case.
QImage PictureOfPixels(const ImagePixelFormat& format, unsigned width, unsigned height,
                       uint64_t available, const PixelReader& read, int& reduction, QString& why) {
    reduction = 1;
    if (!format.refusal().isEmpty()) {
        why = format.refusal() + ".";
        return {};
    }
    const unsigned pixelBytes = format.pixelBytes();
    const uint64_t needed = BytesOfImage(width, height, pixelBytes);
    // More bytes than needed are accepted here; PictureOfDump is stricter about its file. A needed
    // size of 0 stands for one beyond 64 bits and must not pass as small enough.
    if (width == 0 || height == 0 || needed == 0 || available < needed) {
        why = QString("The pixels hold %1; a %2 x %3 image of %4 takes %5.")
                  .arg(Bytes(available))
                  .arg(width)
                  .arg(height)
                  .arg(format.name(), needed == 0 ? QString("more") : Bytes(needed));
        return {};
    }
    reduction = ShownReduction(width, height);
    const unsigned step = static_cast<unsigned>(reduction);
    // Counts the pixels at 0, step, 2 * step and so on: a width of 10 with step 3 shows 0, 3, 6
    // and 9, so 4 pixels.
    const unsigned shownWidth = (width + step - 1) / step;
    const unsigned shownHeight = (height + step - 1) / step;
    QImage picture(static_cast<int>(shownWidth), static_cast<int>(shownHeight),
                   QImage::Format_RGB32);
    if (picture.isNull()) {
        why = QString("There is no memory for a picture of %1 x %2 pixels.")
                  .arg(shownWidth)
                  .arg(shownHeight);
        return {};
    }
    // A row is read a piece at a time, so that the memory used does not follow its length; only
    // every step-th pixel of every step-th row is read.
    constexpr uint64_t kPieceBytes = 1 << 20;
    const uint64_t rowBytes = uint64_t(width) * pixelBytes;
    // A piece holds whole pixels, so none is split between two reads: at 16 bytes a pixel it is
    // 65536 of them. The minimum of 1 keeps the loop below advancing.
    const uint64_t piecePixels = std::max<uint64_t>(kPieceBytes / pixelBytes, 1);
    std::vector<unsigned char> piece(static_cast<std::size_t>(piecePixels * pixelBytes));
    for (unsigned y = 0; y < shownHeight; ++y) {
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(static_cast<int>(y)));
        const uint64_t rowStart = uint64_t(y) * step * rowBytes;
        unsigned x = 0;
        for (uint64_t first = 0; first < width && x < shownWidth; first += piecePixels) {
            const uint64_t count = std::min<uint64_t>(piecePixels, width - first);
            const uint64_t last = first + count;
            // With a step longer than a piece, some pieces fall between two shown pixels and need
            // not be read.
            if (uint64_t(x) * step >= last) {
                continue; // no shown pixel in this piece
            }
            if (!read(rowStart + first * pixelBytes, piece.data(),
                      static_cast<std::size_t>(count * pixelBytes))) {
                why = "The pixels could not be read.";
                return {};
            }
            // `x` runs on from piece to piece. Earlier pieces took the shown pixels before
            // `first`, so x * step is never below it and the subtraction cannot wrap.
            for (; x < shownWidth && uint64_t(x) * step < last; ++x) {
                out[x] = format.shown(piece.data() + (uint64_t(x) * step - first) * pixelBytes);
            }
        }
    }
    return picture;
}

QImage PictureOfDump(const QString& path, const ImagePixelFormat& format, unsigned width,
                     unsigned height, int& reduction, QString& why) {
    reduction = 1;
    if (!format.refusal().isEmpty()) {
        why = "The image file " + path + " cannot be shown: " + format.refusal() +
              ".\nThe file holds the image's pixels as the kernel wrote them.";
        return {};
    }
    std::string reason;
    int error = 0;
    const int descriptor =
        OpenRegularFile(path.toStdString(), std::numeric_limits<uint64_t>::max(), reason, error);
    QFile file;
    // Once opened, the QFile owns the descriptor and closes it. If opening fails it does not,
    // which is why the descriptor is closed by hand below.
    if (descriptor < 0 || !file.open(descriptor, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        if (descriptor >= 0) {
            reason = file.errorString().toStdString();
            ::close(descriptor);
        }
        why = "Failed to open the image file " + path + ": " + QString::fromStdString(reason);
        return {};
    }
    const uint64_t needed = BytesOfImage(width, height, format.pixelBytes());
    const auto held = static_cast<uint64_t>(file.size());
    // The dump is bare pixels without a header, so its length is the one sign that it belongs to
    // an image of this size and format. Hence an exact match is asked for.
    if (held != needed) {
        why = QString("The image file %1 is %2 than a %3 x %4 image.\nIt holds %5; a %3 x %4 "
                      "image of %6 takes %7. The image variable was changed after the run, or "
                      "the run did not end: analyze the kernel again to show it.")
                  .arg(path, held < needed ? QString("shorter") : QString("longer"))
                  .arg(width)
                  .arg(height)
                  .arg(Bytes(held), format.name(), needed == 0 ? QString("more") : Bytes(needed));
        return {};
    }
    // A short read counts as a failure, so PictureOfPixels never shows bytes left over from an
    // earlier piece. The reference to `file` is good because the reader is used only during the
    // call below.
    auto read = [&file](uint64_t offset, unsigned char* into, std::size_t count) {
        return file.seek(static_cast<qint64>(offset)) &&
               file.read(reinterpret_cast<char*>(into), static_cast<qint64>(count)) ==
                   static_cast<qint64>(count);
    };
    QImage picture = PictureOfPixels(format, width, height, held, read, reduction, why);
    if (picture.isNull()) {
        why = "The image file " + path + " cannot be shown. " + why;
    }
    return picture;
}

} // namespace ImagePixels

} // namespace Zavik::OpenCL::Tools
