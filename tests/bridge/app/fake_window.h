// A window for the dialog core without any GUI toolkit: it records what the
// core asks of it, and queues text deliveries and workers' wakes for a UI
// loop run by the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/dialog.h"
#include "app/dialog_template.h"

class FakeWindow final : public DialogWindow {
public:
    struct Box {
        std::string text, caption;
        unsigned type;
    };

    void SetControlText(int id, const char* text) override { texts[id] = text; }
    void SetControlToolTip(int id, const char* text) override { tips[id] = text; }
    void EnableControl(int id, bool enabled) override {
        if (enabled)
            disabled.erase(id);
        else
            disabled.insert(id);
    }
    void SetTimer(unsigned id, unsigned periodMs) override { timers[id] = periodMs; }
    void KillTimer(unsigned id) override { timers.erase(id); }
    int MessageBox(const char* text, const char* caption, unsigned type) override {
        boxes.push_back({text, caption, type});
        return 1;
    }
    void EndDialog(int result) override { endResults.push_back(result); }
    int RunModalChild(CDialog& child) override {
        childTemplates.push_back(child.TemplateId());
        return 1;
    }
    void SetIcon(int iconId, bool big) override { icons.push_back({iconId, big}); }
    void AppendSystemMenuSeparator() override { menu.push_back("-"); }
    void AppendSystemMenuItem(unsigned id, const char* text) override {
        menu.push_back(std::to_string(id) + " " + text);
    }
    void DefaultSysCommand(unsigned id) override { defaultSysCommands.push_back(id); }

    void PostTextDelivery() override {
        std::lock_guard lock(m_);
        ++posted_;
        cv_.notify_all();
    }
    void PostWorkerDone() override {
        std::lock_guard lock(m_);
        ++workerDone_;
        cv_.notify_all();
    }
    // UI loop side: waits up to `timeout` for a posted delivery; true if one came.
    bool TakePosted(std::chrono::milliseconds timeout) { return Take(posted_, timeout); }
    // The same for a worker's PostWorkerDone.
    bool TakeWorkerDone(std::chrono::milliseconds timeout) { return Take(workerDone_, timeout); }

    std::map<int, std::string> texts;
    std::map<int, std::string> tips;
    std::map<unsigned, unsigned> timers;
    std::vector<Box> boxes;
    std::vector<int> endResults;
    std::vector<int> childTemplates;
    std::vector<std::pair<int, bool>> icons;
    std::vector<std::string> menu;
    std::vector<unsigned> defaultSysCommands;
    std::set<int> disabled;

private:
    bool Take(int& count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, timeout, [&] { return count > 0; })) return false;
        --count;
        return true;
    }

    std::mutex m_;
    std::condition_variable cv_;
    int posted_ = 0;
    int workerDone_ = 0;
};
