// AndroidIncludes.h - the headers a kernel's build reads, found as the compiler finds them, the
// places they take on an Android device so that the device's compiler finds the same ones, and the
// build options that point that compiler there.
//
// On the device every folder of this machine is mirrored under one folder of the build (the
// "device root"): the header /home/u/inc/a.h is staged as <device root>/home/u/inc/a.h. So the
// same name in two include folders stays apart, and a name that climbs out of its folder
// ("../shared/s.h") reaches on the device what it reaches here.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// `options` with the folder of every header search option (-I, -iquote, -isystem, -idirafter,
// written apart from their folder or joined to it) replaced by its place under `deviceRoot`:
// `deviceRoot` followed by the folder's real path on this machine (its absolute path when it is no
// folder here). The options are read as the compiler reads them, split into words as a shell
// splits them, and written back as words the compiler splits the same way; options that cannot be
// split so (a quote left open) are given as they are, for the compiler to refuse.
void ConvertBuildOptionsToRemote(const std::string& options, std::string& output,
                                 const std::string& deviceRoot);

// One header to stage: the path the compiler opens it by here, and its place on the device.
struct StagedHeader {
    std::string host;
    std::string device;
};

// What the build reads of this machine's headers, and what its device build needs staged.
struct HeaderStaging {
    // Every header the build reads (found as the compiler finds it, then the headers it includes
    // in turn), once each, in the order found.
    std::vector<StagedHeader> headers;
    // Device folders a lookup passes through ("sub/../a.h" needs sub) where no header is staged.
    std::vector<std::string> folders;
    // The include names found nowhere: the build reports them itself.
    std::vector<std::string> missing;
    // Why a header the build reads cannot be staged (it is found through no search folder, as
    // one included by its absolute path, or its name climbs above the root of this machine's
    // folders, or two headers would take one place); empty when all can.
    std::string refused;
};

// The headers clang-15's preprocessor reads for `code` with `options`, from its own dependency
// list: macro includes followed, nothing of a part the preprocessor skips (`#if 0`) or of a
// comment, the source built as a copy in a folder of its own (so nothing lies beside it), the
// compiler's own headers left out. Their places on the device lie under `deviceRoot` as
// ConvertBuildOptionsToRemote places the folders; a refusal ends with the place of the include
// that names the header refused ("(line 3 of the source)") when the preprocessor reaches it.
HeaderStaging GetIncludeFilesOnHost(const std::string& code, const std::string& options,
                                    const std::string& deviceRoot);

} // namespace Zavik::OpenCL::Tools
