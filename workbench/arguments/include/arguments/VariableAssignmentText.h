// VariableAssignmentText.h - the text that records which variable or value every kernel argument
// of a kernel cache receives, and its reader.
//
// The cache writes the text (KernelAnalyzerCache::GetVarsByKernels); a session keeps it and the
// analysis panel hands it back here after the cache has its kernels again. This is the only
// reader of the text.
#pragma once

#include "engine/ArgumentShape.h"
#include "variables/VariableKinds.h"

#include <QList>
#include <QString>

#include <functional>
#include <string>

namespace Zavik::OpenCL::Tools {

class CachedVariable;
class KernelAnalyzerCache;

namespace AssignmentText {
extern const QString KernelSeparator;     // "^"
extern const QString NameSeparator;       // "#"
extern const QString FieldSeparator;      // "&"
extern const QString ArgumentSeparator;   // ";"
extern const QString LocalFieldSeparator; // "!"
extern const QString LocalBufferMarker;   // "loc_buf"
// The name of the hidden buffer that stands for a __local argument is this prefix followed by
// the argument's name.
extern const QString LocalBufferPrefix; // "__Temp__Local__Buffer__For__"
} // namespace AssignmentText

// A new hidden buffer standing for the __local argument `argumentName` of shape `shape`: element
// type named `elementType` (the type the argument binds as, without its "*"), `count` elements,
// input only. A shape of no built-in type makes a buffer of a struct type, which holds no values
// and whose size the kernel's struct gives where it runs.
CachedVariable* NewLocalBuffer(const QString& argumentName, const std::string& elementType,
                               const ArgumentShape& shape, const std::string& accessQualifier,
                               unsigned count, bool allZeroes);

// The variable called `name` in `list`, the list of `category` (one of VariableStore's three);
// "Buffer 'name' not found" (or the image or sampler form) thrown when there is none.
CachedVariable* ListedVariable(const QList<CachedVariable*>& list, const QString& category,
                               const std::string& name);

// Applies an assignment text to `cache`: named variables are looked up in the list of their kind
// (`lists`, by index of VariableKinds.h); a __local entry takes the hidden local buffer of the
// buffers with its name, type, access and size, or a new one appended to the buffers. An entry
// that fails
// does not stop the reading; after every entry was tried, `refreshTable` (when given) runs, and
// then the collected failures are thrown as one std::string, grouped by kernel.
void RestoreVariableAssignments(const QString& text, KernelAnalyzerCache& cache, ListsByKind& lists,
                                const std::function<void()>& refreshTable = {});

} // namespace Zavik::OpenCL::Tools
