// VariableKinds.cpp - the kinds of listed variables.
#include "variables/VariableKinds.h"

#include "engine/EVornakVariableType.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakImageVariable.h"
#include "engine/VornakSamplerVariable.h"
#include "variables/VariableCreator.h"
#include "variables/VariableTree.h"

#include <algorithm>

namespace Zavik::OpenCL::Tools {

namespace {

template <typename Variable> const Variable& As(const VornakBaseVariable& variable) {
    return dynamic_cast<const Variable&>(variable);
}

bool IsShownBuffer(const VornakBaseVariable& variable) {
    const auto* buffer = dynamic_cast<const VornakBufferVariable*>(&variable);
    return buffer != nullptr && !buffer->IsHiddenFromUser();
}

template <typename Variable> bool IsA(const VornakBaseVariable& variable) {
    return dynamic_cast<const Variable*>(&variable) != nullptr;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QStringList BufferRows(const VornakBaseVariable& variable) {
    const auto& buffer = As<VornakBufferVariable>(variable);
    return {"Memory space: " + Text(buffer.MemSpace()), "Data type: " + Text(buffer.FullDataType()),
            VariableTree::BufferSourceLabel(Text(buffer.SourceValue()), buffer.IsRandomized(),
                                            buffer.AllZeroes()),
            "Size: " + QString::number(buffer.BufferSize()),
            "IO Mode: " + VariableTree::IoModeText(&buffer)};
}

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
    try {
        return buffer.DataTypeStr();
    } catch (...) {
        return buffer.FullDataType();
    }
}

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

QVariantMap SamplerKeys(const VornakBaseVariable& variable) {
    const auto& sampler = As<VornakSamplerVariable>(variable);
    return {{"Name", Text(sampler.Name())},
            {"Normalized coordinates", QString(sampler.NormalizedCoordinates() ? "1" : "0")},
            {"Addressing mode", Text(sampler.AddressingMode())},
            {"Filtering mode", Text(sampler.FilteringMode())}};
}

} // namespace

const std::array<VariableKind, kVariableKindCount>& VariableKinds() {
    // In the order of VariableKind's fields; the tree shows the kinds in this order.
    static const std::array<VariableKind, kVariableKindCount> kinds = {{
        {"Buffers",
         "Buffer",
         {VORNAK_VAR_BUFFER, VORNAK_VAR_STRUCT_BUFFER},
         "Buffers",
         ":images/buffer.png",
         {ArgumentKind::LocalBuffer, ArgumentKind::Buffer},
         true,
         &VariableCreator::getBuffer,
         IsShownBuffer,
         BufferRows,
         BufferKeys},
        {"Images",
         "Image",
         {VORNAK_VAR_IMAGE},
         "Images",
         ":images/image.png",
         {ArgumentKind::Image},
         true,
         &VariableCreator::getImage,
         IsA<VornakImageVariable>,
         ImageRows,
         ImageKeys},
        {"Samplers",
         "Sampler",
         {VORNAK_VAR_SAMPLER},
         "Samplers",
         ":images/sampler.png",
         {ArgumentKind::Sampler},
         false,
         &VariableCreator::getSampler,
         IsA<VornakSamplerVariable>,
         SamplerRows,
         SamplerKeys},
    }};
    return kinds;
}

namespace {

// The index of the first kind `wanted` accepts; kVariableKindCount when there is none.
template <typename Wanted> std::size_t FirstKind(Wanted wanted) {
    const auto& kinds = VariableKinds();
    return std::find_if(kinds.begin(), kinds.end(), wanted) - kinds.begin();
}

template <typename T> bool Holds(const std::vector<T>& values, T value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

std::size_t VariableKindNamed(const QString& category) {
    return FirstKind([&](const VariableKind& kind) { return kind.category == category; });
}

std::size_t VariableKindTagged(unsigned tag) {
    return FirstKind([&](const VariableKind& kind) { return Holds(kind.tags, tag); });
}

std::size_t VariableKindFor(ArgumentKind argument) {
    return FirstKind([&](const VariableKind& kind) { return Holds(kind.arguments, argument); });
}

} // namespace Zavik::OpenCL::Tools
