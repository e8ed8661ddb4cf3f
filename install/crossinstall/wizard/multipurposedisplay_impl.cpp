// The multi-purpose dialog class the wizards use.
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"

MultiPurposeDisplay_Impl::MultiPurposeDisplay_Impl(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : MultiPurposeDisplay(parent, name, modal, flags) {}

MultiPurposeDisplay_Impl::~MultiPurposeDisplay_Impl() {}
