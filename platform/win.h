// The emulated Windows interface: everything in namespace win.
#pragma once

#include "platform/machine.h"
#include "platform/wincrt.h"
#include "platform/winfile.h"
#include "platform/winproc.h"
#include "platform/winreg.h"
#include "platform/winshell.h"
#include "platform/winsys.h"
#include "platform/winthread.h"
#include "platform/wintypes.h"
#if __has_include("platform/winstring.h")
#include "platform/winstring.h"
#endif
#if __has_include("platform/winlocale.h")
#include "platform/winlocale.h"
#endif
#if __has_include("platform/windebug.h")
#include "platform/windebug.h"
#endif
#if __has_include("platform/winconsole.h")
#include "platform/winconsole.h"
#endif
// Sockets (platform/winsock.h) are included by their users only: their
// names clash with the host's socket macros.

namespace win {

// A time-out in ms scaled by the environment variable WIN_TIMEOUT_SCALE
// (default 1); at least 1 ms when ms > 0.
int TimeoutMs(int ms);

}  // namespace win
