#include "two_machines.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/run_process.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

bool Machine::Start(const std::string& name, std::string& why) {
    if (geteuid() != 0) {
        why = "network namespaces need root";
        return false;
    }
    const std::string err = "/tmp/velmar-relay-" + name + "-" + std::to_string(getpid()) + ".err";
    // The holder outlives no test by long even if the test binary dies.
    if (!holder_.Start({"/usr/bin/unshare", "--net", "--mount", "--propagation", "private", "/bin/sh", "-c",
                        "mount -t tmpfs -o mode=1777,size=1m relay-shm /dev/shm && ip link set lo up && exec sleep 300"},
                       "/dev/null", err)) {
        why = "unshare could not be started";
        return false;
    }
    pid_ = std::to_string(holder_.Pid());
    // The pid carries the name sleep only after the mount and lo steps have succeeded, since &&
    // and exec keep the same process, so comm doubles as the ready sign.
    const bool ready = WaitFor(
        [&] {
            std::ifstream comm("/proc/" + pid_ + "/comm");
            std::string c;
            return std::getline(comm, c) && c == "sleep";
        },
        std::chrono::seconds(5));
    if (!ready) {
        int status = 0;
        // A zero wait only asks whether the holder has ended; its error text is read just in that
        // case.
        const bool ended = holder_.Wait(std::chrono::milliseconds(0), status);
        why = "no network and mount namespace could be made (unshare --net --mount" +
              std::string(ended ? ": " + ReadFile(err) : " did not get ready") + ")";
    }
    unlink(err.c_str());
    return ready;
}

std::vector<std::string> Machine::Inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {"/usr/bin/nsenter", "-t", pid_, "-n", "-m", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

int Machine::Sh(const std::string& command, std::string* output) const {
    const ProcessResult r = RunProcess(Inside({"/bin/sh", "-c", command + " 2>&1"}));
    if (output != nullptr) *output = r.output;
    return r.exitCode;
}

bool JoinByVeth(const Machine& a, const Machine& b, std::string& why) {
    std::string out;
    // The peer is created directly in b's namespace, so both ends can be called relay0.
    if (a.Sh("ip link add relay0 type veth peer name relay0 netns " + b.Pid(), &out) != 0) {
        why = "no veth pair could be made: " + out;
        return false;
    }
    const Machine* sides[] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // Host numbers follow the order of the arguments: a gets 1, b gets 2.
        const std::string cmd = "ip addr add 10.77.0." + std::to_string(i + 1) +
                                "/24 dev relay0 && ip link set relay0 up && ip route add 224.0.0.0/4 dev relay0";
        if (sides[i]->Sh(cmd, &out) != 0) {
            why = "the veth link could not be set up: " + out;
            return false;
        }
    }
    return true;
}
