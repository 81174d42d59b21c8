// ValueText.h - text and file helpers shared by the value sources and the values CSV writer.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The fields of `text` between commas, in order. With `keepEmpty` every run between commas is
// a field (the empty text gives none); without it empty fields are dropped.
std::vector<std::string> SplitAtCommas(const std::string& text, bool keepEmpty);

// The extension of the last element of `path`: from its last "." on, letter case kept; empty
// for a name without "." and for "." and "..".
std::string FileExtension(const std::string& path);

// Replaces the file at `path` with `text` through a temporary file beside it, so that a failed
// write leaves the old file as it was. Throws "Failed to open the CSV file" when the file cannot
// be created and "Failed to write the CSV file" when writing, closing or replacing fails.
void ReplaceCsvFile(const std::string& path, const std::string& text);

} // namespace Zavik::OpenCL::Tools
