// UsageReport.h - reporting usage events through the software manager's usage-report program.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

// The installed usage-report program, or empty when it is installed nowhere.
std::string GetPhoneHomeExecutable();

// "qrl_kit_x64-" followed by the product version.
std::string getProductID();

// Reports one event, with `message` passed through a message file when not empty.
// 0: reported; 2: no usage-report program; 3: the event run failed; 5: the probe failed.
// The program's path is looked up once per process.
int SendPhoneHomeMessage(const std::string& eventName, const std::string& message);

} // namespace Zavik::OpenCL::Tools
