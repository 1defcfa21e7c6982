// The about box, template IDD_ABOUTBOX: the icon, a line about the program
// and "确定". Nothing of its own: its button ends it (IDOK), Escape and the
// close box through the base dialog's Cancel.
#pragma once

#include "app/dialog.h"
#include "app/resource.h"

class CAboutDlg final : public CDialog {
public:
    CAboutDlg() noexcept : CDialog(IDD_ABOUTBOX) {}
};
