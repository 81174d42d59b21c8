/*
 * Turns kernel entries into one delimited text and back, and packs that text behind a build log in
 * a single reply. Writing joins from the inside out, items to fields, fields to entries, entries
 * to the text, and reading splits in the reverse order. Separators are not escaped, so names,
 * types and qualifiers must not hold them. A reply is cut at its last "&", which is why the log
 * may hold that character but the cache text may not.
 */
#include "protocol/KernelCacheText.h"

#include <cstddef>

namespace Zavik::OpenCL::Tools {

namespace {

const char kEntrySeparator = '#';
const char kFieldSeparator = '$';
const char kItemSeparator = ';';
const char kReplySeparator = '&';

std::string Join(const std::vector<std::string>& items, char separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += items[i];
    }
    return joined;
}

// n separators give n + 1 parts before empty ones are dropped: "a;;b" gives three parts with
// `keepEmpty` and two without, and an empty text gives one or none.
std::vector<std::string> Split(const std::string& text, char separator, bool keepEmpty) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        const std::string part = text.substr(start, at == std::string::npos ? at : at - start);
        if (keepEmpty || !part.empty()) {
            parts.push_back(part);
        }
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

} // namespace

std::string WriteKernelCacheText(const std::vector<KernelCacheEntry>& entries) {
    std::vector<std::string> texts;
    for (const KernelCacheEntry& entry : entries) {
        std::vector<std::string> fields = {
            entry.kernel, Join(entry.names, kItemSeparator), Join(entry.types, kItemSeparator),
            Join(entry.addressWords, kItemSeparator), Join(entry.accessWords, kItemSeparator)};
        if (!entry.bindingTypes.empty()) {
            fields.push_back(Join(entry.bindingTypes, kItemSeparator));
        }
        texts.push_back(Join(fields, kFieldSeparator));
    }
    return Join(texts, kEntrySeparator);
}

bool ReadKernelCacheText(const std::string& text, std::vector<KernelCacheEntry>& entries) {
    std::vector<KernelCacheEntry> read;
    // Empty parts are kept, so an empty text counts as one entry without a name and returns false.
    for (const std::string& entryText : Split(text, kEntrySeparator, true)) {
        // Fields are found by position, so empty ones must stay: a kernel `f` without arguments is
        // "f$$$$", five fields of which four are empty.
        const std::vector<std::string> fields = Split(entryText, kFieldSeparator, true);
        if (fields.size() < 5 || fields[0].empty()) {
            return false;
        }
        KernelCacheEntry entry;
        entry.kernel = fields[0];
        entry.names = Split(fields[1], kItemSeparator, false);
        entry.types = Split(fields[2], kItemSeparator, false);
        entry.addressWords = Split(fields[3], kItemSeparator, false);
        entry.accessWords = Split(fields[4], kItemSeparator, false);
        const std::size_t count = entry.names.size();
        if (entry.types.size() != count || entry.addressWords.size() != count ||
            entry.accessWords.size() != count) {
            return false;
        }
        // A binding-type field that does not give every argument its entry is not taken.
        if (fields.size() > 5) {
            entry.bindingTypes = Split(fields[5], kItemSeparator, false);
        }
        // Also covers a text without the sixth field. From here on `bindingTypes` can be indexed
        // by argument like the other lists.
        if (entry.bindingTypes.size() != count) {
            entry.bindingTypes.assign(count, std::string());
        }
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return true;
}

std::string BuildReplyText(const std::string& log, const std::string& cacheText) {
    return log + kReplySeparator + cacheText;
}

std::string BuildReplyLog(const std::string& reply) {
    // Without a separator rfind gives npos, and substr then takes the whole reply.
    return reply.substr(0, reply.rfind(kReplySeparator));
}

bool BuildReplyCache(const std::string& reply, std::string& cacheText) {
    const std::size_t separator = reply.rfind(kReplySeparator);
    if (separator == std::string::npos) {
        return false;
    }
    cacheText = reply.substr(separator + 1);
    return true;
}

} // namespace Zavik::OpenCL::Tools
