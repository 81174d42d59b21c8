// ServerFiles.h - what a server leaves in the per-user temporary directory, and what of it goes.
//
// Each server writes its output dumps into a directory of its own, "VNDumps<pid>/", so that two
// servers of one user (two tabs, two panels) never write, list or remove each other's files,
// however alike their kernels and argument names. A server removes its dumps and that directory
// when it ends. One that is killed cannot: each server keeps a record of the dumps it wrote,
// "VNDumps<pid>.lst", locked for as long as the server runs, and the start of a later server
// removes the dumps of every record whose lock is free, and the directory they were in. Its logs,
// the error log and the standard output the workbench keeps, go with it when they hold nothing but
// the lines of an ordinary start and end.
#pragma once

#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Tools {

// The record of the output dumps of this server, and their directory.
class DumpRecord {
public:
    DumpRecord() = default;
    ~DumpRecord();
    DumpRecord(const DumpRecord&) = delete;
    DumpRecord& operator=(const DumpRecord&) = delete;

    // The directory of this server's dumps in the temporary directory `temporary`,
    // "<temporary>VNDumps<pid>/": at the first call the record is made (and locked) there, then
    // the directory. Throws the failure as a text.
    const std::string& Directory(const std::string& temporary);
    // Adds a dump the server wrote into Directory(). False when it could not be written.
    bool Add(const std::string& dump);
    // The dumps are gone: their directory and the record go too.
    void Remove();
    // The record's path; empty until Directory() made it.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_directory;
    int m_fd = -1;
};

// Removes the dumps listed in the records of servers that no longer run (their lock is free),
// their dump directories once empty, and those records. Only plain files named like a dump
// (".csv" or ".img") directly in `directory` or in the record's own dump directory are removed,
// and none that a running server's record lists too. Returns the number of dumps removed.
unsigned RemoveDumpsOfEndedServers(const std::string& directory);

// After an ordinary end (the abort message or a stop signal): removes the server's error log
// when it holds nothing but end lines ("Server aborting...", "Server ending on signal ...", a
// transfer "ended by a signal"), and
// the run log "<directory>/VNLog<port>.txt" when it is this process's standard output and holds
// nothing but the starting line.
void RemoveQuietLogs(const std::string& directory, uint16_t port);

} // namespace Zavik::OpenCL::Tools
