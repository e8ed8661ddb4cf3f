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
// a second run while one is going is refused and changes nothing.
#pragma once

#include "install/crossinstall/commandline.h"

class Installation;

#define SETUP_LOCK_NAME "tsysetup.lck"

// Whether a run of this operation and front end takes the lock: every
// install and removal, but not the help text and not a bundle-mode removal
// (which does nothing).
bool RunTakesSetupLock(SetupOperation operation, FrontEndMode mode);

// 1 when this process now holds the lock; 0 when another run holds it or its
// file cannot be opened (then nothing was changed).
int SetupLockAcquire();
// Closes and deletes the lock file; nothing when this process holds no lock.
void SetupLockRelease();

// Tells the user of a refused console, silent or bundle run that another
// setup is running: the package manager's "busy" text of the catalogue that
// `texts` chose. The console shows it and waits for Enter as after a failed
// run; the silent and bundle modes write it as one line to standard error.
void ReportSetupBusy(Installation& texts, FrontEndMode mode);
