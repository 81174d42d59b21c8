// KernelArgTypes.cpp - the shape of an argument and the resolved argument types of a build.
#include "engine/KernelArgTypes.h"

#include "common/KitError.h"
#include "engine/DeviceLayout.h"
#include "typedvalues/BuiltInType.h"
#include "typedvalues/VornakTypedVariable.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <sstream>

namespace Zavik::OpenCL::Tools {

namespace {

const char kBaseTypeTag[] = "!kernel_arg_base_type !";

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The digits at `at` in `text` ("" when there are none); `at` moves past them.
std::string DigitsAt(const std::string& text, size_t& at) {
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
    return text.substr(from, at - from);
}

// An LLVM text's quoted string from the quote at `at` on, with its \XX escapes read; `at` moves
// past the closing quote. False when the string is not closed.
bool QuotedAt(const std::string& text, size_t& at, std::string& value) {
    value.clear();
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\' && at + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[at + 1])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(text[at + 2])) != 0) {
            value += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
            continue;
        }
        value += c;
    }
    return false;
}

// An LLVM name after its '@' or '%' at `at`: quoted, or the letters, digits and "_.$-" there;
// `at` moves past it. False when a quoted name is not closed.
bool NameAt(const std::string& text, size_t& at, std::string& name) {
    if (at < text.size() && text[at] == '"') {
        return QuotedAt(text, at, name);
    }
    name.clear();
    while (at < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[at])) != 0 || text[at] == '_' ||
            text[at] == '.' || text[at] == '$' || text[at] == '-')) {
        name += text[at++];
    }
    return true;
}

// The name of the function a "define" line defines, "" when it has none.
std::string DefinedFunction(const std::string& line) {
    size_t at = line.find(" @");
    if (at == std::string::npos) {
        return std::string();
    }
    at += 2;
    std::string name;
    return NameAt(line, at, name) ? name : std::string();
}

// The strings of a metadata node's text "!{!"a", !"b"}" in order.
std::vector<std::string> NodeStrings(const std::string& text, size_t at) {
    std::vector<std::string> strings;
    std::string value;
    for (at = text.find("!\"", at); at != std::string::npos; at = text.find("!\"", at)) {
        ++at;
        if (!QuotedAt(text, at, value)) {
            break;
        }
        strings.push_back(value);
    }
    return strings;
}

// What a type text of the LLVM makes: its size and alignment and, where every part of it is a
// scalar or vector of a kind a struct value can hold, its members flattened (CompiledStruct.h).
struct TypeShape {
    FieldPlace place;
    std::vector<CompiledMember> members;
    bool described = true;
};

// Reads LLVM type texts ("i32", "<4 x float>", "[3 x i32]", "{ i8, i32 }", "<{ i8, i32 }>",
// "%struct.S") into their size and alignment under the data layout the kit's CPU device uses:
// integers and floating-point types aligned to their size, a vector to its size rounded up to a
// power of two, an array to its element, a struct as DeviceLayout.h lays it out, a packed struct
// to one byte. False for a type it does not know.
class LlvmTypeReader {
public:
    explicit LlvmTypeReader(const std::map<std::string, std::string>& named) : mNamed(named) {}

    bool read(const std::string& text, size_t& at, TypeShape& shape, int depth = 0) {
        if (depth > kMaxDepth) {
            return false;
        }
        skipBlanks(text, at);
        if (!readOne(text, at, shape, depth)) {
            return false;
        }
        skipBlanks(text, at);
        if (at < text.size() && text[at] == '*') { // a typed pointer
            while (at < text.size() && text[at] == '*') {
                ++at;
            }
            shape = TypeShape{{8, 8}, {}, false};
        }
        return true;
    }

