#include "arguments/VariableAssignmentText.h"

#include "arguments/KernelAnalyzerCache.h"

#include "variables/VariableStore.h"

#include "common/KitError.h"
#include "engine/ArgumentShape.h"
#include "engine/VornakBufferVariable.h"

#include <QStringList>

#include <memory>

namespace Zavik::OpenCL::Tools {

namespace AssignmentText {
const QString KernelSeparator = "^";
const QString NameSeparator = "#";
const QString FieldSeparator = "&";
const QString ArgumentSeparator = ";";
const QString LocalFieldSeparator = "!";
const QString LocalBufferMarker = "loc_buf";
const QString LocalBufferPrefix = "__Temp__Local__Buffer__For__";
} // namespace AssignmentText

namespace {

using namespace AssignmentText;

// A size text of the session file: digits only, and small enough for the engine's count.
unsigned ReadLocalSize(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || text.startsWith('+') || text.startsWith('-')) {
        throw KitError("Invalid local buffer size '" + text.toStdString() + "'");
    }
    return value;
}

void RestoreLocalBuffer(const std::string& kernel, unsigned long position,
                        const QString& argumentName, const QString& value,
                        KernelAnalyzerCache& cache, QList<CachedVariable*>& buffers) {
    const QStringList parts = value.split(LocalFieldSeparator, Qt::KeepEmptyParts);
    if (parts.size() < 3 || parts[0].isEmpty()) {
        throw KitError("Invalid local buffer entry '" + value.toStdString() + "'");
    }
    const unsigned count = ReadLocalSize(parts[2]);
    // The entry's type is told by the one rule, as the argument's own: "int2_t" is a struct. The
    // type the argument binds as ("float*") gives the buffer's element type ("float").
    const ArgumentShape shape = ShapeOfArgument(parts[0].toStdString(), true);
    const std::string& typeText = shape.valueType;
    const std::string name = (LocalBufferPrefix + argumentName).toStdString();
    const std::string access = parts[1].toStdString();
    // A local buffer holds no values, only its size: one already listed with the same name,
    // type, access and size serves again, so that loading sessions (the same one, or several
    // that share kernels) does not pile up hidden buffers in the main window's list.
    for (CachedVariable* listedHolder : std::as_const(buffers)) {
        const auto* listed = listedHolder != nullptr
                                 ? dynamic_cast<VornakBufferVariable*>(listedHolder->getVariable())
                                 : nullptr;
        if (listed != nullptr && listed->IsHiddenFromUser() && listed->Name() == name &&
            listed->FullDataType() == typeText && listed->Access() == access &&
            listed->BufferSize() == count) {
            cache.AssignVariable(kernel, position, listedHolder);
            return;
        }
    }
    auto* holder = NewLocalBuffer(argumentName, typeText, shape, access, count, true);
    // The buffer stays listed (hidden from the user) even when its assignment fails.
    buffers.append(holder);
    cache.AssignVariable(kernel, position, holder);
}

void RestoreArgument(const std::string& kernel, unsigned long position, const QString& entry,
                     KernelAnalyzerCache& cache, ListsByKind& lists) {
    const QStringList parts = entry.split(FieldSeparator, Qt::KeepEmptyParts);
    if (parts.size() < 3) {
        throw KitError("Invalid argument entry '" + entry.toStdString() + "'");
    }
    const QString& kind = parts[1];
    QString value = parts[2];
    if (kind.isEmpty()) {
        return;
    }
    if (kind == "4" || kind == "5") {
        // The cache decides between a plain and a struct value by the argument's type.
        cache.AssignVariable(kernel, position, value.replace("|", ",").toStdString());
        return;
    }
    if (kind == LocalBufferMarker) {
        RestoreLocalBuffer(kernel, position, parts[0], value, cache, lists[kBufferKind]);
        return;
    }
    const std::string name = value.toStdString();
    // A kind that is not a number counts as 0, a buffer.
    const std::size_t listed = VariableKindTagged(kind.toUInt());
    if (listed == kVariableKindCount) {
        throw KitError("Unknown type of variable");
    }
    cache.AssignVariable(kernel, position,
                         ListedVariable(lists[listed], VariableKinds()[listed].category, name));
}

} // namespace

CachedVariable* ListedVariable(const QList<CachedVariable*>& list, const QString& category,
                               const std::string& name) {
    if (CachedVariable* found = VariableStore::FindIn(list, name)) {
        return found;
    }
    const std::size_t listed = VariableKindNamed(category);
    const QString what =
        VariableKinds()[listed < kVariableKindCount ? listed : std::size_t(kBufferKind)].noun;
    throw KitError(what.toStdString() + " '" + name + "' not found");
}

CachedVariable* NewLocalBuffer(const QString& argumentName, const std::string& elementType,
                               const ArgumentShape& shape, const std::string& accessQualifier,
                               unsigned count, bool allZeroes) {
    auto buffer = std::make_unique<VornakBufferVariable>(
        (LocalBufferPrefix + argumentName).toStdString(), "__local", accessQualifier,
        shape.primitive, shape.width, elementType, count, "", false, allZeroes, ARG_INPUT,
        "CL_MEM_USE_HOST_PTR", true);
    return new CachedVariable(buffer.release());
}

void RestoreVariableAssignments(const QString& text, KernelAnalyzerCache& cache, ListsByKind& lists,
                                const std::function<void()>& refreshTable) {
    if (text.isEmpty()) {
        return;
    }
    std::string errors;
    for (const QString& kernelEntry : text.split(KernelSeparator, Qt::SkipEmptyParts)) {
        const QStringList parts = kernelEntry.split(NameSeparator, Qt::SkipEmptyParts);
        // A kernel without arguments has no "#"; a "#" followed by nothing has no arguments.
        if (parts.size() < 2 || parts[0] == kernelEntry) {
            continue;
        }
        const std::string kernel = parts[0].toStdString();
        std::string kernelErrors;
        const QStringList arguments = parts[1].split(ArgumentSeparator, Qt::SkipEmptyParts);
        for (int position = 0; position < arguments.size(); ++position) {
            try {
                RestoreArgument(kernel, static_cast<unsigned long>(position), arguments[position],
                                cache, lists);
            } catch (const KitError& error) {
                kernelErrors += error.text() + "\n";
            }
        }
        if (!kernelErrors.empty()) {
            errors += "An error occured while restoring the assigned variables for kernel '" +
                      kernel + "'\n" + kernelErrors + "\n";
        }
    }
    if (refreshTable) {
        refreshTable();
    }
    if (!errors.empty()) {
        throw KitError(errors);
    }
}

} // namespace Zavik::OpenCL::Tools
