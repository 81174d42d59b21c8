// VariableKinds.cpp - the kinds of listed variables.
#include "variables/VariableKinds.h"

#include "common/KitError.h"
#include "engine/EVornakVariableType.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "engine/VornakStructBufferVariable.h"
#include "typedvalues/VornakTypedVariable.h"
#include "variables/ContentViewerLauncher.h"
#include "variables/VariableCreator.h"
#include "variables/VariableTree.h"

#include <QSettings>

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

// Describes the buffer, image and sampler kinds in one table, and turns their variables into tree
// rows or named settings and back. Each row of the table joins a category name, engine tags,
// argument kinds and function pointers, so other code picks a row and calls through it instead of
// branching on the type. The shown test of a row has to pass before its row and key functions run,
// because they use this cast, which throws std::bad_cast on a variable of another type. The
// lookups at the end return an index into the table, or kVariableKindCount when no row matches.
template <typename Variable> const Variable& As(const VornakBaseVariable& variable) {
    return dynamic_cast<const Variable&>(variable);
}

// The pointer form of dynamic_cast gives null for another type, so any variable can be asked
// about. A struct buffer passes too, since its class derives from VornakBufferVariable; a buffer
// hidden from the user is turned away and gets no row in the tree.
bool IsShownBuffer(const VornakBaseVariable& variable) {
    const auto* buffer = dynamic_cast<const VornakBufferVariable*>(&variable);
    return buffer != nullptr && !buffer->IsHiddenFromUser();
}

