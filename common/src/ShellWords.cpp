// ShellWords.cpp - shell-style word splitting without expansion.
#include "common/ShellWords.h"

namespace Zavik::OpenCL::Tools {

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

bool EscapableInDoubleQuotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

} // namespace

bool SplitShellWords(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    bool inWord = false; // a word has started, possibly as an empty quoted one
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (IsSeparator(c)) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else if (c == '\\') {
            if (i + 1 >= n) {
                return false;
            }
            ++i;
            if (text[i] != '\n') {
                word += text[i];
                inWord = true;
            }
        } else if (c == '\'') {
            const auto close = text.find('\'', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            word.append(text, i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == '"') {
            inWord = true;
            for (++i;; ++i) {
                if (i >= n) {
                    return false;
                }
                if (text[i] == '"') {
                    break;
                }
                if (text[i] == '\\' && i + 1 < n && EscapableInDoubleQuotes(text[i + 1])) {
                    ++i;
                    if (text[i] != '\n') {
                        word += text[i];
                    }
                } else {
                    word += text[i];
                }
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return true;
}

} // namespace Zavik::OpenCL::Tools
