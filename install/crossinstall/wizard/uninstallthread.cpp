// The package-removal worker.
#include "install/crossinstall/wizard/uninstallthread.h"

#include <QLabel>

#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"

UninstallArgs::UninstallArgs() : results(0) {}

UninstallArgs::~UninstallArgs() {}

void UninstallArgs::SetLabel(QLabel* newLabel) {
    label = newLabel;
    // A null label gives an empty prefix.
    prefix = newLabel ? newLabel->text() : QString();
}

uint32_t UninstallThread(void* argument) {
    UninstallArgs* args = static_cast<UninstallArgs*>(argument);
    ZRKResultList query(0);
    int32_t last = 0;
    // Counts the removals after the current one. Example: with three names it starts at 2, drops
    // to 0 after the second removal, and the loop breaks after the third. Skipped names do not
    // lower it.
    args->remaining = args->names.Count() - 1;
    for (int i = 0; i < args->names.Count(); ++i) {
        const char* name = args->names.Item(i);
        // An empty name would query (and then try to remove) every package.
        if (!name || !*name) continue;
        query.Clear();
        if (ZRK::Query(name, &query, nullptr) != 0) continue;
        if (const ZRKResult* first = query.Item(0)) {
            const char* description = first->description.GetPointer();
            QString text =
                QStringLiteral("%1  %2").arg(args->prefix, QString::fromUtf8(description ? description : ""));
            // The text is built here, and the widget is only touched on the GUI thread through
            // gui::Post.
            QLabel* target = args->label.data();
            gui::Post(target, [target, text] { target->setText(text); });
        }
        if (args->progress) args->progress->Reset();
        // Every result record of every removal collects in args->results, which the owner reads
        // after the join.
        last = args->standard ? ZRK::SmartRemove(name, &args->results, args->progress)
                              : ZRK::ForcedSmartRemove(name, &args->results, args->progress);
        if (args->progress) args->progress->Finish();
        // The first failing removal ends the run and its code is returned.
        if (last != 0 || args->remaining <= 0) break;
        --args->remaining;
    }
    // Set last, after every write to the record, so the owner may read and free it once it has
    // joined.
    if (args->done) args->done->store(1);
    return static_cast<uint32_t>(last);
}