// The shown test for kinds without hidden variables: the type alone decides, and a mismatch gives
// false, not an exception.
template <typename Variable> bool IsA(const VornakBaseVariable& variable) {
    return dynamic_cast<const Variable*>(&variable) != nullptr;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The source row goes through BufferSourceLabel, so a random or zeroed buffer shows that state in
// place of its source text.
QStringList BufferRows(const VornakBaseVariable& variable) {
    const auto& buffer = As<VornakBufferVariable>(variable);
    return {"Memory space: " + Text(buffer.MemSpace()), "Data type: " + Text(buffer.FullDataType()),
            VariableTree::BufferSourceLabel(Text(buffer.SourceValue()), buffer.IsRandomized(),
                                            buffer.AllZeroes()),
            "Size: " + QString::number(buffer.BufferSize()),
            "IO Mode: " + VariableTree::IoModeText(&buffer)};
}

// The rows appear in the tree in the order of this list. The source is shown as it stands, since
// images have no random or zeroed state to put in its place.
QStringList ImageRows(const VornakBaseVariable& variable) {
    const auto& image = As<VornakImageVariable>(variable);
    return {VariableTree::SourcePrefix + Text(image.SourceValue()),
            "Access Qualifier: " + Text(image.Access()),
            "Width: " + QString::number(image.Width()),
            "Height: " + QString::number(image.Height()),
            "Channel data type: " + Text(image.ChannelDataType()),
            "Channel order: " + Text(image.ChannelOrder()),
            "IO Mode: " + VariableTree::IoModeText(&image)};
}

// The first literal is wrapped in QString because two plain character pointers, the label and the
// True or False text, cannot be added.
QStringList SamplerRows(const VornakBaseVariable& variable) {
    const auto& sampler = As<VornakSamplerVariable>(variable);
    return {QString("Normalized Coordinates: ") +
                (sampler.NormalizedCoordinates() ? "True" : "False"),
            "Addressing Mode: " + Text(sampler.AddressingMode()),
            "Filtering Mode: " + Text(sampler.FilteringMode())};
}

// A buffer whose storage was never made cannot give its type name; the text it was created
// with is the same name.
std::string DataTypeText(const VornakBufferVariable& buffer) {
    // Every exception is caught, whatever its type, so saving a buffer's settings goes on when
    // only its type name is unavailable.
    try {
        return buffer.DataTypeStr();
    } catch (...) {
        return buffer.FullDataType();
    }
}

// The keys are the file format: BufferFromSettings reads the same strings, so a key renamed here
// alone would come back as missing there, as an empty text, false or 0. The IO mode is stored as
// its number, which ReadIOMode checks on the way in.
QVariantMap BufferKeys(const VornakBaseVariable& variable) {
    const auto& buffer = As<VornakBufferVariable>(variable);
    return {{"Name", Text(buffer.Name())},
            {"Memory space", Text(buffer.MemSpace())},
            {"Access qualifier", Text(buffer.Access())},
            {"Data type", Text(DataTypeText(buffer))},
            {"Buffer size", buffer.BufferSize()},
            {"Value", Text(buffer.SourceValue())},
            {"Randomize buffer content", buffer.IsRandomized()},
            {"Zero buffer content", buffer.AllZeroes()},
            {"IO Mode", static_cast<int>(buffer.IOMode())},
            {"Memory flags", Text(buffer.MemoryFlags())},
            {"Read output", buffer.ReadOutputData()}};
}

// No memory space is written, because ImageFromSettings gives every image "__global". The keys
// "width" and "height" are in lower case unlike the others and have to stay the same as in
// ImageFromSettings.
QVariantMap ImageKeys(const VornakBaseVariable& variable) {
    const auto& image = As<VornakImageVariable>(variable);
    return {{"Name", Text(image.Name())},
            {"Value", Text(image.SourceValue())},
            {"Access qualifier", Text(image.Access())},
            {"width", image.Width()},
            {"height", image.Height()},
            {"Channel data type", Text(image.ChannelDataType())},
            {"Channel order", Text(image.ChannelOrder())},
            {"IO Mode", static_cast<int>(image.IOMode())},
            {"Memory flags", Text(image.MemoryFlags())},
            {"Read output", image.ReadOutputData()}};
}

// The flag is stored as the text "1" or "0". QVariant::toBool reads "0" as false and "1" as true,
// so SamplerFromSettings gets the same flag back.
QVariantMap SamplerKeys(const VornakBaseVariable& variable) {
    const auto& sampler = As<VornakSamplerVariable>(variable);
    return {{"Name", Text(sampler.Name())},
            {"Normalized coordinates", QString(sampler.NormalizedCoordinates() ? "1" : "0")},
            {"Addressing mode", Text(sampler.AddressingMode())},
            {"Filtering mode", Text(sampler.FilteringMode())}};
}

// A missing key yields an invalid QVariant, whose text is empty, so an absent entry and an empty
// one look alike to the callers. Where the difference matters, ReadCount and ReadIOMode ask
// contains() first.
std::string Std(const QVariant& value) {
    return value.toString().toStdString();
}

// A whole number from the entry, 0 when the key is missing; a text that is not one, or a negative
// value, refuses the entry, so that nothing wraps into a huge unsigned size.
unsigned ReadCount(const QSettings& settings, const QString& key) {
    if (!settings.contains(key)) {
        return 0;
    }
    // The value is read as a signed 64-bit number so that both ends of the unsigned range can be
    // tested before the cast. "-1" parses as -1 and is refused; cast straight away it would become
    // 4294967295. That same number written out, 0xFFFFFFFF, is the largest one accepted, and
    // 4294967296 is refused. A key that is present but empty does not parse and is refused too,
    // unlike a missing key.
    bool ok = false;
    const qlonglong value = settings.value(key).toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFFFFLL) {
        throw KitError("Invalid " + key.toStdString() + " '" + Std(settings.value(key)) + "'");
    }
    return static_cast<unsigned>(value);
}

ERYXArgIOMode ReadIOMode(const QSettings& settings) {
    // An entry without the key counts as an input; only a value that is present can be refused.
    if (!settings.contains("IO Mode")) {
        return ARG_INPUT;
    }
    bool ok = false;
    const int value = settings.value("IO Mode").toInt(&ok);
    // The range test relies on ARG_INPUT and ARG_INOUT being the lowest and highest modes. A mode
    // added outside them would be refused here until the bounds are moved.
    if (!ok || value < ARG_INPUT || value > ARG_INOUT) {
        throw KitError("Invalid IO Mode '" + Std(settings.value("IO Mode")) + "'");
    }
    return static_cast<ERYXArgIOMode>(value);
}

