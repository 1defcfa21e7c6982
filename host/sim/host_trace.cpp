/*
 * Builds each trace line in full on the calling thread and hands it to Write, which stores it and
 * sends it to the file under the lock, so lines of different threads do not mix. The role that
 * starts a line is kept per thread and needs no lock. Handler takes the same lock to number method
 * references.
 */
#include "host_trace.h"

#include <algorithm>
#include <cerrno>

namespace {
thread_local const char* threadRole = "other";
}

void SetThreadRole(const char* role) noexcept { threadRole = role; }
const char* ThreadRole() noexcept { return threadRole; }

HostTrace::HostTrace(std::FILE* out, bool keepLines) : out_(out), keep_(keepLines) {}

void HostTrace::Call(std::string_view target, std::string_view operation, std::string_view args) {
    std::string line = ThreadRole();
    line += ' ';
    line += target;
    line += '.';
    line += operation;
    if (!args.empty()) {
        line += ' ';
        line += args;
    }
    Write(line);
}

void HostTrace::Sdk(std::string_view text) {
    std::string line = ThreadRole();
    line += ' ';
    line += text;
    Write(line);
}

void HostTrace::Note(std::string_view text) {
    std::string line = "# ";
    line += text;
    Write(line);
}

std::string HostTrace::Handler(const TMethod& method) {
    if (method.code == nullptr && method.instance == nullptr) return "nil";
    std::lock_guard lock(mutex_);
    auto it = std::find(handlers_.begin(), handlers_.end(), method);
    // Entries are not removed, so a number stays valid for the life of the trace. The third
    // distinct reference gets index 2 and is written h3.
    if (it == handlers_.end()) it = handlers_.insert(handlers_.end(), method);
    return "h" + std::to_string(it - handlers_.begin() + 1);
}

std::vector<std::string> HostTrace::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int HostTrace::WriteError() const {
    std::lock_guard lock(mutex_);
    return writeError_;
}

void HostTrace::Write(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (keep_) lines_.push_back(line);
    if (out_ != nullptr && writeError_ == 0) {
        errno = 0;
        // Flushing after each line makes a failure show at the line that caused it. Lines are
        // still kept in memory after that.
        if (std::fputs(line.c_str(), out_) == EOF || std::fputc('\n', out_) == EOF || std::fflush(out_) != 0)
            writeError_ = errno != 0 ? errno : EIO;
    }
}
