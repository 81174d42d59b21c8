// analysis_panel_bench - the same work-group size analysis run through the analysis panel and
// through a minimal client that sends the same calls to its own VNServer64, side by side. Prints
// the wall-time ratio panel / client and the workbench process's CPU time while it waits for the
// server (the panel must not distort what it measures, and must not poll while it waits).
#include "PanelRunEnd.h"

#include "analysis/KernelAnalyzerFacade.h"

#include "variables/CachedVariable.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"

#include "common/KitError.h"
#include "protocol/Frames.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// Both sides bind argument 0 to a buffer of kItems floats and argument 1 to the scale 1.0001. An
// item that starts at 0 ends near 50 after the 100 steps, so the values stay finite and the work
// per item is the same.
const char* const kSource = R"CL(
__kernel void work(__global float* data, float scale) {
    size_t i = get_global_id(0);
    float v = data[i];
    for (int k = 0; k < 100; ++k) {
        v = v * scale + 0.5f;
    }
    data[i] = v;
}
)CL";
// 1u << 20 is 1048576 items, so the float buffer holds 4 MiB.
constexpr unsigned kItems = 1u << 20;
constexpr unsigned kIterations = 5;
// The client sends this text as the local size of dimension 0; the panel is given "Auto" at the
// same place in its size string.
const char* const kLocalSizes = "AutoLocalGroupSizeTest";

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// User plus system time of all threads of this process. The servers are processes of their own, so
// the kernel work they do is not counted here.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The caller owns the new buffer: clientRun keeps it in a unique_ptr, panelRun wraps it in a
// CachedVariable for the store. Both sides get the same shape from here, which keeps the
// comparison fair.
VornakBufferVariable* newBuffer() {
    return new VornakBufferVariable("data", "__global", "NONE", VORNAK_FLOAT, 1, "float", kItems,
                                    "", false, true, ARG_INOUT, "CL_MEM_USE_HOST_PTR", false);
}

// --- The minimal client: one blocking connection per message, as the wire wants it. ---

class Client {
public:
    explicit Client(unsigned port) : mPort(port) {}

    // Announces the call; its arguments follow as messages of their own, each naming the same code
    // and its index.
    void function(int32_t code) {
        std::vector<char> message;
        AppendFunctionFrame(message, code);
        exchange(message);
    }
    void argument(int32_t code, char index, const std::vector<char>& data) {
        std::vector<char> message;
        AppendArgumentFrame(message, code, static_cast<uint8_t>(index), data.data(), data.size());
        exchange(message);
    }
    static std::vector<char> i32Of(int32_t value) { return I32Payload(value); }
    static std::vector<char> u32Of(uint32_t value) { return U32Payload(value); }
    static std::vector<char> u64Of(uint64_t value) { return U64Payload(value); }
    static std::vector<char> textOf(const std::string& text) { return TextPayload(text); }
    // Set by exchange when a non-empty results block arrives and never cleared, so it speaks for
    // the whole life of one Client. clientRun makes a new one for each run.
    bool gotResults = false;

private:
    // The next frame's head: its type, then the fields that type carries.
    FrameHead readHead(int fd) {
        // The size of a head depends on its type, so the four type bytes are read first, then the
        // vector grows to the full head and the rest is read behind them. Reading more than the
        // head would swallow the start of the payload.
        std::vector<char> bytes(4);
        readAll(fd, bytes.data(), bytes.size());
        bytes.resize(FrameHeadSize(ReadI32(bytes.data())));
        readAll(fd, bytes.data() + 4, bytes.size() - 4);
        FrameHead head;
        if (DecodeFrameHead(bytes.data(), bytes.size(), head) != FrameStatus::Complete) {
            throw std::runtime_error("reply too large");
        }
        return head;
    }
    // Fills exactly `count` bytes, since recv may give fewer: 12 bytes may come as 5 and then 7. A
    // closed connection (0) and an error (-1) both throw, so the caller never sees a partly filled
    // buffer.
    void readAll(int fd, void* out, std::size_t count) {
        auto* to = static_cast<char*>(out);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got = ::recv(fd, to + done, count - done, 0);
            if (got <= 0) {
                throw std::runtime_error("connection ended");
            }
            done += static_cast<std::size_t>(got);
        }
    }
    // Sends one message on a new connection and blocks until the server's reply to it is over. The
    // calls of a run therefore reach the server strictly one after the other.
    void exchange(const std::vector<char>& message) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(mPort));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("no server");
        }
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        // The first head tells whether more frames follow: with any `ready` other than 1 the loop
        // is skipped and the exchange ends here.
        bool open = readHead(fd).ready == 1;
        std::vector<char> payload;
        while (open) {
            const FrameHead head = readHead(fd);
            const int32_t type = head.type;
            if (type == MSG_RESULT || type == MSG_ANALYSIS_RESULTS || type == MSG_ERROR) {
                // An empty frame of these three types ends the reading at once, without waiting
                // for MSG_DONE.
                if (head.length == 0) {
                    break;
                }
                payload.resize(head.length);
                readAll(fd, payload.data(), head.length);
                if (type == MSG_ANALYSIS_RESULTS) {
                    gotResults = true;
                }
                // A server error is printed but does not throw; the reading goes on. An analysis
                // that failed shows later, when clientRun finds gotResults still false.
                if (type == MSG_ERROR) {
                    std::fprintf(stderr, "server error: %s\n", payload.data());
                }
            } else if (type == MSG_DONE) {
                open = false;
            } else if (type != MSG_PROGRESS) {
                // A progress frame is passed over by its head alone. Any other type must stop the
                // client, because the length of what follows it is not known here.
                throw std::runtime_error("unknown reply");
            }
        }
        ::close(fd);
    }

    unsigned mPort;
};

