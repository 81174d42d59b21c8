// ClTexts.h - OpenCL status codes, enumerations and bit sets as text, and back.
//
// FormatClError is the one text form of a failed OpenCL call: code that reports such a failure
// throws a KitError of the text it returns. The value-to-text functions never fail (unknown values
// get "Not Recognized" forms) except accessQualifierToString and GetDeviceTypeString; the
// text-to-value parsers match exactly and throw a KitError for a text they do not know.
#pragma once

#include <CL/cl.h>

#include <string>

const char* ClErrTxt(int code);
std::string FormatClError(const std::string& text, int code);

// Value to text: one OpenCL enumeration value each.
std::string channelOrderToString(const cl_uint& value);
std::string channelTypeToString(const cl_uint& value);
std::string memTypeToString(const cl_uint& value);
std::string addressingModeToString(const cl_uint& value);
std::string filteringModeToString(const cl_uint& value);
std::string memCacheTypeToString(const cl_uint& value);
std::string localMemTypeToString(const cl_uint& value);
std::string commandTypeToString(const cl_uint& value);
std::string executionStatusToString(const cl_int& value);
std::string buildStatusToString(const cl_int& value);
std::string binaryTypeToString(const cl_uint& value);
std::string addressQualifierToString_def(const cl_uint& value);
std::string accessQualifierToString_def(const cl_uint& value);
std::string deviceTypeToString(const cl_ulong& value);

// The kernel-language words stored for kernel arguments ("__global", "READ_ONLY", ...).
std::string addressQualifierToString(const cl_uint& value);
std::string accessQualifierToString(const cl_uint& value); // throws for an unknown value

// Device type bit set as reported by a device: "CL_DEVICE_TYPE_CPU | CL_DEVICE_TYPE_GPU".
std::string GetDeviceTypeString(const cl_ulong& value);

// Bit sets: the names of the set bits separated by single blanks.
std::string fpConfigToString(const cl_ulong& value);
std::string commandQueuePropertiesToString(const cl_ulong& value);
std::string typeQualifierToString(const cl_ulong& value);
std::string execCapabilitiesToString(const cl_ulong& value);
std::string memFlagsToString(const cl_ulong& value);

std::string imageFormatToString(const cl_image_format& format);

// Text to value.
cl_uint GetAddressQualifierFromString(const std::string& text);
cl_uint GetAccessQualifierFromString(const std::string& text);
cl_uint GetImageTypeFromString(const std::string& text);
cl_uint GetFilterModeFromString(const std::string& text);
cl_uint GetAddressingModeFromString(const std::string& text);
cl_uint GetChannelTypeFromString(const std::string& text);
cl_uint GetChannelOrderFromString(const std::string& text);
cl_mem_flags GetSingleMemoryFlagFromString(const std::string& text); // 0 for an unknown name
cl_mem_flags GetMemFlagsFromString(const std::string& text);         // names split at ' ' and ','
