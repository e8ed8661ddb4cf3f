// The multi-purpose dialog as the wizards create it: the form with a meta
// object of its own and nothing else.
#pragma once

#include "install/crossinstall/wizard/multipurposedisplay.h"

class MultiPurposeDisplay_Impl : public MultiPurposeDisplay {
    Q_OBJECT

public:
    MultiPurposeDisplay_Impl(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             uint32_t flags = 0);
    ~MultiPurposeDisplay_Impl() override;
};
