// "Vehicle profile…": a small modal dialog that shows the profile file
// stored as [Vehicle] Profile, lets the user type or browse for another
// (empty: the built-in table of nine identifiers) and saves it for the
// next Connect CAN. A file is checked before it is saved: one that cannot
// be used (missing, a DBC error, names the DBC lacks) is said with its
// FILE:LINE and not saved. When VELMAR_VEHICLE_PROFILE is set the dialog
// says that it wins over the stored choice.
#pragma once

#include <QDialog>

#include "settings/can_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;

class VehicleProfileChooser final : public QDialog {
public:
    VehicleProfileChooser(CanSettings& settings, QWidget* parent);

    QLineEdit* PathEdit() const { return path_; }
    QPushButton* BrowseButton() const { return browse_; }
    QLabel* ErrorLine() const { return error_; }
    QLabel* EnvironmentLine() const { return wins_; }  // null when the variable is not set

    // Checks and saves, then closes; stays open and says why otherwise.
    void accept() override;

private:
    void Browse();

    CanSettings& settings_;
    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* wins_ = nullptr;
};
