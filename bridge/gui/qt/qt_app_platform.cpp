#include "gui/qt/qt_app_platform.h"

#include <QCoreApplication>

#include "gui/qt/qt_dialog_window.h"

// The framework's settings key becomes Qt's organisation name, which names
// where QSettings would store; nothing is stored.
void QtAppPlatform::SetRegistryKey(const char* key) { QCoreApplication::setOrganizationName(QString::fromUtf8(key)); }

int QtAppPlatform::DoModal(CDialog& dialog) { return QtDialogWindow::RunModal(dialog, nullptr); }
