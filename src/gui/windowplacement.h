#pragma once
// Window placement shared by the program's windows.
class QWidget;

// Moves the window to the centre of its screen (the primary one when it has
// none yet), wherever its owner is. Call from showEvent.
void centerOnScreen(QWidget* window);