    // The named struct type `name` ("struct.S"), when the module defines it as a struct. LLVM
    // names a type "struct.S.1" when its context already held a "struct.S" (the runtime keeps one
    // context for every build of a process): such a name counts too, as long as every type the
    // module has under the name is the same.
    bool readNamedStruct(const std::string& name, TypeShape& shape) {
        const std::string* body = nullptr;
        for (auto it = mNamed.lower_bound(name); it != mNamed.end(); ++it) {
            const std::string& candidate = it->first;
            if (candidate.compare(0, name.size(), name) != 0) {
                break;
            }
            const std::string suffix = candidate.substr(name.size());
            const bool renamed = suffix.size() > 1 && suffix[0] == '.' &&
                                 suffix.find_first_not_of("0123456789", 1) == std::string::npos;
            if (!suffix.empty() && !renamed) {
                continue;
            }
            if (body != nullptr && *body != it->second) {
                return false; // two structs of that name: which one is unknown
            }
            body = &it->second;
        }
        if (body == nullptr) {
            return false;
        }
        size_t at = 0;
        skipBlanks(*body, at);
        return body->compare(at, 1, "{") == 0 || body->compare(at, 2, "<{") == 0
                   ? read(*body, at, shape)
                   : false;
    }

private:
    static constexpr int kMaxDepth = 64;

