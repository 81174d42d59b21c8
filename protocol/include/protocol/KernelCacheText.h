// KernelCacheText.h - the kernel-cache text, what the server tells the workbench of the kernels of
// a program it built (each kernel's name and its arguments' names, types and qualifiers), and the
// reply to a build that carries it after the build log. The server writes both and the workbench
// reads them through this one definition.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// One kernel of the text: its name and four lists in parameter order, one item per argument.
struct KernelCacheEntry {
    std::string kernel;
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::string> addressWords;
    std::vector<std::string> accessWords;
    // The type each argument binds as where one differs from the type as written (a typedef of
    // a built-in type). Written as a sixth field when not empty; read as one text per argument,
    // all empty when the text has none for every argument.
    std::vector<std::string> bindingTypes;
};

// The entries joined by "#"; an entry's name and lists joined by "$", each list's items by ";".
// The text holds no "&". No entries: an empty text.
std::string WriteKernelCacheText(const std::vector<KernelCacheEntry>& entries);

// Reads `text` into `entries`; false, with `entries` left as they were, when an entry has no name
// or fewer than five fields, or its four lists differ in length. Empty list items are dropped.
bool ReadKernelCacheText(const std::string& text, std::vector<KernelCacheEntry>& entries);

// The reply to a build: the build log (empty when the build succeeded), "&", the kernel-cache
// text. A program without kernels is answered with "&" alone.
std::string BuildReplyText(const std::string& log, const std::string& cacheText);
// The build log of a reply: what comes before its last "&" (a log may itself hold one); the whole
// reply when it holds none.
std::string BuildReplyLog(const std::string& reply);
// The kernel-cache text of a reply (what follows its last "&"); false when it holds no "&".
bool BuildReplyCache(const std::string& reply, std::string& cacheText);

} // namespace Zavik::OpenCL::Tools
