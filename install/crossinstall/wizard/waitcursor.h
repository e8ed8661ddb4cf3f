// The wizards' wait cursor: on or off, never stacked. Qt stacks override
// cursors, so one restore too few on some path would leave the hourglass
// over the last page; here a second Set does nothing and one Restore always
// brings the normal cursor back. GUI thread only.
#pragma once

namespace gui {

// Shows the wait cursor over the application (nothing when it is shown).
void SetWaitCursor();
// Takes it down (nothing when it is not shown).
void RestoreCursor();
// True while it is shown.
bool WaitCursorShown();

}  // namespace gui
