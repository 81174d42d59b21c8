// UsageReport.cpp - usage events sent through the software manager's usage-report program.
#include "common/UsageReport.h"
#include "common/KitError.h"

#include "PathSearch.h"
#include "common/Paths.h"
#include "common/RunProgram.h"

#include <cstdio>
#include <cstdlib>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr const char kSystemProgram[] = "/opt/zavik/vhp/bin/zavik64/zavikremotemon";
constexpr const char kHomeProgram[] = "zavik/vhp/bin/zavik64/zavikremotemon";
constexpr const char kProductVersion[] = "5.3.1.246";
constexpr const char kMessageFileName[] = "PH_msg_temp_file.txt";

constexpr int kReported = 0;
constexpr int kNoProgram = 2;
constexpr int kEventFailed = 3;
constexpr int kProbeFailed = 5;

} // namespace

std::string GetPhoneHomeExecutable() {
    if (PathSearch::Exists(kSystemProgram)) {
        return kSystemProgram;
    }
    if (const char* home = std::getenv("HOME")) {
        const std::string candidate = PathSearch::Join(home, kHomeProgram);
        if (PathSearch::Exists(candidate)) {
            return candidate;
        }
    }
    return std::string();
}

std::string getProductID() {
    return std::string("qrl_kit_x64-") + kProductVersion;
}

int SendPhoneHomeMessage(const std::string& eventName, const std::string& message) {
    // Looked up once per process; a program installed later is not seen.
    static const std::string program = GetPhoneHomeExecutable();
    if (program.empty()) {
        return kNoProgram;
    }
    const std::string productId = getProductID();
    if (RunProgram({program, "-w", "-p", productId}) != 0) {
        return kProbeFailed;
    }

    std::vector<std::string> event = {program, "-p", productId, "-t", "i", "-e", eventName};
    std::string messageFile;
    if (!message.empty()) {
        try {
            messageFile = GetTempDir() + kMessageFileName;
        } catch (const KitError&) {
            // No trustworthy place for the message (already reported): the event is not sent.
            return kEventFailed;
        }
        // A link or anything else at the name fails the write, and the event is not sent.
        if (!WriteFileText(messageFile, message, false)) {
            return kEventFailed;
        }
        event.push_back("-m");
        event.push_back(messageFile);
    }
    const int status = RunProgram(event);
    if (!messageFile.empty()) {
        std::remove(messageFile.c_str());
    }
    return status != 0 ? kEventFailed : kReported;
}

} // namespace Zavik::OpenCL::Tools