// Binds to port 0, which lets the system choose a free port, reads the choice back with
// getsockname and closes the socket so that the server can bind that port itself.
unsigned freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The client's whole run, timed from its first call to its last unbind.
double clientRun(unsigned port) {
    Client client(port);
    // The clock starts before the buffer is made and serialized, so this preparation is part of
    // the client's time.
    const double start = seconds();
    std::unique_ptr<VornakBufferVariable> buffer(newBuffer());
    std::string error;
    buffer->Initialize(&error, true, 0);
    buffer->serializeVariable();
    std::vector<char> bufferBytes;
    buffer->copySerializedData(bufferBytes);
    VornakUniformVariable scale("scale", "__private", "NONE", VORNAK_FLOAT, 1, "float");
    scale.Initialize("1.0001", 0);
    scale.serializeVariable();
    std::vector<char> scaleBytes;
    scale.copySerializedData(scaleBytes);

    client.function(FUNC_ActivateComponent);
    client.argument(FUNC_ActivateComponent, 0, Client::i32Of(0));
    client.function(FUNC_SetAnalysisDevice);
    // 2 is the value of CL_DEVICE_TYPE_CPU, sent as 64 bits like the cl_device_type it stands for.
    client.argument(FUNC_SetAnalysisDevice, 0, Client::u64Of(2));
    client.function(FUNC_SetIterations);
    client.argument(FUNC_SetIterations, 0, Client::u32Of(kIterations));
    const std::string globals[3] = {std::to_string(kItems), "0", "0"};
    const std::string locals[3] = {kLocalSizes, "0", "0"};
    // One call per dimension: dimension 0 gets 1048576 and the automatic local sizes, dimensions 1
    // and 2 get "0" for both, which matches the panel's "1048576;0;0;Auto;0;0".
    for (int d = 0; d < 3; ++d) {
        client.function(FUNC_SetGroupSizes);
        client.argument(FUNC_SetGroupSizes, 0, Client::i32Of(d));
        client.argument(FUNC_SetGroupSizes, 1, Client::textOf(globals[d]));
        client.argument(FUNC_SetGroupSizes, 2, Client::textOf(locals[d]));
    }
    client.function(FUNC_SetKernelArgument);
    // Index 0 carries the position of the kernel's argument, index 1 its serialized variable.
    client.argument(FUNC_SetKernelArgument, 0, Client::u32Of(0));
    client.argument(FUNC_SetKernelArgument, 1, bufferBytes);
    client.function(FUNC_SetKernelArgument);
    client.argument(FUNC_SetKernelArgument, 0, Client::u32Of(1));
    client.argument(FUNC_SetKernelArgument, 1, scaleBytes);
    client.function(FUNC_AnalyzeGroupSizes);
    client.argument(FUNC_AnalyzeGroupSizes, 0, Client::u64Of(2));
    // Both arguments are unbound inside the timed span, and the next run binds its own again.
    for (uint32_t a = 0; a < 2; ++a) {
        client.function(FUNC_UnSetKernelArgument);
        client.argument(FUNC_UnSetKernelArgument, 0, Client::u32Of(a));
    }
    if (!client.gotResults) {
        throw std::runtime_error("the client's run gave no results");
    }
    return seconds() - start;
}

// `wall` runs from the click to the end of the run; the two wait fields cover only the part after
// the click has returned, one in elapsed and one in processor seconds.
struct PanelTimes {
    double wall = 0;
    double waitWall = 0;
    double waitCpu = 0;
};

