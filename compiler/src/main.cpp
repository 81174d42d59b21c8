// main.cpp - the offline compiler ryx64.
#include "Driver.h"

#include "common/KitError.h"
#include "common/Paths.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

// Prepares the process environment, then passes the arguments to RunOfflineCompiler, whose result
// becomes the exit status. Both settings must be in place before that call; a failed
// SetToolsLDPath ends the run with 9. Exceptions end as one line on standard output and status 1.
int main(int argc, char** argv) {
    using namespace Zavik::OpenCL::Tools;
    try {
        if (!SetToolsLDPath()) {
            return 9;
        }
        // The coprocessor runtime must not reserve its large page pool in a short-lived process.
        static char poolSetting[] = "CL_CONFIG_QDV_DEVICE_2MB_POOL_INIT_SIZE_MB=0";
        // putenv keeps the pointer itself, hence the static array. A failure is reported but does
        // not stop the run.
        if (putenv(poolSetting) != 0) {
            std::cout << "Failed to set Zavik(R) Quorix Tal(TM) coprocessor environment for "
                         "multiprocess"
                      << std::endl;
        }
        return RunOfflineCompiler(std::vector<std::string>(argv, argv + argc));
    } catch (const KitError& text) {
        std::cout << "Error: " << text.text() << std::endl;
    } catch (const std::exception& e) {
        std::cout << "Error: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "Error: unexpected failure" << std::endl;
    }
    return 1;
}
