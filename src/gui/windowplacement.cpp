/*
 * Places the program's windows: it centres a window's frame on the usable area of a screen, and
 * ties a window without a widget owner to the window it was opened from through the native
 * transient-parent link.
 */
#include "gui/windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

void centerOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

void keepAbove(QWidget* window, QWidget* opener) {
  QWidget* owner = opener ? opener->window() : nullptr;
  if (!window || !owner || owner == window) return;
  if (owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
  // winId creates the native windows, so that windowHandle below returns a window on both sides
  // and the transient parent reaches the window manager.
  window->winId();  // its native window, to tell the window manager
  owner->winId();
  if (window->windowHandle() && owner->windowHandle())
    window->windowHandle()->setTransientParent(owner->windowHandle());
}
