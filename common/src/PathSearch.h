// PathSearch.h - the path notions the kit's file searches share (internal to the library).
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools::PathSearch {

// `dir` and `name` joined by one '/'; the bare name when `dir` is empty or already ends in '/'.
std::string Join(const std::string& dir, const std::string& name);

// True when a status query that follows links finds anything at `path`. Absence is false;
// any other failure raises boost::filesystem::filesystem_error.
bool Exists(const std::string& path);

// The process's working directory at the first search, kept for the life of the process.
const std::string& StartDirectory();

} // namespace Zavik::OpenCL::Tools::PathSearch
