// ServerFiles.h - what a server leaves in the per-user temporary directory, and what of it goes.
//
// A server removes its output dumps when it ends. One that is killed cannot: each server keeps a
// record of the dumps it wrote, "VNDumps<pid>.lst", locked for as long as the server runs, and
// the start of a later server removes the dumps of every record whose lock is free. Its logs, the
// error log and the standard output the workbench keeps, go with it when they hold nothing but
// the lines of an ordinary start and end.
#pragma once

#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Tools {

// The record of the output dumps of this server, in the directory of the dumps.
class DumpRecord {
public:
    DumpRecord() = default;
    ~DumpRecord();
    DumpRecord(const DumpRecord&) = delete;
    DumpRecord& operator=(const DumpRecord&) = delete;

    // Adds a dump the server wrote; the record is made (and locked) at the first. False when it
    // could not be written.
    bool Add(const std::string& dump);
    // The dumps are gone: the record goes too.
    void Remove();
    // The record's path; empty until the first dump.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

// Removes the dumps listed in the records of servers that no longer run (their lock is free),
// and those records. Only plain files directly in `directory` named like a dump (".csv" or
// ".img") are removed, and none that a running server's record lists too. Returns the number of
// dumps removed.
unsigned RemoveDumpsOfEndedServers(const std::string& directory);

// After an ordinary end (the abort message or a stop signal): removes the server's error log
// when it holds nothing but end lines ("Server aborting...", "Server ending on signal ...", a
// transfer "ended by a signal"), and
// the run log "<directory>/VNLog<port>.txt" when it is this process's standard output and holds
// nothing but the starting line.
void RemoveQuietLogs(const std::string& directory, uint16_t port);

} // namespace Zavik::OpenCL::Tools
