#pragma once
// Window placement shared by the program's windows.
class QWidget;

// Moves the window to the centre of its screen (the primary one when it has
// none yet), wherever its owner is. Call from showEvent.
void centerOnScreen(QWidget* window);

// Keeps a window that has no owner among the widgets (so that it counts as
// no part of `opener`) above the window it was opened from: the window
// manager is told that it belongs to opener's window, and it stays on top
// when that one does. Call before showing it.
void keepAbove(QWidget* window, QWidget* opener);
