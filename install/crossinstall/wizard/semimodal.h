// A semi-modal window in the Qt 2 sense: show() returns at once, and while
// the window is up (when made modal) it blocks input to the application's
// other windows. Escape does not close it; the program hides it.
#pragma once

#include <cstdint>

#include <QWidget>

class SemiModal : public QWidget {
public:
    // flags are Qt 2 widget flags (windowflags.h); the window is a dialog
    // window over parent; name, when given, becomes the object name.
    SemiModal(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, uint32_t flags = 0);
};
