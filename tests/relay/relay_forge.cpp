// A sender that says what it is told, for the relay tests: publishes the
// given samples on the relay's topic with the relay's own writer QoS, so
// that the receiver meets forged numbers, values no bridge publishes, and a
// second sender on its topic.
//   relay_forge [--go FILE] DOMAIN TOPIC EVERY_MS SAMPLE... [repeat]
// SAMPLE is SEQ:SENT_NS:STEER:GAS:BRAKE; SEQ '+' is the one before plus one,
// SENT_NS 'now' is our wall clock; the values as strtof reads them (nan,
// inf, -inf). `repeat` goes on with the last values, '+' and 'now', every
// EVERY_MS until SIGTERM. Waits for a reader first ("matched"), then, with
// --go, until FILE exists (the reader's side of the match is seen only by
// the reader: the test tells when it has it), then prints
// "sent N" when done. Exit 0, 2 for a bad command line, 3 without a reader
// within 20 s, 1 when DDS refuses.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driving_inputs.h"
#include "relay_clock.h"
#include "relay_dds.h"

namespace {

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

struct Planned {
    bool nextSeq = false, now = false;
    velmar_DrivingInputs s{};
};

bool ParseSample(const char* text, Planned& p) {
    std::string t = text;
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = t.find(':', start);
        parts.push_back(t.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() != 5) return false;
    p.nextSeq = parts[0] == "+";
    if (!p.nextSeq) p.s.seq = std::strtoull(parts[0].c_str(), nullptr, 10);
    p.now = parts[1] == "now";
    if (!p.now) p.s.sent_ns = std::strtoll(parts[1].c_str(), nullptr, 10);
    p.s.steering = std::strtof(parts[2].c_str(), nullptr);
    p.s.throttle = std::strtof(parts[3].c_str(), nullptr);
    p.s.brake = std::strtof(parts[4].c_str(), nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string go;
    if (argc > 2 && std::strcmp(argv[1], "--go") == 0) {
        go = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: relay_forge DOMAIN TOPIC EVERY_MS SAMPLE... [repeat]\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    relay::Options o;
    o.mode = relay::Mode::Send;
    o.domain = std::atoi(argv[1]);
    o.topic = argv[2];
    const int everyMs = std::atoi(argv[3]);
    std::vector<Planned> plan;
    bool repeat = false;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "repeat") == 0 && i == argc - 1) {
            repeat = true;
            break;
        }
        Planned p;
        if (!ParseSample(argv[i], p)) {
            std::fprintf(stderr, "relay_forge: bad sample '%s'\n", argv[i]);
            return 2;
        }
        plan.push_back(p);
    }
    relay::DdsEndpoint dds = relay::CreateEndpoint(o);
    if (!dds.error.empty()) {
        std::fprintf(stderr, "relay_forge: %s\n", dds.error.c_str());
        return 1;
    }
    // Named apart from a real sender.
    const std::string name = "relay_forge pid " + std::to_string(getpid());
    dds_qos_t* q = dds_create_qos();
    dds_qset_userdata(q, name.data(), name.size());
    dds_set_qos(dds.endpoint, q);
    dds_delete_qos(q);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        dds_publication_matched_status_t m{};
        dds_get_publication_matched_status(dds.endpoint, &m);
        if (m.current_count > 0) break;
        if (gStop || std::chrono::steady_clock::now() > until) {
            relay::DeleteEndpoint(dds);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("matched\n");
    std::fflush(stdout);
    if (go.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader's side of the match
    while (!go.empty() && access(go.c_str(), F_OK) != 0) {
        if (gStop) {
            relay::DeleteEndpoint(dds);
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    velmar_DrivingInputs last{};
    std::uint64_t sent = 0;
    const auto publish = [&](const Planned& p) {
        velmar_DrivingInputs s = p.s;
        if (p.nextSeq) s.seq = last.seq + 1;
        if (p.now) s.sent_ns = relay::WallNs();
        if (dds_write(dds.endpoint, &s) == DDS_RETCODE_OK) ++sent;
        last = s;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    };
    for (const Planned& p : plan) {
        if (gStop) break;
        publish(p);
    }
    if (repeat && !plan.empty()) {
        Planned again = plan.back();
        again.nextSeq = again.now = true;
        while (!gStop) publish(again);
    }
    std::printf("sent %llu\n", static_cast<unsigned long long>(sent));
    std::fflush(stdout);
    relay::DeleteEndpoint(dds);
    return 0;
}
