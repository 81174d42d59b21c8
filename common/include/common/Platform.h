// Platform.h - finding an OpenCL platform by name and describing its devices.
//
// Every program looks its platform up by the exact name the runtime reports. Failures of the
// runtime are thrown as std::string texts made by FormatClError.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <map>
#include <string>

namespace Zavik::OpenCL::Tools {

// The two platforms the programs choose between.
inline constexpr const char kZavikPlatformName[] = "Zavik(R) OpenCL";
inline constexpr const char kPowerVRPlatformName[] = "PowerVR Rogue";

// Device name -> (label -> value text). Both levels are ordered byte-wise; devices that share a
// name share one entry.
using DevicePropertyTable = std::map<std::string, std::map<std::string, std::string>>;

// The platform whose name equals `name` exactly, among the runtime's first 10; null if none.
cl_platform_id GetOCLPlatform(const char* name);

// Why a program found no platform of the kit's: the platform `name` was not found, and the
// kit's platform is registered by OCL_ICD_VENDORS naming the kit's vendors directory (the one
// beside the running program's bin/ when there is one).
std::string PlatformNotFoundText(const char* name);

// True when the device compiles OpenCL C 1.2 or 2.0 (and so can report kernel argument info).
bool DoesDeviceSupportKernelInfo(cl_device_id& device);
// The same question for the platform's first device of the given type.
bool DoesDeviceSupportKernelInfo(cl_platform_id& platform, cl_device_type& deviceType);

// True when at least one device of the platform passes DoesDeviceSupportKernelInfo.
bool VerifyAtLeastOneDeviceMeetsInfo(cl_platform_id& platform);

// CL_DEVICE_MAX_MEM_ALLOC_SIZE of the first device of the type on the maker's platform (or on
// the PowerVR platform when `powerVR` is true).
cl_ulong GetHostMaxMemAllocSizeByDevice(cl_device_type deviceType, bool powerVR);

// Empties `table` and fills it with the 14 labelled properties of every device of `platform`.
void GetPlatformDevicesInfo(const cl_platform_id& platform, DevicePropertyTable& table, bool wrap,
                            size_t wrapLimit);

// GetPlatformDevicesInfo of the maker's platform (or the PowerVR one when `powerVR` is true).
void GetZavikPlatformDevicesInfo(DevicePropertyTable& table, bool wrap, size_t wrapLimit,
                                 bool powerVR);

// "<device type>:<device name>" of every device of the maker's platform, joined by ';'.
std::string GetDevicesOnPlatformAsString();

} // namespace Zavik::OpenCL::Tools

// The text of one device parameter, trimmed; when `wrap` is set and the text is longer than
// `wrapLimit`, every blank becomes a line feed.
std::string GetOneDeviceProperty(const cl_device_id& device, const cl_uint& param,
                                 const std::string& failureText, bool wrap, size_t wrapLimit);
