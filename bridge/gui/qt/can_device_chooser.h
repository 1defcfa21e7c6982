// "CAN device…": a modal dialog that offers the devices the machine has
// (or any <plugin>:<interface> typed in, such as a virtual-bus URL), the
// bus's bit rate and CAN FD's data bit rate (or none: the device keeps its
// own), and the reader's pacing, and saves them as the choice the next
// Connect CAN uses.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "settings/can_settings.h"

class QComboBox;
class QLabel;

class CanDeviceChooser final : public QDialog {
public:
    // `devices` are offered in their order (<plugin>:<interface>).
    CanDeviceChooser(CanSettings& settings, const std::vector<std::string>& devices, QWidget* parent);

    QComboBox* DeviceBox() const { return device_; }
    QComboBox* BitRateBox() const { return bitRate_; }
    QComboBox* DataBitRateBox() const { return dataBitRate_; }
    QComboBox* PacingBox() const { return pacing_; }
    QLabel* ErrorLine() const { return error_; }

    // Saves and closes; with a device text that cannot be used, or when the
    // store refuses, stays open and says why.
    void accept() override;

private:
    CanSettings& settings_;
    QComboBox* device_ = nullptr;
    QComboBox* bitRate_ = nullptr;
    QComboBox* dataBitRate_ = nullptr;
    QComboBox* pacing_ = nullptr;
    QLabel* error_ = nullptr;
};

// The devices Qt SerialBus's plug-ins list and the SocketCAN interfaces the
// program's backend counts as adapters, without duplicates: adapters first,
// in channel order. Qt's virtual bus is left out: it is named by a URL.
std::vector<std::string> ListCanDevices();
