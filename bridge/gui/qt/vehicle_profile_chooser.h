// "Vehicle profile…": a small modal dialog that shows the profile file
// stored as [Vehicle] Profile, lets the user type or browse for another
// (empty: the built-in table of nine identifiers) and saves it for the
// next Connect CAN. A file is checked before it is saved: one that cannot
// be used (missing, a DBC error, names the DBC lacks) is said with its
// FILE:LINE and not saved. The check reads the profile and its DBC on a
// worker (acquisition/profile_loader.h), as Connect CAN does: meanwhile
// the dialog says "Checking <file>…", the path and Save wait, and Cancel
// ends the dialog and lets the check go. When VELMAR_VEHICLE_PROFILE is
// set the dialog says that it wins over the stored choice.
#pragma once

#include <QDialog>
#include <string>

#include "acquisition/profile_loader.h"
#include "settings/can_settings.h"

class QLabel;
class QLineEdit;
class QPushButton;

class VehicleProfileChooser final : public QDialog {
public:
    VehicleProfileChooser(CanSettings& settings, QWidget* parent);

    QLineEdit* PathEdit() const { return path_; }
    QPushButton* BrowseButton() const { return browse_; }
    QPushButton* SaveButton() const { return save_; }
    QLabel* ErrorLine() const { return error_; }  // also what the check is doing
    QLabel* EnvironmentLine() const { return wins_; }  // null when the variable is not set

    // Starts the check; once it has passed, saves and closes, else stays
    // open and says why.
    void accept() override;
    // However the dialog ends, a check under way is let go.
    void done(int result) override;

private:
    void Browse();
    static void WakeChecked(void* self);  // on the worker
    void Checked();
    void Save(const std::string& path);
    void SetChecking(bool checking);
    void SayError(const std::string& text);

    CanSettings& settings_;
    QLineEdit* path_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* wins_ = nullptr;
    QPushButton* save_ = nullptr;
    std::string checking_;  // the path the check reads
    // Last, so that it goes first: no wake reaches a chooser being destroyed.
    ProfileLoader loader_{&WakeChecked, this};
};
