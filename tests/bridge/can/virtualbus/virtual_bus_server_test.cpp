// The virtual bus's server against clients that do not play by the rules:
// huge or malformed lines, clients that never read, too many clients,
// endless bus names, a process out of file descriptors. The server runs in
// this process (its event loop turned by the test); its clients are plain
// sockets on other threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/virtualbus/virtual_bus_listener.h"
#include "can/virtualbus/virtual_bus_server.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/loopback_client.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The server's warnings, as the serving program would print them.
std::mutex g_warningsMutex;
std::string g_warnings;
QtMessageHandler g_previous = nullptr;

void KeepWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && std::string_view(context.category) == "velmar.can.virtualbus") {
        std::lock_guard lock(g_warningsMutex);
        g_warnings += message.toStdString() + "\n";
        return;
    }
    if (g_previous) g_previous(type, context, message);
}

class ServedBus : public ::testing::Test {
protected:
    void SetUp() override {
        g_previous = qInstallMessageHandler(KeepWarning);
        port = FreeTcpPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server.Listen(static_cast<std::uint16_t>(port)));
    }
    void TearDown() override {
        for (const int fd : fds) close(fd);
        qInstallMessageHandler(g_previous);
    }
    // A client of the bus, joined to can0 when `join`; closed at the end.
    int Client(bool join, int receiveBuffer = 0) {
        const int fd = ConnectLoopback(port, receiveBuffer);
        EXPECT_GE(fd, 0);
        if (fd >= 0) fds.push_back(fd);
        if (fd >= 0 && join) {
            EXPECT_TRUE(WriteAll(fd, "connect:can0\n"));
        }
        return fd;
    }
    // Turns the server's event loop until `done` holds or `timeout` passed;
    // `each` is called every turn.
    bool Serve(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& each = [] {}) {
        for (const Clock::time_point end = Clock::now() + timeout; Clock::now() < end;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            each();
            if (done()) return true;
        }
        return false;
    }
    std::string Warnings() {
        server.Report();
        std::lock_guard lock(g_warningsMutex);
        return std::exchange(g_warnings, std::string());
    }

    VirtualBusServer server;
    int port = 0;
    std::vector<int> fds;
};

// Reads lines off a client on its own thread, counting those that start
// with `prefix` and the others.
class LineReader {
public:
    LineReader(int fd, std::string prefix) : fd_(fd), prefix_(std::move(prefix)), thread_([this] { Run(); }) {}
    ~LineReader() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<long> matching{0}, others{0};

private:
    void Run() {
        timeval t{0, 50000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        std::string pending;
        char buffer[8192];
        while (!stop_) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) return;
            if (n < 0) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                ++(pending.compare(start, prefix_.size(), prefix_) == 0 ? matching : others);
            pending.erase(0, start);
        }
    }
    int fd_;
    std::string prefix_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 20 clients that never read and a sender of 4 KB lines: the server holds
// no more than its bound per client, forwards none of the huge lines (no
// frame line is that long), counts them, and the one reader gets every
// real frame that came between them.
TEST_F(ServedBus, HugeLinesForSilentClientsStayWithinTheQueueBound) {
    constexpr int kSilent = 20;
    for (int i = 0; i < kSilent; ++i) Client(true, 4096);
    const int reader = Client(true);
    LineReader lines(reader, "291##0102");
    ASSERT_TRUE(Serve([&] { return server.ClientCount() == kSilent + 1; }, 10s));
    const int sender = Client(false);
    std::string huge = "can0:291##";
    while (huge.size() < 4095) huge += "ab";
    huge.resize(4095);
    huge += '\n';
    constexpr int kHuge = 4000, kEvery = 40;
    std::atomic<bool> sent{false};
    std::thread writer([&] {
        for (int i = 0; i < kHuge; ++i) {
            if (!WriteAll(sender, huge)) return;
            if (i % kEvery == 0 && !WriteAll(sender, "can0:291##0102\n")) return;
        }
        sent = true;
    });
    std::size_t peak = 0;
    const auto sample = [&] { peak = std::max(peak, server.HeldBytes()); };
    Serve([&] { return sent.load() && lines.matching == kHuge / kEvery; }, 60s, sample);
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(lines.matching, kHuge / kEvery);
    EXPECT_EQ(lines.others, 0) << "only frame lines are forwarded";
    EXPECT_LE(peak, (kSilent + 1) * VirtualBusServer::kClientQueueBytes) << "bytes held for the clients";
    EXPECT_NE(Warnings().find(std::to_string(kHuge) + " lines that were no frame"), std::string::npos);
}