// Rebuilds a buffer from the keys BufferKeys writes. It either returns a buffer that is
// initialized without values or throws KitError, and the unique_ptr frees a half-made buffer on
// the way out. The struct definitions are only looked up in the list given, so they have to be
// loaded before the buffers that name them.
std::unique_ptr<VornakBaseVariable>
BufferFromSettings(const QSettings& settings, const QList<VornakStructDefinition*>& structs) {
    const std::string name = Std(settings.value("Name"));
    const std::string dataType = Std(settings.value("Data type"));
    // The struct primitive is the starting value, so an entry with no data type skips the parsing
    // and goes to the struct lookup below, which refuses it unless a definition has that very
    // name.
    EVornakPrimitives primitive = VORNAK_STRUCT;
    unsigned width = 1;
    if (!dataType.empty()) {
        VornakTypedVariable::BreakTypeToParts(dataType, primitive, width);
    }
    const std::string memSpace = Std(settings.value("Memory space"));
    const std::string access = Std(settings.value("Access qualifier"));
    // ReadCount and ReadIOMode throw, so a bad size or mode refuses the entry before any buffer is
    // made.
    const unsigned count = ReadCount(settings, "Buffer size");
    const std::string source = Std(settings.value("Value"));
    const bool randomize = settings.value("Randomize buffer content").toBool();
    const bool zeroAll = settings.value("Zero buffer content").toBool();
    const ERYXArgIOMode ioMode = ReadIOMode(settings);
    const std::string memoryFlags = Std(settings.value("Memory flags"));
    const bool readOutput = settings.value("Read output").toBool();

    std::unique_ptr<VornakBufferVariable> buffer;
    if (primitive == VORNAK_STRUCT) {
        VornakStructDefinition* definition = nullptr;
        // The first definition with exactly this name is taken; the comparison is case-sensitive.
        for (VornakStructDefinition* candidate : structs) {
            if (candidate->Name() == dataType) {
                definition = candidate;
                break;
            }
        }
        // The struct buffer is built on its definition, so an unknown name ends here and no null
        // definition is passed on.
        if (definition == nullptr) {
            throw KitError("Could not find '" + dataType + "' struct definition");
        }
        buffer = std::make_unique<VornakStructBufferVariable>(name, memSpace, access, count, source,
                                                              definition, randomize, zeroAll,
                                                              ioMode, memoryFlags, readOutput);
    } else {
        buffer = std::make_unique<VornakBufferVariable>(name, memSpace, access, primitive, width,
                                                        dataType, count, source, randomize, zeroAll,
                                                        ioMode, memoryFlags, readOutput);
    }
    std::string error;
    // The engine reports failure through the error text, so an empty text means success. The false
    // leaves the values out: loading an entry does not read or generate the buffer's contents.
    buffer->Initialize(&error, false, 0);
    if (!error.empty()) {
        throw KitError(error);
    }
    return buffer;
}

// The struct list is unused; the parameter is there because the table holds one function signature
// for all kinds.
std::unique_ptr<VornakBaseVariable>
ImageFromSettings(const QSettings& settings, const QList<VornakStructDefinition*>& /*structs*/) {
    // Both sizes are read first, so a malformed width or height throws before the image exists.
    const unsigned width = ReadCount(settings, "width");
    const unsigned height = ReadCount(settings, "height");
    auto image = std::make_unique<VornakImageVariable>(
        Std(settings.value("Name")), "__global", Std(settings.value("Access qualifier")),
        Std(settings.value("Channel data type")), Std(settings.value("Channel order")), width,
        height, ReadIOMode(settings), Std(settings.value("Memory flags")),
        settings.value("Read output").toBool());
    // Only the source text is handed over here. The pixels of the picture are not read in this
    // function.
    image->Initialize(Std(settings.value("Value")));
    return image;
}

