// The wait cursor as one application override cursor at most.
#include "install/crossinstall/wizard/waitcursor.h"

#include <QApplication>
#include <QCursor>

namespace gui {

namespace {

bool shown = false;

}  // namespace

void SetWaitCursor() {
    if (shown) return;
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    shown = true;
}

void RestoreCursor() {
    if (!shown) return;
    QApplication::restoreOverrideCursor();
    shown = false;
}

bool WaitCursorShown() { return shown; }

}  // namespace gui