    static void skipBlanks(const std::string& text, size_t& at) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
    }
    static bool take(const std::string& text, size_t& at, const std::string& word) {
        skipBlanks(text, at);
        if (text.compare(at, word.size(), word) != 0) {
            return false;
        }
        at += word.size();
        return true;
    }
    static uint64_t powerOfTwoAtLeast(uint64_t value) {
        uint64_t power = 1;
        while (power < value && power < (uint64_t(1) << 62)) {
            power <<= 1;
        }
        return power;
    }
    static bool count(const std::string& text, size_t& at, uint64_t& value) {
        skipBlanks(text, at);
        const std::string digits = DigitsAt(text, at);
        if (digits.empty() || digits.size() > 9 || !take(text, at, "x")) {
            return false;
        }
        value = std::stoull(digits);
        return true;
    }
    // A scalar the struct values know, as the one member of its shape.
    static TypeShape scalar(CompiledMember::Kind kind, uint64_t bytes) {
        CompiledMember member;
        member.kind = kind;
        member.componentBytes = static_cast<uint32_t>(bytes);
        return TypeShape{{bytes, bytes}, {member}, true};
    }

    // One type without the pointer stars that may follow it.
    bool readOne(const std::string& text, size_t& at, TypeShape& shape, int depth) {
        if (const ScalarWord* word = scalarWordAt(text, at)) {
            return readFloatOrPointer(text, at, *word, shape);
        }
        if (at < text.size() && text[at] == 'i') {
            return readInteger(text, ++at, shape);
        }
        if (take(text, at, "<{")) {
            return fields(text, at, "}>", true, shape, depth);
        }
        if (take(text, at, "{")) {
            return fields(text, at, "}", false, shape, depth);
        }
        const bool vector = take(text, at, "<");
        if (vector || take(text, at, "[")) {
            return readSequence(text, at, vector, shape, depth);
        }
        if (take(text, at, "%")) {
            return readNamed(text, at, shape, depth);
        }
        return false;
    }

    struct ScalarWord {
        const char* word;
        uint64_t size;
    };
    // The floating-point or pointer type whose word stands at `at`, null when none does.
    static const ScalarWord* scalarWordAt(const std::string& text, size_t at) {
        static const ScalarWord kScalars[] = {
            {"half", 2}, {"bfloat", 2}, {"float", 4}, {"double", 8}, {"ptr", 8}};
        for (const ScalarWord& scalar : kScalars) {
            const size_t length = std::char_traits<char>::length(scalar.word);
            if (text.compare(at, length, scalar.word) == 0 &&
                (at + length >= text.size() ||
                 std::isalnum(static_cast<unsigned char>(text[at + length])) == 0)) {
                return &scalar;
            }
        }
        return nullptr;
    }

    // `word` at `at`, with a pointer's address space.
    static bool readFloatOrPointer(const std::string& text, size_t& at, const ScalarWord& word,
                                   TypeShape& shape) {
        at += std::char_traits<char>::length(word.word);
        if (word.size == 8 && take(text, at, "addrspace(")) {
            DigitsAt(text, at);
            if (!take(text, at, ")")) {
                return false;
            }
        }
        const bool known = word.word[0] != 'b' && word.word[0] != 'p';
        shape = known ? scalar(CompiledMember::Kind::Float, word.size)
                      : TypeShape{{word.size, word.size}, {}, false};
        return true;
    }

    // The bit count of an integer type, after its "i".
    static bool readInteger(const std::string& text, size_t& at, TypeShape& shape) {
        const std::string digits = DigitsAt(text, at);
        if (digits.empty() || digits.size() > 4) {
            return false;
        }
        const uint64_t bits = std::stoull(digits);
        const uint64_t bytes = powerOfTwoAtLeast((bits + 7) / 8);
        const bool known = bits == 1 || bits == 8 || bits == 16 || bits == 32 || bits == 64;
        shape = known ? scalar(CompiledMember::Kind::Integer, bytes)
                      : TypeShape{{bytes, bytes}, {}, false};
        return true;
    }

    // A vector ("<n x T>") or an array ("[n x T]"), after its opening bracket.
    bool readSequence(const std::string& text, size_t& at, bool vector, TypeShape& shape,
                      int depth) {
        uint64_t n = 0;
        TypeShape element;
        if (!count(text, at, n) || !read(text, at, element, depth + 1) ||
            !take(text, at, vector ? ">" : "]") ||
            (element.place.size != 0 &&
             n > std::numeric_limits<uint64_t>::max() / element.place.size)) {
            return false;
        }
        const bool scalarElement = element.described && element.members.size() == 1 &&
                                   element.members[0].count == 1 &&
                                   element.members[0].kind != CompiledMember::Kind::Bytes;
        if (vector) {
            const uint64_t alignment = powerOfTwoAtLeast(n * element.place.size);
            shape.place = {RoundUpTo(n * element.place.size, alignment), alignment};
            shape.described = scalarElement && n > 1;
            shape.members.clear();
            if (shape.described) {
                shape.members.push_back(element.members[0]);
                shape.members[0].count = static_cast<uint32_t>(n);
            }
            return true;
        }
        shape.place = {n * element.place.size, element.place.alignment};
        shape.members.clear();
        shape.described = element.described;
        if (scalarElement && element.members[0].kind == CompiledMember::Kind::Integer &&
            element.members[0].componentBytes == 1) {
            // A char array: the compiled type does not tell it from padding.
            CompiledMember run;
            run.kind = CompiledMember::Kind::Bytes;
            run.count = static_cast<uint32_t>(n);
            shape.members.push_back(run);
        } else if (shape.described &&
                   (element.members.empty() || n <= kMaxCompiledMembers / element.members.size())) {
            for (uint64_t i = 0; i < n; ++i) {
                appendShifted(shape.members, element.members, i * element.place.size);
            }
        } else {
            shape.described = false;
        }
        return true;
    }

    // A named type ("%struct.S"), after its "%".
    bool readNamed(const std::string& text, size_t& at, TypeShape& shape, int depth) {
        std::string name;
        if (!NameAt(text, at, name)) {
            return false;
        }
        // Each named type is read once: a struct that holds another twice, at every depth,
        // would otherwise be read again for every place it has.
        const auto known = mRead.find(name);
        if (known != mRead.end()) {
            shape = known->second.first;
            return known->second.second;
        }
        const auto found = mNamed.find(name);
        size_t from = 0;
        const bool read =
            found != mNamed.end() && this->read(found->second, from, shape, depth + 1);
        mRead[name] = {shape, read};
        return read;
    }

    static void appendShifted(std::vector<CompiledMember>& to,
                              const std::vector<CompiledMember>& members, uint64_t by) {
        for (CompiledMember member : members) {
            member.offset += by;
            to.push_back(member);
        }
    }

    bool fields(const std::string& text, size_t& at, const std::string& close, bool packed,
                TypeShape& shape, int depth) {
        std::vector<FieldPlace> places;
        std::vector<TypeShape> parts;
        if (!take(text, at, close)) {
            do {
                TypeShape field;
                if (!read(text, at, field, depth + 1)) {
                    return false;
                }
                places.push_back(packed ? FieldPlace{field.place.size, 1} : field.place);
                parts.push_back(std::move(field));
            } while (take(text, at, ","));
            if (!take(text, at, close)) {
                return false;
            }
        }
        const DeviceLayout layout = LayOutFields(places);
        shape.place = layout.place;
        shape.members.clear();
        shape.described = true;
        for (size_t f = 0; f < parts.size() && shape.described; ++f) {
            shape.described = parts[f].described &&
                              shape.members.size() + parts[f].members.size() <= kMaxCompiledMembers;
            if (shape.described) {
                appendShifted(shape.members, parts[f].members, layout.offsets[f]);
            }
        }
        if (!shape.described) {
            shape.members.clear();
        }
        return true;
    }

    const std::map<std::string, std::string>& mNamed;
    // The named types read so far: their shape and whether they could be read.
    std::map<std::string, std::pair<TypeShape, bool>> mRead;
};