// A sampler has neither sizes nor contents, so there is no count to check and no Initialize step.
// The struct list is there for the shared signature.
std::unique_ptr<VornakBaseVariable>
SamplerFromSettings(const QSettings& settings, const QList<VornakStructDefinition*>& /*structs*/) {
    return std::make_unique<VornakSamplerVariable>(
        Std(settings.value("Name")), settings.value("Normalized coordinates").toBool(),
        Std(settings.value("Addressing mode")), Std(settings.value("Filtering mode")));
}

} // namespace

// The table is a local static, built on the first call. That lets VariableStore fill its static
// category names from it during program start, when the order between source files is not fixed.
// Positions matter as well: the store's lists and the tree's top rows use the same index, so
// moving a row here means moving kBufferKind, kImageKind and kSamplerKind with it. Samplers have a
// null viewer function, so a caller has to test that field before calling it.
const std::array<VariableKind, kVariableKindCount>& VariableKinds() {
    // In the order of VariableKind's fields; the tree shows the kinds in this order.
    static const std::array<VariableKind, kVariableKindCount> kinds = {{
        {"Buffers",
         "Buffer",
         {VORNAK_VAR_BUFFER, VORNAK_VAR_STRUCT_BUFFER},
         "Buffers",
         ":images/buffer.png",
         {ArgumentKind::LocalBuffer, ArgumentKind::Buffer},
         OpenBufferViewer,
         &VariableCreator::getBuffer,
         IsShownBuffer,
         BufferRows,
         BufferKeys,
         BufferFromSettings},
        {"Images",
         "Image",
         {VORNAK_VAR_IMAGE},
         "Images",
         ":images/image.png",
         {ArgumentKind::Image},
         OpenImageViewer,
         &VariableCreator::getImage,
         IsA<VornakImageVariable>,
         ImageRows,
         ImageKeys,
         ImageFromSettings},
        {"Samplers",
         "Sampler",
         {VORNAK_VAR_SAMPLER},
         "Samplers",
         ":images/sampler.png",
         {ArgumentKind::Sampler},
         nullptr,
         &VariableCreator::getSampler,
         IsA<VornakSamplerVariable>,
         SamplerRows,
         SamplerKeys,
         SamplerFromSettings},
    }};
    return kinds;
}

namespace {

// The index of the first kind `wanted` accepts; kVariableKindCount when there is none.
template <typename Wanted> std::size_t FirstKind(Wanted wanted) {
    // find_if returns end() when nothing matches, and end minus begin is the size of the array, so
    // the "none" result needs no branch. "Images" gives 1, while a name not in the table gives
    // kVariableKindCount, which must not be used as an index.
    const auto& kinds = VariableKinds();
    return std::find_if(kinds.begin(), kinds.end(), wanted) - kinds.begin();
}

// Both parameters deduce T, so the value must have exactly the element type of the vector; an int
// against a vector of unsigned does not compile.
template <typename T> bool Holds(const std::vector<T>& values, T value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

// The match is exact and case-sensitive, against the category text and not the singular name
// beside it.
std::size_t VariableKindNamed(const QString& category) {
    return FirstKind([&](const VariableKind& kind) { return kind.category == category; });
}

// Several tags may lead to one kind: VORNAK_VAR_BUFFER and VORNAK_VAR_STRUCT_BUFFER both give the
// index of Buffers.
std::size_t VariableKindTagged(unsigned tag) {
    return FirstKind([&](const VariableKind& kind) { return Holds(kind.tags, tag); });
}

// Local and ordinary buffer arguments both give Buffers. An argument kind that no row lists gives
// kVariableKindCount, which VariableStore::CategoryOf turns into a category of its own.
std::size_t VariableKindFor(ArgumentKind argument) {
    return FirstKind([&](const VariableKind& kind) { return Holds(kind.arguments, argument); });
}

} // namespace Zavik::OpenCL::Tools
