// MemoryRoomTest.cpp - what the memory check reads of the process's status, the system's meminfo
// and a control group's files, and the room it finds under a limit of the test's own.
#include "support/MemoryRoom.h"

#include "common/KitError.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QScopeGuard>

#include <fstream>
#include <sstream>

using namespace Zavik::OpenCL::Tools;

TEST(MemoryRoom, ReadsTheKilobytesOfAKeyAndNothingElse) {
    const std::string status = "Name:\tVornak64\nVmPeak:\t  900 kB\nVmSize:\t  812 kB\n"
                               "VmData:\t  40 kB\nMemAvailable: 1234 kB\n";
    const struct {
        const char* key;
        int64_t kb;
    } kCases[] = {{"VmSize", 812}, {"VmData", 40}, {"MemAvailable", 1234}, {"Size", -1},
                  {"Vm", -1},      {"Name", -1},   {"VmSwap", -1}};
    for (const auto& c : kCases) {
        EXPECT_EQ(KilobytesOf(status, c.key), c.kb) << c.key;
    }
    EXPECT_EQ(KilobytesOf("VmSize: 7 kB\n", "VmSize"), 7);
}

TEST(MemoryRoom, AControlGroupLeavesItsMaximumLessWhatItHolds) {
    const struct {
        const char* max;
        const char* current;
        uint64_t room;
    } kCases[] = {{"1610612736\n", "1073741824\n", 536870912},
                  {"max\n", "1073741824\n", UINT64_MAX},
                  {"1000\n", "4096\n", 0},
                  {"", "", UINT64_MAX},
                  {"1000\n", "", UINT64_MAX}};
    for (const auto& c : kCases) {
        EXPECT_EQ(GroupRoom(c.max, c.current), c.room) << c.max << "/" << c.current;
    }
}

// An address-space limit of the test's own bounds the room to what is left under it, and an
// array larger than that is refused with its size, what is free and the bound named.
TEST(MemoryRoom, AnAddressSpaceLimitIsFoundAndNamed) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_AS, &before); });
    std::ifstream in("/proc/self/status");
    std::ostringstream status;
    status << in.rdbuf();
    const int64_t held = KilobytesOf(status.str(), "VmSize");
    ASSERT_GT(held, 0);
    rlimit limited = before;
    limited.rlim_cur = rlim_t(held) * 1024 + (rlim_t(200) << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);

    const MemoryRoom room = FreeMemory();
    EXPECT_LE(room.bytes, uint64_t(200) << 20);
    EXPECT_EQ(room.boundBy, "the process's address-space limit");
    EXPECT_NO_THROW(CheckMemoryFor("Buffer 'small'", 1 << 20));
    try {
        CheckMemoryFor("Buffer 'big'", uint64_t(300) << 20);
        ADD_FAILURE() << "not refused";
    } catch (const KitError& failure) {
        const std::string text = failure.text();
        EXPECT_EQ(text.rfind("Buffer 'big' holds 314572800 bytes, more than the workbench can "
                             "still take: ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(" bytes are free (the process's address-space limit). Its values "
                            "were not read."),
                  std::string::npos)
            << text;
    }
}
