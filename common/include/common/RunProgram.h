// RunProgram.h - running an external program from an argument vector, without a shell.
#pragma once

#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Runs argv[0] with the given arguments and the current environment, waits for it and returns its
// raw wait status, as system() would: 0 on success, the exit code in the second byte. A name
// without '/' is looked up on PATH, as a shell would. A program that cannot be started or waited
// for gives the status of a shell that could not run it (exit code 127). An empty vector gives -1.
// With `errors`, what the program writes to its standard error is collected there instead; with
// `input`, the program reads that text as its standard input.
int RunProgram(const std::vector<std::string>& argv, std::string* errors = nullptr,
               const std::string* input = nullptr);

// Sends `signal` to every program a RunProgram call of the process waits for, and to the programs
// they started in turn, from any thread: a process that must end soon does not wait for them.
// Their callers see them end by the signal.
void StopRunningPrograms(int signal);

} // namespace Zavik::OpenCL::Tools