// The parameter texts of a "define" line, split at the commas between parameters.
std::vector<std::string> ParameterTexts(const std::string& line, const std::string& function) {
    std::vector<std::string> parameters;
    size_t at = line.find("@" + function + "(");
    if (at == std::string::npos) {
        at = line.find("@\"" + function + "\"(");
        if (at == std::string::npos) {
            return parameters;
        }
        at += 2;
    }
    at += function.size() + 2;
    int nesting = 0;
    std::string current;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (nesting == 0 && (c == ',' || c == ')')) {
            // "()" has no parameter.
            if (c == ',' || !parameters.empty() ||
                current.find_first_not_of(' ') != std::string::npos) {
                parameters.push_back(current);
            }
            current.clear();
            if (c == ')') {
                break;
            }
            continue;
        }
        if (c == '(' || c == '{' || c == '<' || c == '[') {
            ++nesting;
        } else if (c == ')' || c == '}' || c == '>' || c == ']') {
            --nesting;
        }
        current += c;
    }
    return parameters;
}

} // namespace

std::map<std::string, std::vector<std::string>>
ReadKernelArgBaseTypes(const std::string& llvmText) {
    std::map<std::string, std::string> kernelNodes; // kernel -> node number
    std::map<std::string, std::vector<std::string>> nodes;
    std::istringstream in(llvmText);
    std::string line;
    while (std::getline(in, line)) {
        if (StartsWith(line, "define ")) {
            size_t at = line.find(kBaseTypeTag);
            if (at == std::string::npos) {
                continue;
            }
            at += sizeof(kBaseTypeTag) - 1;
            const std::string node = DigitsAt(line, at);
            const std::string name = DefinedFunction(line);
            if (!node.empty() && !name.empty()) {
                kernelNodes[name] = node;
            }
        } else if (line.size() > 1 && line[0] == '!' &&
                   std::isdigit(static_cast<unsigned char>(line[1])) != 0) {
            size_t at = 1;
            const std::string node = DigitsAt(line, at);
            if (line.compare(at, 3, " = ") != 0) {
                continue;
            }
            at += 3;
            if (line.compare(at, 9, "distinct ") == 0) {
                at += 9;
            }
            if (line.compare(at, 2, "!{") == 0) {
                nodes[node] = NodeStrings(line, at + 2);
            }
        }
    }
    std::map<std::string, std::vector<std::string>> types;
    for (const auto& [kernel, node] : kernelNodes) {
        const auto found = nodes.find(node);
        if (found != nodes.end()) {
            types[kernel] = found->second;
        }
    }
    return types;
}

std::string BindingType(const std::string& written, const std::string& resolved) {
    const std::string builtIn = BuiltInTypeName(resolved);
    const bool pointer = !written.empty() && written.back() == '*';
    return !builtIn.empty() && (builtIn.back() == '*') == pointer ? builtIn : written;
}

std::vector<std::string> BindingTypes(const std::vector<std::string>& written,
                                      const std::vector<std::string>& resolved) {
    std::vector<std::string> binding = written;
    for (size_t i = 0; i < binding.size() && i < resolved.size(); ++i) {
        binding[i] = BindingType(written[i], resolved[i]);
    }
    return binding;
}

