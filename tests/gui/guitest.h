// Support of the GUI tests: scripted answers for the dialog host and
// waiting for the event loop. The tests' main (guimain.cpp) makes the
// application on the offscreen platform and installs UnexpectedDialog, so a
// box or dialog that a test did not script fails that test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/crossinstall/wizard/dialoghost.h"

class QDialog;

namespace guitest {

// Fails the running test naming the dialog; answers the Escape button, else
// the default button (0 for a modal dialog).
int UnexpectedDialog(const gui::DialogRequest& request);

// Scripted dialogs, expected in the order given. Installed for the object's
// lifetime; a dialog out of order or beyond the script fails the test, and
// so do expectations left over at the end.
class DialogScript {
public:
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // A message box of this kind and caption, answered with answer.
    DialogScript& Box(gui::DialogKind kind, const std::string& caption, int answer);
    // A modal dialog of this class (its meta object's class name): act runs
    // with the dialog and gives the answer.
    DialogScript& Modal(const std::string& className, std::function<int(QDialog*)> act);

    // Every request seen, in order.
    const std::vector<gui::DialogRequest>& Seen() const { return seen_; }

private:
    struct Expected {
        gui::DialogKind kind;
        std::string name;
        std::function<int(const gui::DialogRequest&)> answer;
    };

    int Answer(const gui::DialogRequest& request);

    std::vector<Expected> expected_;
    size_t next_ = 0;
    std::vector<gui::DialogRequest> seen_;
    gui::testing::DialogHandler previous_;
};

// Processes events until done() answers true or ms have passed; done()'s
// last answer.
bool ProcessUntil(const std::function<bool()>& done, int ms = 5000);

// A readable name of a dialog kind.
const char* KindName(gui::DialogKind kind);

}  // namespace guitest
