// ValueText.h - text and file helpers shared by the value sources and the values CSV writer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The fields of `text` between commas, in order. With `keepEmpty` every run between commas is
// a field (the empty text gives none); without it empty fields are dropped.
std::vector<std::string> SplitAtCommas(const std::string& text, bool keepEmpty);

// The extension of the last element of `path`: from its last "." on, letter case kept; empty
// for a name without "." and for "." and "..".
std::string FileExtension(const std::string& path);

// The refusal of a value list that gives `found` values where `width` are needed.
std::string TooFewElementsText(std::size_t found, unsigned width);

// The lines of a file, read a block at a time: a large file is never held whole.
class LineReader {
public:
    // A reader of the file at `path`; isOpen() tells whether it opened.
    explicit LineReader(const std::string& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool isOpen() const { return mFd >= 0; }
    // The next line without its line feed, valid until the next call. Returns whether a line
    // feed ended it: false for the file's last bytes without one, and for the empty line every
    // call gives once the file is used up (as a stream's getline sets its end-of-file state).
    bool next(const char*& begin, const char*& end);
    // All the whole lines read ahead, line feeds included, for a caller that walks many at once
    // and then calls consume(); true. At the end of the file, its last bytes without a line feed
    // (possibly none); false.
    bool lines(const char*& begin, const char*& end);
    // The bytes before `upTo` (within what lines() gave) are read.
    void consume(const char* upTo) { mStart = static_cast<std::size_t>(upTo - mBuffer.data()); }

private:
    bool fill();

    int mFd = -1;
    std::vector<char> mBuffer;
    std::size_t mStart = 0;
    std::size_t mEnd = 0;
    bool mAtEnd = false;
};

// A new file that takes the place of the one at `path` only once it is complete: it is written
// beside it, so that a failed write leaves the old file as it was. The constructor throws "Failed
// to open the CSV file" when the file cannot be created; write and commit throw "Failed to write
// the CSV file" when writing, closing or replacing fails. Not committed, it is removed.
class CsvFileReplacement {
public:
    explicit CsvFileReplacement(const std::string& path);
    ~CsvFileReplacement();
    CsvFileReplacement(const CsvFileReplacement&) = delete;
    CsvFileReplacement& operator=(const CsvFileReplacement&) = delete;

    void write(const char* bytes, std::size_t count);
    void commit();

private:
    void fail();

    std::string mPath;
    std::string mTemp;
    int mFd = -1;
};

} // namespace Zavik::OpenCL::Tools
