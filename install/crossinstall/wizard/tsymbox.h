// The preparing box: a small semi-modal window with an icon and one line of
// text, shown while the wizards stop servers and start workers. The users
// set its caption and lblBody's text, then show and hide it.
#pragma once

#include <cstdint>

#include "install/crossinstall/wizard/semimodal.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

class TSYMBox : public SemiModal {
public:
    // flags are Qt 2 widget flags (windowflags.h); without a name the box is
    // named "TSYMBox". With a parent the box is centred over it; without one
    // it stays where the window system puts it.
    TSYMBox(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, uint32_t flags = 0);
    ~TSYMBox() override;

    QLabel* lblIcon;
    QLabel* lblBody;

protected:
    // A caption wider than the box widens it (gui::CaptionWidth), about its
    // centre when it has a parent.
    void changeEvent(QEvent* event) override;

    QVBoxLayout* TSYMBoxLayout;
    QVBoxLayout* Layout1;
    QHBoxLayout* Layout2;
};
