// ShellWords.cpp - shell-style word splitting without expansion.
#include "common/ShellWords.h"

#include <algorithm>
#include <iterator>

namespace Zavik::OpenCL::Tools {

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Inside double quotes a backslash escapes just these characters; before any other it stays in the
// word, so "a\b" keeps its backslash.
bool EscapableInDoubleQuotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// The compiler's options whose value may be the word after them, of those a build of OpenCL C
// can meet: preprocessing, include search, language, output and the ways to hand words on.
const char* const kSeparateValueOptions[] = {
    "-D",
    "-U",
    "-I",
    "-include",
    "-imacros",
    "-iquote",
    "-isystem",
    "-idirafter",
    "-iprefix",
    "-iwithprefix",
    "-iwithprefixbefore",
    "-isysroot",
    "-iwithsysroot",
    "-isystem-after",
    "-iframework",
    "-ivfsoverlay",
    "-include-pch",
    "-x",
    "-o",
    "-MF",
    "-MT",
    "-MQ",
    "-MJ",
    "-Xclang",
    "-mllvm",
    "-Xpreprocessor",
    "-arch",
    "-target",
    "-working-directory",
    "-resource-dir",
};

} // namespace

const char kUnsplitOptionsProblem[] = "a quote is left open or the options end in a lone backslash";

// Matches the whole word, so "-D" is found but "-DX=1", which carries its own value, is not.
bool TakesSeparateValue(const std::string& word) {
    return std::find(std::begin(kSeparateValueOptions), std::end(kSeparateValueOptions), word) !=
           std::end(kSeparateValueOptions);
}

// Names the first option left without its value, or returns an empty string when there is none.
std::string MissingOptionValue(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!TakesSeparateValue(words[i])) {
            continue;
        }
        if (i + 1 == words.size()) {
            return "argument to '" + words[i] + "' is missing (expected 1 value)";
        }
        // Steps over the value so that it is not tested as an option itself: in "-D -I" the second
        // word is the value of "-D", and nothing is missing.
        ++i;
    }
    return std::string();
}

// An empty result means no problem was found. Words are checked only after a full split, since a
// failed one leaves a partial list.
std::string BuildOptionsProblem(const std::string& text) {
    std::vector<std::string> words;
    if (!SplitShellWords(text, words)) {
        return kUnsplitOptionsProblem;
    }
    return MissingOptionValue(words);
}

// Quoted and bare pieces that touch form one word: a"b c"'d' gives "ab cd". On false, `words`
// holds just the words finished before the fault.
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
            // A backslash before a newline joins the lines: both vanish, and no word starts
            // because of them.
            if (text[i] != '\n') {
                word += text[i];
                inWord = true;
            }
        } else if (c == '\'') {
            // Nothing is escaped in single quotes, so the next one closes, even after a backslash.
            const auto close = text.find('\'', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            word.append(text, i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == '"') {
            // Set before any character is read, so that "" still yields an empty word.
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
    // The last word has no separator after it to push it.
    if (inWord) {
        words.push_back(word);
    }
    return true;
}

} // namespace Zavik::OpenCL::Tools
