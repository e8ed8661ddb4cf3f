// The Qt 2 widget flags (WFlags) that the program gives its windows, and
// the Qt 6 window flags they stand for.
#pragma once

#include <cstdint>

#include <Qt>

namespace gui {

// Qt 2 widget flag bits.
enum WidgetFlag : uint32_t {
    WType_TopLevel = 0x0001,
    WType_Modal = 0x0002,
    WType_Popup = 0x0004,
    WStyle_Customize = 0x0010,
    WStyle_NormalBorder = 0x0020,
    WStyle_DialogBorder = 0x0040,
    WStyle_Title = 0x0080,
    WStyle_SysMenu = 0x0100,
    WStyle_Minimize = 0x0200,
    WStyle_Maximize = 0x0400,
    WStyle_Tool = 0x0800,
    WStyle_StaysOnTop = 0x1000,
    WStyle_ContextHelp = 0x4000,
};

// The Qt 6 flags of a window of the given type (Qt::Dialog, Qt::Window)
// made with the Qt 2 flags. Without WStyle_Customize the window keeps the
// window system's decorations for its type; with it, it gets exactly the
// parts named: a title bar, a system menu with the close button, minimize
// and maximize buttons, context help; no border and no title is frameless.
// WType_Modal is ignored: modality is the modal argument of the dialogs.
Qt::WindowFlags WindowFlagsOf(uint32_t flags, Qt::WindowType type);

}  // namespace gui
