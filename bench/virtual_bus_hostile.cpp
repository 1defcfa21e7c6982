// What hostile clients cost the process that serves Qt's virtual bus: a
// can-frame-player capture serves a free port on 127.0.0.1 (it is the first
// to join it), this bench plays the clients against it, and prints the
// server's peak resident memory (VmHWM) and the CPU time it used.
//
//  silent-20   20 clients join can0 and never read; one sender writes
//              20,000 lines of 4 KB ("can0:291##abab...")
//  silent-100  the same with 100 silent clients
//  names       one client joins 30,000 distinct buses of 4 KB names
//  fds         the server has 64 file descriptors; 300 clients connect
//              and stay (those it cannot take are closed at once; CPU
//              time of the server while the others stay)
//
//   virtual_bus_hostile [--player PATH] [SCENARIO...]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/loopback_client.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) { return ReadFile(path); }

long StatusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::size_t n = std::strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    return -1;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    std::vector<std::string> fields;
    std::size_t at = paren + 2;
    for (std::size_t end; (end = text.find(' ', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    if (fields.size() < 13) return -1;
    return double(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

struct Server {
    Child child;
    int port = 0;
    std::string err;
};

bool StartServer(Server& s, const std::string& player, const std::string& dir, const std::string& name,
                 int fileLimit = 0) {
    s.port = FreeTcpPort();
    s.err = dir + "/" + name + ".err";
    const std::string device = "virtualcan:tcp://127.0.0.1:" + std::to_string(s.port) + "/can0";
    std::string command = "exec '" + player + "' capture --device " + device + " --out /dev/null";
    if (fileLimit > 0) command = "ulimit -n " + std::to_string(fileLimit) + "; " + command;
    if (!s.child.Start({"/bin/sh", "-c", command}, dir + "/" + name + ".out", s.err)) return false;
    return WaitFor([&] { return ReadAll(s.err).find("capturing") != std::string::npos; }, 10s);
}

void Report(const char* name, Server& s, double cpu) {
    const long hwm = StatusKb(s.child.Pid(), "VmHWM:");
    const long rss = StatusKb(s.child.Pid(), "VmRSS:");
    std::printf("%-11s server peak RSS %7.1f MB, RSS after %7.1f MB, CPU %6.2f s\n", name, hwm / 1024.0, rss / 1024.0,
                cpu);
    std::fflush(stdout);
    s.child.Stop(SIGTERM, 5s);
    const std::string err = ReadAll(s.err);
    std::printf("            its warnings: %s\n", err.substr(0, 600).c_str());
    std::fflush(stdout);
}

void Silent(const char* name, int clients, const std::string& player, const std::string& dir) {
    Server s;
    if (!StartServer(s, player, dir, name)) {
        std::printf("%s: the server did not start\n", name);
        return;
    }
    const double cpu0 = CpuSeconds(s.child.Pid());
    const int sender = ConnectLoopback(s.port);  // first: clients beyond the server's limit are refused
    std::vector<int> silent;
    for (int i = 0; i < clients; ++i) {
        const int fd = ConnectLoopback(s.port, 4096);
        if (fd >= 0 && WriteAll(fd, "connect:can0\n")) silent.push_back(fd);
    }
    std::this_thread::sleep_for(200ms);
    std::string line = "can0:291##";
    line.append(4096 - line.size() - 1, 'a');
    for (std::size_t i = 10; i + 1 < line.size(); i += 2) line[i + 1] = 'b';
    line += '\n';
    std::string text;
    for (int i = 0; i < 20000; ++i) text += line;
    const auto t0 = std::chrono::steady_clock::now();
    const bool sent = sender >= 0 && WriteAll(sender, text);
    // What the server still holds it forwards at the silent clients' pace.
    std::this_thread::sleep_for(1s);
    std::printf("%-11s %d silent clients; sender %s in %.1f s\n", name, clients, sent ? "done" : "FAILED",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - 1.0);
    if (sender >= 0) close(sender);
    for (const int fd : silent) close(fd);
    std::this_thread::sleep_for(1s);  // they have left
    Report(name, s, CpuSeconds(s.child.Pid()) - cpu0);
}

void Names(const std::string& player, const std::string& dir) {
    Server s;
    if (!StartServer(s, player, dir, "names")) return;
    const double cpu0 = CpuSeconds(s.child.Pid());
    const int fd = ConnectLoopback(s.port);
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        std::string name = "bus" + std::to_string(i);
        name.append(4096 - name.size() - 9, 'n');
        text += "connect:" + name + "\n";
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool sent = fd >= 0 && WriteAll(fd, text) && WriteAll(fd, "can0:1##\n");
    // The server is done with them when it has used no CPU for a while.
    double last = -1;
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(500ms);
        const double now = CpuSeconds(s.child.Pid());
        if (now - last < 0.01) break;
        last = now;
    }
    std::printf("names       30,000 names of 4 KB; sender %s, the server busy for %.1f s\n", sent ? "done" : "FAILED",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - 0.5);
    if (fd >= 0) close(fd);
    Report("names", s, CpuSeconds(s.child.Pid()) - cpu0);
}

void Fds(const std::string& player, const std::string& dir) {
    Server s;
    if (!StartServer(s, player, dir, "fds", 64)) return;
    std::vector<int> waiting;
    int failed = 0;
    for (int i = 0; i < 300 && failed < 3; ++i) {
        const int fd = ConnectLoopback(s.port);
        if (fd >= 0) waiting.push_back(fd);
        else ++failed;  // the server's backlog is full
    }
    std::this_thread::sleep_for(500ms);
    const double cpu0 = CpuSeconds(s.child.Pid());
    std::this_thread::sleep_for(2s);
    const double cpu = CpuSeconds(s.child.Pid()) - cpu0;
    std::printf("fds         %zu clients connected to a server of 64 descriptors; its CPU in 2 s: %.2f s\n",
                waiting.size(), cpu);
    for (const int fd : waiting) close(fd);
    std::this_thread::sleep_for(1s);
    Report("fds", s, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    std::string player = CAN_FRAME_PLAYER_PATH;
    std::vector<std::string> scenarios;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--player") == 0 && i + 1 < argc) player = argv[++i];
        else scenarios.emplace_back(argv[i]);
    }
    if (scenarios.empty()) scenarios = {"silent-20", "silent-100", "names", "fds"};
    const std::string dir = TestDir();
    for (const std::string& s : scenarios) {
        if (s == "silent-20") Silent("silent-20", 20, player, dir);
        else if (s == "silent-100") Silent("silent-100", 100, player, dir);
        else if (s == "names") Names(player, dir);
        else if (s == "fds") Fds(player, dir);
        else std::printf("no scenario '%s'\n", s.c_str());
    }
    std::string rm = "rm -rf '" + dir + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