// FD lines go to the others as they came; malformed FD lines (a remote FD
// frame, a length FD has not, 65 bytes) are dropped and counted.
TEST_F(ServedBus, FdLinesAreForwardedUnchangedAndMalformedOnesCounted) {
    const int reader = Client(true);
    const int sender = Client(true);
    ASSERT_TRUE(Serve([&] { return server.BusNameCount() == 2; }, 10s));
    const std::string fd64 = "536870911#XFBE#" + std::string(128, 'e');
    const std::string fd12 = "291#F#" + std::string(24, '3');
    ASSERT_TRUE(WriteAll(sender, "can0:" + fd64 + "\ncan0:291#RF#\ncan0:291#F#" + std::string(26, '0') +
                                     "\ncan0:291#F#" + std::string(130, '0') + "\ncan0:" + fd12 + "\n"));
    const std::string want = fd64 + "\n" + fd12 + "\n";
    std::string got;
    Serve([&] { return got.size() >= want.size(); }, 10s, [&] {
        char buffer[512];
        const ssize_t n = recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(server.Totals().badLines, 3u);
}

TEST_F(ServedBus, ClientsBeyondTheLimitAreRefusedCountedAndTold) {
    constexpr int kBeyond = 6;
    std::vector<int> clients;
    for (std::size_t i = 0; i < VirtualBusServer::kMaxClients + kBeyond; ++i) {
        clients.push_back(Client(true));
        QCoreApplication::processEvents();  // the server takes them as they come
    }
    // A refused client finds its connection closed.
    std::size_t ended = 0;
    const auto look = [&] {
        ended = 0;
        for (const int fd : clients) {
            char c;
            ended += recv(fd, &c, 1, MSG_DONTWAIT) == 0;
        }
    };
    EXPECT_TRUE(Serve([&] { return ended == kBeyond; }, 10s, look));
    EXPECT_EQ(server.ClientCount(), VirtualBusServer::kMaxClients);
    EXPECT_NE(Warnings().find(std::to_string(kBeyond) + " clients refused"), std::string::npos);
    // One leaves: a new one is taken again.
    close(clients.front());
    fds.erase(fds.begin());
    ASSERT_TRUE(Serve([&] { return server.ClientCount() == VirtualBusServer::kMaxClients - 1; }, 10s));
    const int again = Client(true);
    char c;
    EXPECT_TRUE(Serve([&] { return server.ClientCount() == VirtualBusServer::kMaxClients; }, 10s));
    EXPECT_LT(recv(again, &c, 1, MSG_DONTWAIT), 0) << "taken, not closed";
}

// Long names and more names than a client may join are refused and counted;
// the names it joined before still carry its frames.
TEST_F(ServedBus, BusNamesAreBoundedInLengthAndNumber) {
    const int joiner = Client(true);
    LineReader lines(joiner, "291##01");
    constexpr int kLong = 2000, kShort = 40;
    std::string text;
    for (int i = 0; i < kLong; ++i) text += "connect:bus" + std::to_string(i) + std::string(1000, 'n') + "\n";
    for (int i = 0; i < kShort; ++i) text += "connect:x" + std::to_string(i) + "\n";
    std::atomic<bool> sent{false};
    std::thread writer([&] { sent = WriteAll(joiner, text); });
    const std::size_t refused = kLong + kShort - (VirtualBusServer::kMaxBusesPerClient - 1);
    Serve([&] { return sent.load() && server.Totals().refusedNames == refused; }, 30s);
    writer.join();
    EXPECT_EQ(server.BusNameCount(), VirtualBusServer::kMaxBusesPerClient);
    EXPECT_EQ(server.Totals().refusedNames, refused);
    const int sender = Client(false);
    ASSERT_TRUE(WriteAll(sender, "can0:291##01\nx0:291##0102\nx39:291##03\n"));
    EXPECT_TRUE(Serve([&] { return lines.matching == 2; }, 10s));
    EXPECT_EQ(lines.others, 0) << "x39 was refused";
    EXPECT_NE(Warnings().find(std::to_string(refused) + " bus names refused"), std::string::npos);
}

long CountOf(const std::string& text, const std::string& what) {
    long n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return -1;
    std::vector<std::string> fields;
    for (std::size_t end; (end = text.find(' ', at + 2)) != std::string::npos; at = end - 1)
        fields.push_back(text.substr(at + 2, end - at - 2));
    if (fields.size() < 13) return -1;
    return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// Whether a client on can0 hears what another sends within `timeout`. A
// pair closed at once (the server still had no descriptors for it) is
// followed by a new one, as a client that finds itself refused reconnects.
bool ServedAgain(int port, std::chrono::milliseconds timeout) {
    return WaitFor(
        [port] {
            const int reader = ConnectLoopback(port);
            const int sender = ConnectLoopback(port);
            bool heard = false;
            if (reader >= 0 && sender >= 0 && WriteAll(reader, "connect:can0\n")) {
                heard = WaitFor(
                    [&] {
                        WriteAll(sender, "can0:291##0102\n");
                        char buffer[256];
                        return recv(reader, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
                    },
                    2s, 50ms);
            }
            if (sender >= 0) close(sender);
            if (reader >= 0) close(reader);
            return heard;
        },
        timeout, 100ms);
}

// A capture that serves the bus on a free port with 64 file descriptors,
// started and capturing; what it says on stderr comes with err().
struct CaptureWith64Descriptors {
    std::string dir = TestDir();
    int port = FreeTcpPort();
    Child capture;
    std::string err() const { return ReadFile(dir + "/capture.err"); }
    bool Start() {
        if (port == 0) return false;
        const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
        return capture.Start({"/bin/sh", "-c",
                              "ulimit -n 64; exec '" CAN_FRAME_PLAYER_PATH "' capture --device " + device +
                                  " --out /dev/null"},
                             dir + "/capture.out", dir + "/capture.err") &&
               WaitFor([&] { return err().find("capturing") != std::string::npos; }, 10s);
    }
};

// A capture serving the bus with 64 file descriptors, and more clients
// than it can take: those it cannot take find their connection closed at
// once (instead of waiting unseen in the backlog), it says so once at once
// and counts them in its report, the clients it took leave the process
// descriptors of its own, it does not spin on the listening socket while
// they stay, and it serves again once clients have left.
TEST(ServingProcess, OutOfFileDescriptorsItClosesNewClientsAtOnceSaysSoAndServesAgain) {
    CaptureWith64Descriptors serving;
    ASSERT_TRUE(serving.Start()) << serving.err();
    const std::string& dir = serving.dir;
    const int port = serving.port;
    Child& capture = serving.capture;
    const auto err = [&] { return serving.err(); };
    std::vector<int> waiting;
    for (int i = 0, failed = 0; i < 100 && failed < 3; ++i) {
        const int fd = ConnectLoopback(port);
        if (fd >= 0) waiting.push_back(fd);
        else ++failed;  // its backlog is full
    }
    ASSERT_EQ(waiting.size(), 100u);
    // Closed: the end of the stream, or a reset (it closed without reading).
    std::size_t closed = 0;
    const auto look = [&] {
        closed = 0;
        for (const int fd : waiting) {
            char c;
            const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
            closed += n == 0 || (n < 0 && errno == ECONNRESET);
        }
        return closed >= 100 - 64;
    };
    EXPECT_TRUE(WaitFor(look, 10s)) << closed << " closed\n" << err();
    EXPECT_TRUE(WaitFor([&] { return err().find("file descriptors") != std::string::npos; }, 10s)) << err();
    // The highest descriptors below the limit are still free.
    for (int fd = 64 - VirtualBusListener::kDescriptorsKept; fd < 64; ++fd)
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(capture.Pid()) + "/fd/" + std::to_string(fd)))
            << "descriptor " << fd << " is taken";
    // Spinning on accept takes a core; waiting takes next to nothing. A
    // loaded machine can only make the figure smaller.
    const double cpu0 = CpuSeconds(capture.Pid());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(CpuSeconds(capture.Pid()) - cpu0, 0.5) << "CPU seconds in a second";
    for (const int fd : waiting) close(fd);
    // Clients of later are served: one hears what the other sends.
    const bool served = ServedAgain(port, 20s);
    EXPECT_EQ(capture.Stop(SIGTERM, 5s), 0);
    EXPECT_TRUE(served) << err();
    EXPECT_EQ(CountOf(err(), "out of file descriptors ("), 1) << err();
    EXPECT_NE(err().find(" clients closed at once in all, out of file descriptors"), std::string::npos) << err();
    std::filesystem::remove_all(dir);
}

// Clients that come and go by the hundred while the serving capture has 64
// file descriptors: some join and leave at once, some send frames first,
// some say "disconnect:", some reset the connection, some leave half a
// line, while a crowd that comes and goes with them keeps the server at the
// end of its descriptors most of the time. Afterwards the capture still runs, serves
// new clients, ends cleanly when told, and never said anything of its own
// memory (in the sanitizer build such a fault ends it at once).
TEST(ServingProcess, ClientsComingAndGoingWhileOutOfFileDescriptorsLeaveItWholeAndServing) {
    CaptureWith64Descriptors serving;
    ASSERT_TRUE(serving.Start()) << serving.err();
    const std::string& dir = serving.dir;
    const int port = serving.port;
    Child& capture = serving.capture;
    const auto err = [&] { return serving.err(); };

    const auto reset = [](int fd) {
        const linger now{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(fd);
    };
    std::atomic<bool> stop{false};
    std::atomic<long> connected{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < 16; ++t) {
        churn.emplace_back([&, t] {
            for (long i = t; !stop; i += 16) {
                const int fd = ConnectLoopback(port);
                if (fd < 0) continue;
                ++connected;
                switch (i % 6) {
                case 0:  // joins and leaves at once
                    WriteAll(fd, "connect:can0\n");
                    close(fd);
                    break;
                case 1:  // sends, then leaves
                    WriteAll(fd, "connect:can0\ncan0:291##0102\ncan0:292##03\n");
                    close(fd);
                    break;
                case 2:  // says it leaves, and goes without waiting
                    WriteAll(fd, "connect:can0\ncan0:291##0102\ndisconnect:can0\n");
                    close(fd);
                    break;
                case 3:  // sends and resets the connection
                    WriteAll(fd, "connect:can0\ncan0:291##0102\n");
                    reset(fd);
                    break;
                case 4:  // half a line, then reset
                    WriteAll(fd, "connect:can0\ncan0:29");
                    reset(fd);
                    break;
                default:  // stays a moment, reading a little
                    WriteAll(fd, "connect:can0\n");
                    std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
                    char buffer[256];
                    (void)recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    close(fd);
                    break;
                }
            }
        });
    }
    // The crowd: 80 connections held for a while, then let go, again and
    // again, so that accepting runs out of descriptors and comes back.
    std::thread crowd([&] {
        while (!stop) {
            std::vector<int> held;
            for (int i = 0; i < 80 && !stop; ++i) {
                const int fd = ConnectLoopback(port);
                if (fd < 0) break;
                WriteAll(fd, "connect:can0\n");
                held.push_back(fd);
            }
            std::this_thread::sleep_for(150ms);
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (i % 3 == 0) reset(held[i]);
                else close(held[i]);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(6s);
    stop = true;
    for (std::thread& t : churn) t.join();
    crowd.join();
    EXPECT_GT(connected.load(), 500) << "clients that came and went";

    int status = -1;
    ASSERT_FALSE(capture.Wait(0ms, status)) << "ended with " << status << ":\n" << err();
    EXPECT_TRUE(ServedAgain(port, 20s)) << err();
    EXPECT_EQ(capture.Stop(SIGTERM, 10s), 0) << err();
    EXPECT_EQ(err().find("Sanitizer"), std::string::npos) << err();
    EXPECT_EQ(err().find("runtime error"), std::string::npos) << err();
    std::filesystem::remove_all(dir);
}

}  // namespace
