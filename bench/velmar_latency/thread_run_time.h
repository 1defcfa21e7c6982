// The run time of a process's threads, finer than /proc's clock ticks:
// what the benches charge a reader per frame.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "steering_marks.h"

// Run time so far of each thread of a process, in nanoseconds, by thread
// (task/*/schedstat); empty where the kernel keeps no schedstat.
inline std::map<std::string, unsigned long long> ThreadsRunNs(pid_t pid) {
    std::map<std::string, unsigned long long> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + e->d_name;
        std::ifstream in(task + "/schedstat");
        unsigned long long runNs = 0;
        if (!(in >> runNs)) continue;
        std::ifstream commIn(task + "/comm");
        std::string comm;
        std::getline(commIn, comm);
        threads[comm + " (" + e->d_name + ")"] = runNs;
    }
    closedir(dir);
    return threads;
}

// User plus system CPU time of all threads of a process so far, in
// microseconds; utime + stime where the kernel keeps no schedstat.
inline double ThreadsCpuUs(const std::map<std::string, unsigned long long>& threads, pid_t pid) {
    if (threads.empty()) return CpuUs(pid);
    unsigned long long ns = 0;
    for (const auto& [name, runNs] : threads) ns += runNs;
    return static_cast<double>(ns) / 1000.0;
}

