// Two machines on one: each a network namespace with a private /dev/shm (a
// mount namespace), joined by a veth pair 10.77.0.1 <-> 10.77.0.2 on
// interfaces named relay0. A `sleep` holds each pair of namespaces; programs
// run inside them through nsenter. Everything goes when the holders and the
// children are killed, so nothing is left behind however a test ends.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

class Machine {
public:
    // false with `why` when namespaces cannot be made here.
    bool Start(const std::string& name, std::string& why);
    // argv run inside this machine's namespaces.
    std::vector<std::string> Inside(const std::vector<std::string>& argv) const;
    // A shell command inside, waited for; its exit code and output.
    int Sh(const std::string& command, std::string* output = nullptr) const;
    const std::string& Pid() const { return pid_; }

private:
    Child holder_;
    std::string pid_;
};

// Joins a and b with a veth pair, a = 10.77.0.1, b = 10.77.0.2, with
// multicast routed onto the link. false with `why`.
bool JoinByVeth(const Machine& a, const Machine& b, std::string& why);