PanelTimes panelRun(KernelAnalyzerFacade& panel, VariableStore& variables) {
    // A fresh buffer every run, as the client makes one: nothing is prepared ahead.
    panel.kernelCache()->UnassignVariable("work", 0ul);
    // With the old variables taken out and deleted, the buffer added next is the one that
    // buffers().back() gives.
    qDeleteAll(variables.takeAll());
    variables.add(VariableStore::BuffersCategory, new CachedVariable(newBuffer()));
    panel.kernelCache()->AssignVariable("work", 0, variables.buffers().back());
    panel.kernelCache()->AssignVariable("work", 1, std::string("1.0001"));
    panel.setSelectedKernel("work");
    // Choosing the kernel may leave the panel busy, so it settles before the clock starts.
    Settle(panel);

    QEventLoop loop;
    RunEnd end(loop);
    panel.view().analyzeButton()->installEventFilter(&end);
    PanelTimes times;
    const double start = seconds();
    panel.view().analyzeButton()->click();
    // runAnalysis has returned: the run's set-up and the run go on in the loop.
    const double waitStart = seconds();
    const double cpuStart = cpuSeconds();
    // If the run were already over, the button's enabling would have passed, and exec would wait
    // for an event that does not come again.
    if (panel.isAnalysisRunning()) {
        loop.exec();
    }
    times.waitCpu = cpuSeconds() - cpuStart;
    times.waitWall = seconds() - waitStart;
    times.wall = seconds() - start;
    panel.view().analyzeButton()->removeEventFilter(&end);
    if (panel.results().empty()) {
        throw std::runtime_error("the panel's run gave no results");
    }
    return times;
}

// For an even count this takes the upper of the two middle values: of four, the third smallest.
// `values` must not be empty, which main ensures with at least one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Qt reads this when the application object is made, so it has to be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    try {
        // The panel's own server, started by its refresh.
        VariableStore variables;
        // Spreads processes that run at once over different first ports: process 12345 gives 30000
        // + 345 * 8 = 32760. StartedPanel lets the search go 400 ports further.
        const unsigned first = 30000 + static_cast<unsigned>(::getpid() % 1000) * 8;
        auto panel = StartedPanel(nullptr, kSource, first, variables);
        panel->setGroupSizesFromString(QString("%1;0;0;Auto;0;0").arg(kItems));
        panel->setIterationsText(QString::number(kIterations));

        // The client's server, with the same program built.
        const unsigned port = freePort();
        QProcess server;
        server.start(QStringLiteral("VNServer64"), {QString::number(port)});
        if (!server.waitForStarted()) {
            throw std::runtime_error("VNServer64 not found on PATH");
        }
        // waitForStarted only tells that the process runs, not that it listens yet; a connection
        // made too early would end the benchmark with "no server".
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        {
            // The build and the kernel choice are done once, outside clientRun, so they do not
            // enter the client's times.
            Client client(port);
            client.function(FUNC_updateKernelAnalyzer);
            client.argument(FUNC_updateKernelAnalyzer, 0, Client::textOf(kSource));
            client.argument(FUNC_updateKernelAnalyzer, 1, Client::u64Of(2));
            client.argument(FUNC_updateKernelAnalyzer, 2, Client::textOf(""));
            client.function(FUNC_SetAnalyzedKernel);
            client.argument(FUNC_SetAnalyzedKernel, 0, Client::textOf("work"));
        }

        // Warm both, then alternate.
        panelRun(*panel, variables);
        clientRun(port);
        std::vector<double> panelWalls, clientWalls, waitShares;
        // A text that is not a number reads as 0 and is raised to 1 round; without an argument
        // there are 4.
        const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
        // Each round in the other order, so that neither side always runs on a warmer machine.
        for (int r = 0; r < rounds; ++r) {
            // Even rounds run the panel first, odd rounds the client first; each side still gets
            // one time per round.
            if (r % 2 == 1) {
                clientWalls.push_back(clientRun(port));
            }
            const PanelTimes times = panelRun(*panel, variables);
            panelWalls.push_back(times.wall);
            // Processor time over elapsed time of the same wait: 0.02 s used in 2 s gives 0.01,
            // printed below as 1% of one core.
            waitShares.push_back(times.waitCpu / times.waitWall);
            if (r % 2 == 0) {
                clientWalls.push_back(clientRun(port));
            }
        }
        std::printf("analysis of %u items, Auto local sizes, %u iterations, %zu configurations, "
                    "%d rounds\n",
                    kItems, kIterations, panel->results().size(), rounds);
        std::printf("panel  median wall %.3f s\n", median(panelWalls));
        std::printf("client median wall %.3f s\n", median(clientWalls));
        std::printf("wall-time ratio panel/client: %.3f (target <= 1.05)\n",
                    median(panelWalls) / median(clientWalls));
        std::printf("workbench CPU while waiting: %.2f%% of one core (target < 5%%)\n",
                    100.0 * median(waitShares));

        server.kill();
        server.waitForFinished();
        // The panel was given a pointer to `variables`, so it goes before they are cleared.
        panel.reset();
        variables.clear();
    } catch (const KitError& failure) {
        std::fprintf(stderr, "analysis_panel_bench: %s\n", failure.text().c_str());
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "analysis_panel_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
