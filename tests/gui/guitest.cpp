// Scripted dialogs and event-loop waits for the GUI tests.
#include "gui/guitest.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace guitest {

namespace {

// Builds the text used in failure messages. A warning box with caption "Warning" and text "Go on?"
// gives `warning box "Warning": Go on?`. The class name is added only when the request carries a
// dialog.
std::string Describe(const gui::DialogRequest& request) {
    std::string text = std::string(KindName(request.kind)) + " \"" + request.caption.toStdString() + "\"";
    if (request.dialog) text += std::string(" of class ") + request.dialog->metaObject()->className();
    if (!request.text.isEmpty()) text += ": " + request.text.toStdString();
    return text;
}

}  // namespace

// A value outside the four listed kinds falls out of the switch and gives "?".
const char* KindName(gui::DialogKind kind) {
    switch (kind) {
    case gui::DialogKind::Information: return "information box";
    case gui::DialogKind::Warning: return "warning box";
    case gui::DialogKind::Critical: return "critical box";
    case gui::DialogKind::Modal: return "modal dialog";
    }
    return "?";
}

namespace {

// The answer given when no script entry matches. Modal dialogs are rejected. A box gets its Escape
// button when escapeButton is 0 or more, otherwise its default button; for example, escapeButton
// -1 with defaultButton 0 answers 0.
int FallbackAnswer(const gui::DialogRequest& request) {
    if (request.kind == gui::DialogKind::Modal) return QDialog::Rejected;
    return request.escapeButton >= 0 ? request.escapeButton : request.defaultButton;
}

}  // namespace

// ADD_FAILURE is non-fatal, so the test goes on. The fallback answer lets the code under test
// carry on as if the dialog had been dismissed.
int UnexpectedDialog(const gui::DialogRequest& request) {
    ADD_FAILURE() << "unexpected " << Describe(request);
    return FallbackAnswer(request);
}

// The handler captures this, so the previous handler is kept here and put back by the destructor
// before the object goes away.
DialogScript::DialogScript() {
    previous_ = gui::testing::SetDialogHandler([this](const gui::DialogRequest& request) { return Answer(request); });
}

// The previous handler is put back first. Then every entry from next_ to the end, none of which
// was met, is reported.
DialogScript::~DialogScript() {
    gui::testing::SetDialogHandler(std::move(previous_));
    for (size_t i = next_; i < expected_.size(); ++i) {
        ADD_FAILURE() << "expected " << KindName(expected_[i].kind) << " \"" << expected_[i].name << "\" never came";
    }
}

DialogScript& DialogScript::Box(gui::DialogKind kind, const std::string& caption, int answer) {
    expected_.push_back(Expected{kind, caption, [answer](const gui::DialogRequest&) { return answer; }});
    return *this;
}

DialogScript& DialogScript::Modal(const std::string& className, std::function<int(QDialog*)> act) {
    expected_.push_back(Expected{gui::DialogKind::Modal, className,
                                 [act](const gui::DialogRequest& request) { return act(request.dialog); }});
    return *this;
}

// Every request goes into seen_, including unexpected and mismatched ones. next_ moves on even
// when the kind or name does not match, so after one wrong dialog the following requests are
// compared with the following entries.
int DialogScript::Answer(const gui::DialogRequest& request) {
    seen_.push_back(request);
    if (next_ >= expected_.size()) return UnexpectedDialog(request);
    const Expected& e = expected_[next_++];
    // A modal request with a dialog is matched by its meta object's class name. A box, or a modal
    // request without a dialog, is matched by its caption.
    std::string name = request.kind == gui::DialogKind::Modal && request.dialog
                           ? std::string(request.dialog->metaObject()->className())
                           : request.caption.toStdString();
    if (e.kind != request.kind || e.name != name) {
        ADD_FAILURE() << "expected " << KindName(e.kind) << " \"" << e.name << "\", got " << Describe(request);
        return FallbackAnswer(request);
    }
    return e.answer(request);
}

// Each round processes events for up to 10 ms, then sleeps 1 ms. Once ms have passed, done() is
// asked one last time, so a condition that came true at the very end still counts. With ms 0 there
// is one check and then that final check.
bool ProcessUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace guitest