ArgumentShape ShapeOfArgument(const std::string& bindingType, bool local) {
    static const std::set<std::string> kImageTypes = {
        "image1d_t",       "image1d_array_t", "image1d_buffer_t", "image2d_t",
        "image2d_array_t", "image2d_depth_t", "image3d_t",        "image2d_array_depth_t"};
    ArgumentShape shape;
    std::string base = bindingType;
    const bool pointer = !base.empty() && base.back() == '*';
    if (pointer) {
        base.pop_back();
        shape.kind = local ? ArgumentKind::LocalBuffer : ArgumentKind::Buffer;
    } else if (base == "sampler_t") {
        shape.kind = ArgumentKind::Sampler;
    } else if (kImageTypes.count(base) != 0) {
        shape.kind = ArgumentKind::Image;
    }
    BuiltInType builtIn;
    shape.valueType = base;
    shape.element = base;
    if (ReadBuiltInType(base, builtIn)) {
        VornakTypedVariable::BreakTypeToParts(base, shape.primitive, shape.width);
        shape.element = builtIn.element;
    }
    return shape;
}

namespace {

// The named struct type of the program that an argument's resolved pointer type points to:
// "struct Pair*" and "Pair*" both to %struct.Pair (clang names a typedef'd anonymous struct after
// its typedef). Empty for any other type.
std::string PointeeStructName(const std::string& resolved) {
    if (resolved.empty() || resolved.back() != '*') {
        return std::string();
    }
    std::string name = resolved.substr(0, resolved.size() - 1);
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    if (StartsWith(name, "struct ")) {
        name.erase(0, 7);
    }
    const bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
    return identifier ? "struct." + name : std::string();
}

CompiledStructPtr Described(const TypeShape& shape) {
    if (!shape.described || shape.members.empty()) {
        return nullptr;
    }
    auto compiled = std::make_shared<CompiledStruct>();
    compiled->size = shape.place.size;
    compiled->members = shape.members;
    return compiled;
}

} // namespace

std::map<std::string, std::vector<CompiledStructPtr>>
ReadKernelStructArguments(const std::string& llvmText) {
    const char kTypeMark[] = " = type ";
    std::map<std::string, std::string> named;
    std::vector<std::string> defines;
    std::istringstream in(llvmText);
    std::string line;
    while (std::getline(in, line)) {
        if (StartsWith(line, "define ")) {
            defines.push_back(line);
        } else if (StartsWith(line, "%")) {
            const size_t mark = line.find(kTypeMark);
            if (mark == std::string::npos) {
                continue;
            }
            std::string name = line.substr(1, mark - 1);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                size_t at = 0;
                std::string unquoted;
                name = QuotedAt(name, at, unquoted) ? unquoted : std::string();
            }
            named[name] = line.substr(mark + sizeof(kTypeMark) - 1);
        }
    }
    const auto resolved = ReadKernelArgBaseTypes(llvmText);
    LlvmTypeReader reader(named);
    std::map<std::string, std::vector<CompiledStructPtr>> structs;
    for (const std::string& define : defines) {
        const std::string function = DefinedFunction(define);
        if (function.empty()) {
            continue;
        }
        const auto types = resolved.find(function);
        std::vector<CompiledStructPtr> parameters;
        for (const std::string& parameter : ParameterTexts(define, function)) {
            const size_t index = parameters.size();
            TypeShape shape;
            bool read = false;
            try {
                size_t at = parameter.find("byval(");
                if (at != std::string::npos) {
                    at += 6;
                    // A struct passed by value: a named or a literal struct type (a union's
                    // type holds one of its members only, which says nothing of the others).
                    const char first = at < parameter.size() ? parameter[at] : '\0';
                    read = (first == '%' || first == '{' || first == '<') &&
                           parameter.compare(at, 7, "%union.") != 0 &&
                           reader.read(parameter, at, shape);
                } else if (types != resolved.end() && index < types->second.size()) {
                    const std::string pointee = PointeeStructName(types->second[index]);
                    read = !pointee.empty() && reader.readNamedStruct(pointee, shape);
                }
            } catch (const KitError&) {
                read = false; // a type too large to lay out tells nothing
            }
            parameters.push_back(read ? Described(shape) : nullptr);
        }
        structs[function] = std::move(parameters);
    }
    return structs;
}

} // namespace Zavik::OpenCL::Tools
