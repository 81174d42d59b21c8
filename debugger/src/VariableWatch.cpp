// VariableWatch.cpp - the watch values: each variable of the selected work item read from the
// mapped state buffer of its memory space and printed as text.
#include "debugger/VariableWatch.h"

#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/LocalWorkGroupModel.h"

#include <cstring>
#include <sstream>

namespace Zavik::OpenCL::Tools {

namespace {

using OCL_DBG::OCL_TYPE;

// A text stops growing once it is longer than this.
constexpr size_t kWatchTextLimit = 99;

// Components of each vector step above a scalar base: 1, 2, 3, 4, 8, 16.
constexpr unsigned kComponents[] = {1, 2, 3, 4, 8, 16};

struct ValueFormat {
    unsigned base = 0;       // the scalar's value format
    unsigned components = 0; // printed components
    size_t componentSize = 0;
};

bool describe(OCL_TYPE type, ValueFormat& format) {
    const unsigned value = static_cast<unsigned>(type);
    if (value < OCL_DBG::OCL_CHAR || value >= OCL_DBG::OCL_UNKNOWN) {
        return false;
    }
    const unsigned step = (value - OCL_DBG::OCL_CHAR) % 6;
    format.base = value - step;
    format.components = kComponents[step];
    switch (format.base) {
    case OCL_DBG::OCL_CHAR:
    case OCL_DBG::OCL_UCHAR:
        format.componentSize = 1;
        break;
    case OCL_DBG::OCL_SHORT:
    case OCL_DBG::OCL_USHORT:
    case OCL_DBG::OCL_HALF:
        format.componentSize = 2;
        break;
    case OCL_DBG::OCL_INT:
    case OCL_DBG::OCL_UINT:
    case OCL_DBG::OCL_FLOAT:
        format.componentSize = 4;
        break;
    default:
        format.componentSize = 8;
        break;
    }
    return true;
}

// Bytes a value of the type occupies: a three-component vector takes the room of four.
size_t storageSize(OCL_TYPE type) {
    ValueFormat format;
    if (!describe(type, format)) {
        return 0;
    }
    return format.componentSize * (format.components == 3 ? 4 : format.components);
}

template <typename T> T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

template <typename T>
void writeComponents(const char* at, unsigned count, std::ostringstream& out) {
    for (unsigned i = 0; i < count; ++i) {
        if (i != 0) {
            out << ",";
        }
        dbg_format_detail::writeComponent(out, load<T>(at + i * sizeof(T)));
    }
}

template <typename T>
void writeCharComponents(const char* at, unsigned count, std::ostringstream& out) {
    for (unsigned i = 0; i < count; ++i) {
        if (i != 0) {
            out << ",";
        }
        out << int(load<T>(at + i * sizeof(T)));
    }
}

// The value text of the bytes at `at` read as `type`. Three- and four-component vectors go
// through the four-component printers.
std::string valueText(const char* at, OCL_TYPE type) {
    ValueFormat format;
    if (!describe(type, format) || format.base == OCL_DBG::OCL_HALF) {
        return std::string();
    }
    std::ostringstream out;
    const unsigned n = format.components;
    const bool four = n == 3 || n == 4;
    switch (format.base) {
    case OCL_DBG::OCL_CHAR:
        if (four) {
            formatVariableAsInt(load<cl_char4>(at), n, out);
        } else {
            writeCharComponents<cl_char>(at, n, out);
        }
        break;
    case OCL_DBG::OCL_UCHAR:
        if (four) {
            formatVariableAsInt(load<cl_uchar4>(at), n, out);
        } else {
            writeCharComponents<cl_uchar>(at, n, out);
        }
        break;
    case OCL_DBG::OCL_SHORT:
        four ? formatVariable(load<cl_short4>(at), n, out) : writeComponents<cl_short>(at, n, out);
        break;
    case OCL_DBG::OCL_USHORT:
        four ? formatVariable(load<cl_ushort4>(at), n, out)
             : writeComponents<cl_ushort>(at, n, out);
        break;
    case OCL_DBG::OCL_INT:
        four ? formatVariable(load<cl_int4>(at), n, out) : writeComponents<cl_int>(at, n, out);
        break;
    case OCL_DBG::OCL_UINT:
        four ? formatVariable(load<cl_uint4>(at), n, out) : writeComponents<cl_uint>(at, n, out);
        break;
    case OCL_DBG::OCL_LONG:
        four ? formatVariable(load<cl_long4>(at), n, out) : writeComponents<cl_long>(at, n, out);
        break;
    case OCL_DBG::OCL_ULONG:
        four ? formatVariable(load<cl_ulong4>(at), n, out) : writeComponents<cl_ulong>(at, n, out);
        break;
    case OCL_DBG::OCL_FLOAT:
        four ? formatVariable(load<cl_float4>(at), n, out) : writeComponents<cl_float>(at, n, out);
        break;
    case OCL_DBG::OCL_DOUBLE:
        four ? formatVariable(load<cl_double4>(at), n, out)
             : writeComponents<cl_double>(at, n, out);
        break;
    default:
        break;
    }
    return out.str();
}

// The value text of `type` at `at`, or an empty text when the value would reach past `end`.
std::string boundedValueText(const char* at, const char* end, OCL_TYPE type) {
    const size_t size = storageSize(type);
    if (size == 0 || at > end || static_cast<size_t>(end - at) < size) {
        return std::string();
    }
    return valueText(at, type);
}

// Deeper than any real nesting of structs and arrays.
constexpr int kMaxNesting = 64;

// Appends the value text of `type` at `at` to `text`: an array element by element and a struct
// member by member, nested ones the same way, so that every component shows, each read at most
// up to `end`. After the first component, the text stops growing once it is longer than the
// limit. `classify` gives a scalar or vector type its value format.
template <typename Classify>
void appendValueText(const char* at, const char* end, TypeInfo* type, const Classify& classify,
                     std::string& text, int depth = 0) {
    type = followTypedefs(type);
    if (type == nullptr || depth > kMaxNesting) {
        return;
    }
    const auto component = [&](uint64_t shift, TypeInfo* part) {
        if (shift <= static_cast<uint64_t>(end - at)) {
            appendValueText(at + shift, end, part, classify, text, depth + 1);
        }
    };
    if (type->kind == TYPE_ARRAY) {
        auto* array = static_cast<ArrayTypeInfo*>(type);
        for (uint64_t i = 0; i < array->elementCount && (i == 0 || text.size() <= kWatchTextLimit);
             ++i) {
            const uint64_t shift = i * array->elementSize;
            if (array->elementSize != 0 && shift / array->elementSize != i) {
                break;
            }
            if (i != 0) {
                text += ",";
            }
            component(shift, array->elementType);
        }
    } else if (type->kind == TYPE_STRUCT) {
        auto* record = static_cast<StructTypeInfo*>(type);
        for (unsigned i = 0;
             i < record->getNumOfFields() && (i == 0 || text.size() <= kWatchTextLimit); ++i) {
            if (i != 0) {
                text += ",";
            }
            component(record->getFieldOffset(i), record->getFieldType(i));
        }
    } else {
        text += boundedValueText(at, end, classify(type));
    }
}

} // namespace

VariableWatch::VariableWatch(std::list<VarInfo> vars) : m_variables(std::move(vars)) {
    labelVariables();
}

void VariableWatch::noteArgument(int index, const void* value, size_t size) {
    if (value != nullptr) {
        m_argumentValues[index].assign(static_cast<const char*>(value), size);
    } else {
        m_argumentValues.erase(index);
    }
}

void VariableWatch::labelVariables() {
    std::map<std::string, int> named;
    for (const VarInfo& var : m_variables) {
        ++named[var.name];
    }
    std::map<std::string, int> labelled;
    for (const VarInfo& var : m_variables) {
        const bool shared = named[var.name] > 1;
        std::string label = var.name;
        if (shared && var.line != 0) {
            label += " (line " + std::to_string(var.line) + ")";
        }
        // Two of them declared on one line still differ by their order.
        const int seen = ++labelled[label];
        if (shared && seen > 1) {
            label += " #" + std::to_string(seen);
        }
        m_labels.push_back(label);
        m_sharesName.push_back(shared);
    }
}

void VariableWatch::setScopes(const std::list<ScopeInfo>& scopes) {
    m_scopeParents.clear();
    for (const ScopeInfo& scope : scopes) {
        m_scopeParents[scope.scope] = scope.parent;
    }
}

bool VariableWatch::scopeEncloses(uint64_t scope, uint64_t stop) const {
    // A chain longer than the map has a loop: it ends there.
    for (size_t steps = 0; stop != 0 && steps <= m_scopeParents.size(); ++steps) {
        if (stop == scope) {
            return true;
        }
        const auto parent = m_scopeParents.find(stop);
        stop = parent == m_scopeParents.end() ? 0 : parent->second;
    }
    return false;
}

std::string VariableWatch::getVariableValueString(void* address, OCL_DBG::OCL_TYPE type) {
    return valueText(static_cast<const char*>(address), type);
}

OCL_DBG::OCL_TYPE VariableWatch::parseBasicType(BasicTypeInfo* type) {
    const int sizeIndex = type->sizeInBits == 8    ? 0
                          : type->sizeInBits == 16 ? 1
                          : type->sizeInBits == 32 ? 2
                          : type->sizeInBits == 64 ? 3
                                                   : -1;
    if (sizeIndex < 0) {
        return OCL_DBG::OCL_UNKNOWN;
    }
    static const OCL_TYPE kSigned[] = {OCL_DBG::OCL_CHAR, OCL_DBG::OCL_SHORT, OCL_DBG::OCL_INT,
                                       OCL_DBG::OCL_LONG};
    static const OCL_TYPE kUnsigned[] = {OCL_DBG::OCL_UCHAR, OCL_DBG::OCL_USHORT, OCL_DBG::OCL_UINT,
                                         OCL_DBG::OCL_ULONG};
    static const OCL_TYPE kFloat[] = {OCL_DBG::OCL_UNKNOWN, OCL_DBG::OCL_HALF, OCL_DBG::OCL_FLOAT,
                                      OCL_DBG::OCL_DOUBLE};
    switch (type->tag) {
    case BASIC_TYPE_SIGNED:
        return kSigned[sizeIndex];
    case BASIC_TYPE_UNSIGNED:
        return kUnsigned[sizeIndex];
    case BASIC_TYPE_FLOAT:
        return kFloat[sizeIndex];
    default:
        return OCL_DBG::OCL_UNKNOWN;
    }
}

OCL_DBG::OCL_TYPE VariableWatch::parseVectorType(VectorTypeInfo* type) {
    const OCL_TYPE element = parseType(type->elementType);
    if (element == OCL_DBG::OCL_UNKNOWN) {
        return OCL_DBG::OCL_UNKNOWN;
    }
    int step = 0;
    switch (type->elementCount) {
    case 2:
        step = 1;
        break;
    case 3:
        step = 2;
        break;
    case 4:
        step = 3;
        break;
    case 8:
        step = 4;
        break;
    case 16:
        step = 5;
        break;
    default:
        return OCL_DBG::OCL_UNKNOWN;
    }
    return static_cast<OCL_TYPE>(element + step);
}

OCL_DBG::OCL_TYPE VariableWatch::parseArrayType(ArrayTypeInfo* type) {
    return parseType(type->elementType);
}

OCL_DBG::OCL_TYPE VariableWatch::parseTypedefType(TypedefTypeInfo* type) {
    return parseType(followTypedefs(type));
}

OCL_DBG::OCL_TYPE VariableWatch::parseType(TypeInfo* type) {
    if (type == nullptr) {
        return OCL_DBG::OCL_UNKNOWN;
    }
    switch (type->kind) {
    case TYPE_BASIC:
        return parseBasicType(static_cast<BasicTypeInfo*>(type));
    case TYPE_VECTOR:
        return parseVectorType(static_cast<VectorTypeInfo*>(type));
    case TYPE_ARRAY:
        return parseArrayType(static_cast<ArrayTypeInfo*>(type));
    case TYPE_TYPEDEF: {
        TypeInfo* aliased = followTypedefs(type);
        return aliased == nullptr || aliased->kind == TYPE_TYPEDEF ? OCL_DBG::OCL_UNKNOWN
                                                                   : parseType(aliased);
    }
    default:
        return OCL_DBG::OCL_UNKNOWN;
    }
}

// Where the selected work item's copy of a variable lies, and where its state buffer ends.
const char* VariableWatch::variableAddress(const VarInfo& var, const WatchedItem& watched,
                                           const char** end) {
    const char* base = nullptr;
    size_t bufferSize = 0;
    size_t slot = 0;
    LocalWorkGroupModel* const group = watched.group;
    const int item = watched.item;
    switch (var.addressSpace) {
    case ADDRESS_SPACE_PRIVATE:
    case ADDRESS_SPACE_LOCAL:
        if (group == nullptr || item < 0) {
            return nullptr;
        }
        // Private and local variables are kept per work item, one slot each.
        if (var.addressSpace == ADDRESS_SPACE_PRIVATE) {
            base = group->mapPrivateMemSrb();
            slot = static_cast<size_t>(group->getPrivateMemSizePerWI());
        } else {
            base = group->mapLocalMemSrb();
            slot = static_cast<size_t>(group->getLocalMemSizePerWI());
        }
        bufferSize = slot * static_cast<size_t>(group->getWorkItemCount());
        base = base == nullptr ? nullptr : base + slot * static_cast<size_t>(item);
        break;
    case ADDRESS_SPACE_GLOBAL:
        base = watched.global->mapGlobalMemSrb();
        bufferSize = watched.global->getGlobalSrbSize();
        break;
    case ADDRESS_SPACE_CONSTANT:
        base = watched.global->mapConstantMemSrb();
        bufferSize = watched.global->getConstantSrbSize();
        break;
    default:
        return nullptr;
    }
    if (base == nullptr) {
        return nullptr;
    }
    const char* bufferEnd =
        var.addressSpace == ADDRESS_SPACE_GLOBAL || var.addressSpace == ADDRESS_SPACE_CONSTANT
            ? base + bufferSize
            : base - slot * static_cast<size_t>(item) + bufferSize;
    if (var.offset > static_cast<uint64_t>(bufferEnd - base)) {
        return nullptr;
    }
    const char* at = base + var.offset;
    // Never read beyond the variable's own bytes nor beyond its buffer.
    const size_t room = static_cast<size_t>(bufferEnd - at);
    *end = at + (var.size < room ? static_cast<size_t>(var.size) : room);
    return at;
}

// Where the bound bytes of the argument a parameter's copy holds lie, or null when the variable
// is no parameter or its argument has no bytes bound.
const char* VariableWatch::boundArgumentAddress(const VarInfo& var, const char** end) const {
    const auto found = m_argumentValues.find(var.argIndex);
    if (var.argIndex < 0 || found == m_argumentValues.end() || found->second.empty()) {
        return nullptr;
    }
    const std::string& bytes = found->second;
    const char* at = bytes.data();
    *end = at + (var.size < bytes.size() ? static_cast<size_t>(var.size) : bytes.size());
    return at;
}

void VariableWatch::getWatchValues(const WatchedItem& item,
                                   std::vector<std::pair<std::string, std::string>>& values) {
    values.clear();
    size_t position = 0;
    for (const VarInfo& var : m_variables) {
        const size_t index = position++;
        if (var.type == nullptr) {
            continue;
        }
        // Of the variables that share a name, the one in scope at the stop shows its value; the
        // others would show what another part of the kernel left.
        const bool inScope = !m_sharesName[index] || var.scope == 0 || item.scope == 0 ||
                             m_scopeParents.empty() || scopeEncloses(var.scope, item.scope);
        const char* end = nullptr;
        const char* at = item.beforeProlog ? boundArgumentAddress(var, &end) : nullptr;
        if (at == nullptr) {
            at = variableAddress(var, item, &end);
        }
        std::string text;
        if (at != nullptr && inScope) {
            appendValueText(
                at, end, var.type, [this](TypeInfo* type) { return parseType(type); }, text);
        }
        values.emplace_back(m_labels[index], text);
    }
}

} // namespace Zavik::OpenCL::Tools
