// KernelArgTypes.cpp - built-in type names and the resolved argument types of a build.
#include "engine/KernelArgTypes.h"

#include <cctype>
#include <set>
#include <sstream>

namespace Zavik::OpenCL::Tools {

namespace {

const char kVectorMark[] = " __attribute__((ext_vector_type(";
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

// The name of the function a "define" line defines, "" when it has none.
std::string DefinedFunction(const std::string& line) {
    size_t at = line.find(" @");
    if (at == std::string::npos) {
        return std::string();
    }
    at += 2;
    std::string name;
    if (at < line.size() && line[at] == '"') {
        return QuotedAt(line, at, name) ? name : std::string();
    }
    while (at < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[at])) != 0 || line[at] == '_' ||
            line[at] == '.' || line[at] == '$' || line[at] == '-')) {
        name += line[at++];
    }
    return name;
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

} // namespace

std::string BuiltInTypeName(const std::string& type) {
    static const std::set<std::string> kScalars = {"char", "uchar", "short", "ushort",
                                                   "int",  "uint",  "long",  "ulong",
                                                   "half", "float", "double"};
    static const std::set<std::string> kWidths = {"", "2", "3", "4", "8", "16"};
    std::string element = type;
    const bool pointer = !element.empty() && element.back() == '*';
    if (pointer) {
        element.pop_back();
    }
    std::string width;
    const size_t vector = element.find(kVectorMark);
    if (vector != std::string::npos) {
        const std::string rest = element.substr(vector + sizeof(kVectorMark) - 1);
        size_t at = 0;
        width = DigitsAt(rest, at);
        if (width.empty() || rest.substr(at) != ")))") {
            return std::string();
        }
        element.erase(vector);
    } else {
        const size_t last = element.find_last_not_of("0123456789");
        if (last == std::string::npos) {
            return std::string();
        }
        width = element.substr(last + 1);
        element.erase(last + 1);
    }
    if (StartsWith(element, "unsigned ")) {
        element = "u" + element.substr(9);
    } else if (StartsWith(element, "signed ")) {
        element.erase(0, 7);
    }
    if (kScalars.count(element) == 0 || kWidths.count(width) == 0) {
        return std::string();
    }
    return element + width + (pointer ? "*" : "");
}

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

std::vector<std::string> BindingTypes(const std::vector<std::string>& written,
                                      const std::vector<std::string>& resolved) {
    std::vector<std::string> binding = written;
    for (size_t i = 0; i < binding.size() && i < resolved.size(); ++i) {
        const std::string builtIn = BuiltInTypeName(resolved[i]);
        const bool pointer = !binding[i].empty() && binding[i].back() == '*';
        if (!builtIn.empty() && (builtIn.back() == '*') == pointer) {
            binding[i] = builtIn;
        }
    }
    return binding;
}

bool MayNameAProgramType(const std::string& written) {
    std::string base = written;
    if (!base.empty() && base.back() == '*') {
        base.pop_back();
    }
    return BuiltInTypeName(base).empty() && !StartsWith(base, "image") && base != "sampler_t";
}

} // namespace Zavik::OpenCL::Tools
