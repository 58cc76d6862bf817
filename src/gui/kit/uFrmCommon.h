// What every modal dialog shares: its frame (caption, window font, client size, border, place on the screen),
// the OK and Cancel buttons, saving the configuration from a window with the failure shown to the user, and the
// rule for blanks in what the user typed.
#pragma once

#include "core/base/uAsciiText.h"

#include <QString>

#include <string>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;
class TAppConfig;

// Caption, the window font, a client area of AWidth x AHeight logical pixels (fixed unless AResizable), no help
// button, centred on the screen.
void UIInitDialog(QDialog& ADialog, const QString& ACaption, int AWidth, int AHeight, bool AResizable);

// A bar for a window's buttons docked at the bottom of AParent, named PnlButtons.
QWidget* UIButtonBar(QWidget* AParent);
// A wrapping text AHeight logical pixels high docked at the top of AParent.
QLabel* UITopText(QWidget* AParent, const QString& AText, int AHeight);

// Makes AButton the one Enter presses; Escape always closes a dialog with its Cancel result.
void UISetDefaultButton(QPushButton* AButton);

// Saves AConfig. A settings file that cannot be written is reported in an error box, never thrown into a Qt slot;
// returns false then, and the caller stops its action (the change stays in memory).
[[nodiscard]] bool UISaveConfig(QWidget* AParent, TAppConfig& AConfig);

// The editor and filter rule for blanks: spaces and control characters (up to U+0020) off both ends.
QString TrimControl(const QString& AText);
