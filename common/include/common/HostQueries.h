// HostQueries.h - the host and the process: memory sizes, names and ids, and the module a code
// address lies in.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Utils {

uint64_t TotalVirtualSize();
uint64_t TotalPhysicalSize();

ssize_t GetProcessName(char* buf, size_t size);
pid_t GetProcessId();
unsigned int GetModulePathName(const void* address, char* buf, size_t size);
void GetModuleDirectoryImp(const void* address, char* buf, size_t size);
const char* GetFullModuleNameForLoad(const char* name);
bool GetModuleProductVersion(const void* address, int* major, int* minor, int* revision,
                             int* build);
pid_t GetThreadId();

} // namespace Zavik::OpenCL::Utils

std::string getLocalHostName();
std::string GetConfigFilePath();

extern "C" {
void* get_next_line_address();
}
