// RunningKernel.h - what the server must still be able to say and undo when a kernel it runs
// faults or never returns: which kernel runs where, and the files to remove.
//
// A kernel is the user's unfinished code running inside the server's process, on the runtime's
// threads. When it faults, the handler may do only what is safe in a signal handler, and it may
// run on a thread whose stack, control block and heap the kernel damaged: so everything it writes
// and removes is prepared beforehand, outside the heap (the error log's path, the parts of the
// line naming the kernel and where it ran, the paths of the files the server wrote), and it makes
// its system calls itself, without the C library. The same state lets the server end while a
// kernel that never returns holds the thread that launched it.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

// Installs the handlers of SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. A fault while a kernel
// runs in the guard region of a buffer (GuardedMemory.h) is let through and noted for the end of
// the launch to report. Any other fault while a kernel runs removes the noted files, writes
// "Kernel <name> crashed with <SIGNAL> in <where>" to the error log and ends the process with
// exit code 128 + the signal. A fault while no kernel runs removes the files, writes "Server
// crashed with <SIGNAL>" (and " after kernel <name> ran in <where>" once one has) and is then
// left to the handling there was before. Only the program's main
// installs them, like the stop signals. They run on the thread's alternate stack, which
// KernelRunning() gives every thread that has none (through a handler of SIGRTMIN + 4 installed
// here): a kernel that overflows its stack leaves no room on it. The same handler has each thread
// give up its restartable-sequence area, which the system would otherwise read, from the
// thread's control block, before it runs any handler. False when the system refused one.
bool InstallKernelFaultHandlers();

// Gives each thread of the process that has no alternate signal stack one, asking each thread
// once, and unmaps those of the threads that have ended; nothing before the handlers are
// installed. KernelRunning() does it too; the server also does it after each call, so that the
// threads a call started (the runtime's, on its first use) have theirs before the first launch.
void GiveThreadsSignalStacks();

// The error log the fault line goes to.
void SetKernelFaultLog(const std::string& path);

// `kernel` runs, in `where` ("configuration G(4,0,0):L(1,0,0)", "debug step Step Work Item"),
// until KernelDone(). Called before the launch, on the thread that launches it. A thread of the
// server's own must have started by then: one still starting would take the offered stack, and
// a sanitizer that gives its threads their own as they start would later unmap it as its own.
void KernelRunning(const std::string& kernel, const std::string& where);
// The kernel of the last KernelRunning() runs again in the same place, until KernelDone(): for
// the launches of one debug step, which follow each other closely. Nothing is prepared anew.
void KernelRunningAgain();
void KernelDone();
// "Kernel <name>" and " in <where>" of the kernel that runs; false when none does.
bool RunningKernelText(std::string& kernel, std::string& where);

// A file the server wrote and removes when it ends (or a directory of it, removed once empty);
// noted once it exists.
void NoteFileToRemove(const std::string& path);
// The noted files are gone (removed by their owner): nothing is noted any more.
void ForgetFilesToRemove();
// Removes every noted file; safe in a signal handler.
void RemoveNotedFiles();

} // namespace Zavik::OpenCL::Tools
