// Tests on Qt's virtual CAN bus, on a port of the test's own on 127.0.0.1,
// through the virtual bus backend behind the CAN layer. Each test case runs in its
// own process (ctest runs them one by one), which matters: Qt's virtual bus
// lets a process serve one port only, the first it connects to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "can/can_backend.h"
#include "can/device_id.h"
#include "can/virtualbus/virtual_bus_devices.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/test_dir.h"
#include "support/wait_for.h"

class VirtualBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = FreeTcpPort();
        ASSERT_NE(port, 0);
        url = "tcp://127.0.0.1:" + std::to_string(port) + "/can0";
        device = "virtualcan:" + url;
        setenv(kCanDeviceVariable, device.c_str(), 1);
        SelectCanBackend(&VirtualBusCanBackend());
        canInitializeLibrary();
        dir = TestDir();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Channel 0, on bus; fails the test when it cannot be opened.
    canHandle OpenOnBus() {
        const canHandle h = canOpenChannel(0, canOPEN_EXCLUSIVE);
        EXPECT_GE(h, 0) << device;
        canSetBusParams(h, canBITRATE_500K, 0, 0, 0, 0, 0);
        canBusOn(h);
        return h;
    }

    // Reads frames until `count` came or nothing came for `quiet`.
    static std::vector<CanFrameEntry> ReadFrames(canHandle h, std::size_t count,
                                                 std::chrono::milliseconds quiet = std::chrono::milliseconds(2000)) {
        std::vector<CanFrameEntry> frames;
        auto lastFrame = std::chrono::steady_clock::now();
        while (frames.size() < count && std::chrono::steady_clock::now() - lastFrame < quiet) {
            CanFrameEntry e;
            if (canReadWait(h, &e.id, e.data, &e.dlc, &e.flags, &e.time, 100) == canOK) {
                frames.push_back(e);
                lastFrame = std::chrono::steady_clock::now();
            }
        }
        return frames;
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    int port = 0;
    std::string url;
    std::string device;
    std::string dir;
};
