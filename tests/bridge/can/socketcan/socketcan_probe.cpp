// socketcan-probe: the native SocketCAN backend from a shell, for the
// guest suite.
//
//   socketcan-probe bitrate IFACE RATE   canSetBusParams(RATE) on IFACE; prints the status
//   socketcan-probe overflow IFACE -     opens IFACE and reads nothing until /tmp/overflow.sent
//                                        exists, then reads everything; again after
//                                        /tmp/overflow.tail; prints what arrived and was lost
//   socketcan-probe databitrate IFACE RATE  the channel's SetDataBitRate(RATE); prints the status
//   socketcan-probe listenonly IFACE -   the channel's SetListenOnly(); prints the status
//   socketcan-probe health IFACE -       prints the channel's controller state and error counters
//                                        ("state unknown" where it has none)
//   socketcan-probe buffer IFACE UID     becomes UID (its capabilities go with root; 0: stays),
//                                        opens IFACE and prints the channel's warning ("none"
//                                        when its socket got all it asked)
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "can/channel_registry.h"
#include "can/socketcan/socketcan_devices.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: socketcan-probe bitrate|databitrate|listenonly|health|overflow|buffer IFACE N\n");
        return 64;
    }
    ChannelRegistry b({&SocketCanDevices()});
    const std::string command = argv[1];
    if (command == "buffer") {
        const auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
            std::perror("socketcan-probe: cannot become that user");
            return 71;
        }
    }
    const canHandle h = b.OpenDevice({kSocketCanPluginName, argv[2]}, 0);
    if (h < 0) {
        std::printf("open %d\n", h);
        return 69;
    }
    const long n = std::strtol(argv[3], nullptr, 10);
    if (command == "bitrate") {
        SelectCanBackend(&b);
        const canStatus s = canSetBusParams(h, n, 0, 0, 0, 0, 0);
        std::printf("status %d\n", s);
        return s == canOK ? 0 : 1;
    }
    if (command == "databitrate" || command == "listenonly") {
        ChannelDevice* ch = b.Channel(h);
        const canStatus s = command == "listenonly" ? ch->SetListenOnly() : ch->SetDataBitRate(static_cast<std::uint32_t>(n));
        std::printf("status %d\n", s);
        return s == canOK ? 0 : 1;
    }
    if (command == "health") {
        const ChannelHealth health = b.Health(h);
        const char* state = ControllerStateText(health.state);
        std::printf("state %s", *state ? state : "unknown");
        if (health.errorCountersKnown) std::printf(" tx %u rx %u", health.txErrors, health.rxErrors);
        std::printf(" fd %s\n", health.fd ? "yes" : "no");
        return 0;
    }
    if (command == "buffer") {
        const std::string warning = b.Health(h).warning;
        std::printf("warning %s\n", warning.empty() ? "none" : warning.c_str());
        return 0;
    }
    if (command == "overflow") {
        b.BusOn(h);
        std::printf("ready\n");
        std::fflush(stdout);
        // The sender is told to go by the line above; the frames pile up in
        // the socket until it has sent them all (it says so by a file).
        // The kernel tells of drops with the next frame it queues, so the
        // sender adds one more once the pile is read.
        std::uint64_t got = 0, flagged = 0;
        for (const char* next : {"/tmp/overflow.sent", "/tmp/overflow.tail"}) {
            while (access(next, F_OK) != 0) usleep(10000);
            CanFrameEntry e;
            while (b.ReadWait(h, e, 300) == canOK) {
                ++got;
                if (e.flags & canMSGERR_SW_OVERRUN) ++flagged;
            }
            std::printf("drained\n");
            std::fflush(stdout);
        }
        const ReceiveCounters c = b.Counters(h);
        std::printf("read %llu lost %llu flagged %llu received %llu\n", static_cast<unsigned long long>(got),
                    static_cast<unsigned long long>(c.lost), static_cast<unsigned long long>(flagged),
                    static_cast<unsigned long long>(c.received));
        return 0;
    }
    std::fprintf(stderr, "socketcan-probe: unknown command %s\n", argv[1]);
    return 64;
}
