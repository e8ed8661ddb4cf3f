// The package-removal worker of both wizards. Its owner fills an
// UninstallArgs record on the GUI thread, starts UninstallThread with it
// (gui::StartWorker), polls the done flag, joins the thread (gui::JoinWorker)
// and reads the exit code; only then does it read or delete the record.
#pragma once

#include <atomic>
#include <cstdint>

#include <QPointer>
#include <QString>

#include "common/lists.h"
#include "federation/zrk/zrklib/zrkresult.h"

class GuiProgressProxy;
class QLabel;

class UninstallArgs {
public:
    // Empty result list (no iterator slots), empty name list, no label.
    UninstallArgs();
    ~UninstallArgs();
    UninstallArgs(const UninstallArgs&) = delete;
    UninstallArgs& operator=(const UninstallArgs&) = delete;

    // GUI thread, before the worker starts: the label that shows the
    // package being removed, and its present text, which becomes the prefix
    // of each package's line (the worker never reads the widget).
    void SetLabel(QLabel* label);

    // The bar's proxy (not owned).
    GuiProgressProxy* progress = nullptr;
    // Receives every result record of the removals.
    ZRKResultList results;
    // Set through SetLabel (not owned).
    QPointer<QLabel> label;
    // The package names to remove, in order.
    DynStringList names;
    // The owner's done flag; the worker sets it to 1 as its last action.
    std::atomic<int32_t>* done = nullptr;
    // 1: remove with ZRK::SmartRemove; 0: with ZRK::ForcedSmartRemove.
    int32_t standard = 1;
    // Removals still to come after the current one (the worker's count).
    int32_t remaining = 0;
    // The label's text when SetLabel was called.
    QString prefix;
};

// The worker routine (StartThread form; argument: the UninstallArgs).
// Removes the installed packages of the name list one by one, skipping
// names that are not installed (and empty names), showing "<prefix>  <the
// package's description>" on the label and moving the bar from 0 to 100 for
// each; stops at the first removal that fails. Returns the last ZRK code:
// 0 when every removal succeeded or nothing was removed, else the failing
// removal's code.
uint32_t UninstallThread(void* argument);
