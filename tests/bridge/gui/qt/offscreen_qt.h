// What the offscreen Qt tests of the front-end share: one QApplication for
// the test program on the offscreen platform, with a configuration folder
// of its own (XDG_CONFIG_HOME, removed at the end), and a step run on the
// next modal dialog of a kind once it is up.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/test_dir.h"

// Installs the environment for the whole test program; `ConfigHome()` is
// its XDG_CONFIG_HOME once the tests run.
class OffscreenQtEnvironment final : public ::testing::Environment {
public:
    explicit OffscreenQtEnvironment(std::string folder) : folder_(std::move(folder)) {}
    static const std::string& ConfigHome() { return home_; }

    void SetUp() override {
        home_ = TestDir(folder_);
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

private:
    inline static std::string home_;
    std::string folder_;
    int argc_ = 1;
    char name_[16] = "velmar_qt_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

template <class W>
void WhenModal(std::function<void(W*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (auto* w = dynamic_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            step(w);
        }
    });
    timer->start();
}
