// One setup run at a time on a machine.
//
// A run that can change the machine (an install, a removal or a bundle
// installation) holds the lock from before it opens its log until it ends,
// so two runs never mix their settings, finishing, rollback or log. The
// lock is the lock file SETUP_LOCK_NAME in the Windows directory, held open
// with reading and writing denied to every other open (the common library's
// lock files). Share modes live in locks that the kernel drops when the
// holding process dies: a killed run leaves at most the empty file behind,
// and the next run takes the lock at once. A run never waits for the lock:
// a second run while one is going is refused and changes nothing. Only an
// open that another run holds counts as busy: a file left behind that
// cannot be opened for another reason (read-only, say) is made writable and
// taken over, and when even that fails the run is refused with the file's
// path, never as busy.
#pragma once

#include "common/strings.h"
#include "install/crossinstall/commandline.h"

class Installation;

#define SETUP_LOCK_NAME "tsysetup.lck"

// What SetupLockAcquire found.
enum SetupLockState {
    SETUP_LOCK_UNUSABLE = -1,  // its file cannot be opened, and no run holds it
    SETUP_LOCK_BUSY = 0,       // another setup run holds it
    SETUP_LOCK_HELD = 1,       // this process holds it now
};

// Whether a run of this operation and front end takes the lock: every
// install and removal, but not the help text and not a bundle-mode removal
// (which does nothing).
bool RunTakesSetupLock(SetupOperation operation, FrontEndMode mode);

// A SetupLockState; nothing was changed unless it is SETUP_LOCK_HELD (a
// read-only lock file may have been made writable).
int SetupLockAcquire();
// Closes and deletes the lock file; nothing when this process holds no lock.
void SetupLockRelease();

// Why a run was refused, as the user reads it (UTF-8, in the catalogue that
// `texts` chose): the package manager's "busy" text while another setup
// runs, else the lock file's text followed by its path.
String SetupRefusalText(Installation& texts, int state);
// Tells the user of a refused console, silent or bundle run why: the
// console shows the text and waits for Enter as after a failed run; the
// silent and bundle modes write it as one line to standard error.
void ReportSetupRefusal(Installation& texts, FrontEndMode mode, int state);
