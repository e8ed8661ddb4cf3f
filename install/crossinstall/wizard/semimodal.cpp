// Semi-modal window: a dialog window with application modality.
#include "install/crossinstall/wizard/semimodal.h"

#include "install/crossinstall/wizard/windowflags.h"

SemiModal::SemiModal(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : QWidget(parent, gui::WindowFlagsOf(flags, Qt::Dialog)) {
    if (name) setObjectName(QString::fromLatin1(name));
    if (modal) setWindowModality(Qt::ApplicationModal);
}
