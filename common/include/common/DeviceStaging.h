// DeviceStaging.h - what one build puts on an Android device: its files, all in a folder of its
// own in the kit's staging directory there, and their removal, also after the workbench that put
// them there was killed or lost the device on the way.
//
// So that a later start can tell what a gone workbench left, each staging has a claim: a file of
// the per-user temporary directory that names the device, the folder and every path written there
// before it is written, locked (flock) for as long as the staging lives. The system lets the lock
// go when the process ends, however it ends; a claim nobody holds is a staging left behind.
#pragma once

#include "common/AndroidIncludes.h"

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// The kit's staging directory on a device (made by the device's set-up).
extern const char* const kDeviceStagingDir;

class DeviceStaging {
public:
    // A staging on the device `serial`, reached through the adb at `adbPath`. What stagings of
    // ended workbenches left on that device is removed first (RemoveStagingsLeftOnDevice).
    DeviceStaging(const std::string& adbPath, const std::string& serial);
    // Removes what was staged (remove()).
    ~DeviceStaging();
    DeviceStaging(const DeviceStaging&) = delete;
    DeviceStaging& operator=(const DeviceStaging&) = delete;

    // The build's folder on the device, ending in '/'.
    const std::string& folder() const { return mFolder; }
    // Where the headers are mirrored (AndroidIncludes.h): folder() + "h".
    std::string headerRoot() const;

    // Stages the headers `code` includes through `options` (GetIncludeFilesOnHost), and gives in
    // `deviceOptions` the options that point the device's compiler at them. False, with the cause
    // in `failure`, when the source includes headers of which none was found, when one cannot be
    // staged, or when a push failed; what was staged by then stays listed for remove().
    bool stageHeaders(const std::string& code, const std::string& options,
                      std::string& deviceOptions, std::string& failure);
    // Copies the file `host` to `device` (a path inside folder()); adb's exit code (-1 when adb
    // did not end normally), with its words in `failure` when the push failed.
    int push(const std::string& host, const std::string& device, std::string& failure);
    // A file the device's compiler writes at `device` (inside folder()), for removal with the rest.
    void expect(const std::string& device);

    // `text` (a log the device wrote) with the device's copies of this machine's headers named by
    // their paths here.
    std::string hostPaths(const std::string& text) const;

    // Removes from the device every file listed and the folders they made, the build's folder
    // last. When the device could not be reached, the claim is let go but kept, so that the next
    // start that reaches the device removes them.
    void remove();

private:
    // Lists a path in the claim before it is written: 'f' for a file, 'd' for a folder.
    void list(char kind, const std::string& path);

    std::string mAdbPath;
    std::string mSerial;
    std::string mFolder;
    std::string mClaimPath;
    int mClaim = -1;
    std::vector<std::string> mFiles;
    std::vector<std::string> mFolders;
    bool mRemoved = false;
};

// Removes what stagings on the device `serial` left whose claims no running workbench holds: the
// files and folders their claims list, inside their build folders only. A claim goes once the
// device has confirmed the removal.
void RemoveStagingsLeftOnDevice(const std::string& adbPath, const std::string& serial);

} // namespace Zavik::OpenCL::Tools
