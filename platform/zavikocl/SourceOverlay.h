// SourceOverlay.h - a build that reads the user's file where it is, although the file on disk
// holds other text than the one to build (an editor's unsaved changes).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Driver {

// Whether the regular file at `path` holds `text`, a byte order mark at the start of either
// aside.
bool fileHolds(const std::string& path, std::string_view text);

// The document of a file-system overlay for the compiler (-ivfsoverlay) that shows the file at
// `absolutePath` holding what the file at `contentPath` holds, and every other file as it is: the
// text is then read as if the file held it, a quoted include looked for beside that file and a
// header's beside that header. Every file keeps the name it is asked by.
std::string overlayDocument(const std::string& absolutePath, const std::string& contentPath);

// The document of a file-system overlay that shows each folder `remaps[i].second` (as written,
// relative to the working directory or absolute) under the name `remaps[i].first`, which holds no
// white space; the files found there keep the names the folder as written gives them.
std::string folderOverlayDocument(const std::vector<std::pair<std::string, std::string>>& remaps);

} // namespace Zavik::OpenCL::Driver
