// Qt 2 widget flags to Qt 6 window flags.
#include "install/crossinstall/wizard/windowflags.h"

namespace gui {

// Tool is tested after Popup, so a window with both flags becomes a Tool. Example: 0x10|0x40|0x80
// with Qt::Dialog gives Dialog, CustomizeWindowHint and WindowTitleHint.
Qt::WindowFlags WindowFlagsOf(uint32_t flags, Qt::WindowType type) {
    if (flags & WType_Popup) type = Qt::Popup;
    if (flags & WStyle_Tool) type = Qt::Tool;
    Qt::WindowFlags result(type);
    if (flags & WStyle_Customize) {
        result |= Qt::CustomizeWindowHint;
        if (flags & WStyle_Title) result |= Qt::WindowTitleHint;
        if (flags & WStyle_SysMenu) result |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (flags & WStyle_Minimize) result |= Qt::WindowMinimizeButtonHint;
        if (flags & WStyle_Maximize) result |= Qt::WindowMaximizeButtonHint;
        if (flags & WStyle_ContextHelp) result |= Qt::WindowContextHelpButtonHint;
        // Only a customized window can turn frameless.
        if (!(flags & (WStyle_NormalBorder | WStyle_DialogBorder | WStyle_Title))) result |= Qt::FramelessWindowHint;
    }
    if (flags & WStyle_StaysOnTop) result |= Qt::WindowStaysOnTopHint;
    return result;
}

}  // namespace gui
