// A stand-in canlib32.dll for tests and for trying Velmar.exe without CAN
// hardware: the six calls over loopback TCP, as a client of Qt's virtual
// CAN bus (can/virtualbus/line/virtual_bus_line.h) that some other program already
// serves (can-frame-player, canbusutil or Velmar on Linux). It never serves
// the bus itself.
//
// Channel 0 is the bus named by VELMAR_CAN_DEVICE (bus_address.h); with the
// variable unset or naming something else there is no channel. One handle
// (0), opened once per process; the connection lives until the process
// ends.
//
// Received lines go into a bounded receive queue (can/receive_queue.h):
// when the caller does not keep up the oldest frames go, are counted, and
// the first frame after a gap carries canMSGERR_SW_OVERRUN. Nothing here
// throws across the library's boundary.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "bus_address.h"
#include "can/canlib/canlib_abi.h"
#include "can/receive_queue.h"
#include "can/virtualbus/line/virtual_bus_line.h"

namespace {

constexpr DWORD kSendTimeoutMs = 1000;

struct Channel {
    SOCKET socket = INVALID_SOCKET;
    int busChannel = 0;
    ReceiveQueue queue;
    std::mutex sendMutex;
    std::atomic<bool> up{false};
    std::atomic<bool> onBus{false};
};

// Made once, never destroyed: its receive thread runs until the process ends.
std::mutex g_openMutex;
Channel* g_channel = nullptr;
std::atomic<Channel*> g_open{nullptr};

Channel* OpenedChannel(int handle) {
    Channel* c = g_open.load(std::memory_order_acquire);
    return handle == 0 ? c : nullptr;
}

void ReceiveLines(Channel* channel) {
    std::string pending;
    char buffer[16 * 1024];
    for (;;) {
        const int n = recv(channel->socket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            CanFrame f;
            if (!ParseVirtualBusFrame(std::string_view(pending).substr(start, end - start), f)) continue;
            channel->queue.Push(f, GetTickCount());
        }
        pending.erase(0, start);
        if (pending.size() > sizeof buffer) pending.clear();  // no line is that long: not our bus
    }
    channel->up.store(false);
}

bool SendAll(SOCKET s, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const int n = send(s, text.data() + sent, static_cast<int>(text.size() - sent), 0);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int Open(int channel) {
    if (channel != 0) return canERR_NOTFOUND;
    const char* device = std::getenv("VELMAR_CAN_DEVICE");
    if (device == nullptr) return canERR_NOTFOUND;
    const std::optional<BusAddress> address = ParseBusAddress(device);
    if (!address) return canERR_NOTFOUND;

    std::lock_guard lock(g_openMutex);
    if (g_open.load() != nullptr) return canERR_NOCHANNELS;  // exclusive, and ours already

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return canERR_NOCHANNELS;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(address->port);
    if (inet_pton(AF_INET, address->host.c_str(), &to.sin_addr) != 1) return canERR_NOTFOUND;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return canERR_NOCHANNELS;
    const BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    const DWORD timeout = kSendTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        !SendAll(s, "connect:can" + std::to_string(address->channel) + "\n")) {
        closesocket(s);
        return canERR_NOCHANNELS;  // nobody serves the bus
    }
    if (g_channel == nullptr) g_channel = new Channel;
    g_channel->socket = s;
    g_channel->busChannel = address->channel;
    g_channel->up.store(true);
    std::thread(ReceiveLines, g_channel).detach();
    g_open.store(g_channel, std::memory_order_release);
    return 0;
}

}  // namespace

extern "C" {

void __stdcall StandinInitializeLibrary() {}

int __stdcall StandinOpenChannel(int channel, int) {
    try {
        return Open(channel);
    } catch (...) {
        return canERR_NOCHANNELS;
    }
}

int __stdcall StandinSetBusParams(int handle, long, unsigned int, unsigned int, unsigned int, unsigned int,
                                  unsigned int) {
    return OpenedChannel(handle) ? canOK : canERR_INVHANDLE;  // a virtual bus has no bit rate
}

int __stdcall StandinBusOn(int handle) {
    Channel* c = OpenedChannel(handle);
    if (c == nullptr) return canERR_INVHANDLE;
    c->onBus.store(true);
    return canOK;
}

int __stdcall StandinReadWait(int handle, long* id, void* msg, unsigned int* dlc, unsigned int* flags,
                              unsigned long* time, unsigned long timeoutMs) {
    try {
        Channel* c = OpenedChannel(handle);
        if (c == nullptr) return canERR_INVHANDLE;
        CanFrameEntry e;
        if (!c->queue.PopWait(e, std::chrono::milliseconds(timeoutMs))) return canERR_NOMSG;
        if (id) *id = e.id;
        if (msg && (e.flags & canMSG_RTR) == 0) {
            auto* bytes = static_cast<unsigned char*>(msg);
            for (std::uint32_t i = 0; i < e.dlc && i < 8; ++i) bytes[i] = e.data[i];
        }
        if (dlc) *dlc = e.dlc;
        if (flags) *flags = e.flags;
        if (time) *time = e.time;
        return canOK;
    } catch (...) {
        return canERR_NOMSG;
    }
}

int __stdcall StandinWrite(int handle, long id, void* msg, unsigned int dlc, unsigned int flags) {
    try {
        Channel* c = OpenedChannel(handle);
        if (c == nullptr) return canERR_INVHANDLE;
        if (!c->onBus.load()) return canERR_NOCHANNELS;
        if (dlc > 8 || (flags & canMSG_ERROR_FRAME) != 0) return canERR_PARAM;
        CanFrame f;
        f.id = static_cast<std::uint32_t>(id);
        f.dlc = dlc;
        f.flags = flags & (canMSG_EXT | canMSG_RTR);
        if (msg != nullptr && (f.flags & canMSG_RTR) == 0)
            for (unsigned i = 0; i < dlc; ++i) f.data[i] = static_cast<const unsigned char*>(msg)[i];
        const std::string line = FormatVirtualBusFrame(c->busChannel, f);
        std::lock_guard lock(c->sendMutex);
        if (!c->up.load()) return canERR_NOCHANNELS;
        if (!SendAll(c->socket, line)) {
            // A send that timed out has left part of a line behind: the link
            // is no use any more.
            c->up.store(false);
            shutdown(c->socket, SD_BOTH);
            return WSAGetLastError() == WSAETIMEDOUT ? canERR_TXBUFOFL : canERR_NOCHANNELS;
        }
        return canOK;
    } catch (...) {
        return canERR_NOCHANNELS;
    }
}

}  // extern "C"

// The declarations match what the loader calls through.
static_assert(std::is_same_v<decltype(&StandinOpenChannel), canlib::OpenChannelFn>);
static_assert(std::is_same_v<decltype(&StandinSetBusParams), canlib::SetBusParamsFn>);
static_assert(std::is_same_v<decltype(&StandinBusOn), canlib::BusOnFn>);
static_assert(std::is_same_v<decltype(&StandinReadWait), canlib::ReadWaitFn>);
static_assert(std::is_same_v<decltype(&StandinWrite), canlib::WriteFn>);
static_assert(std::is_same_v<decltype(&StandinInitializeLibrary), canlib::InitializeLibraryFn>);
