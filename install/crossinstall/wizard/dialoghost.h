// The dialog host: every message box and every modal dialog of the wizards
// passes through here. In the program they are shown on the screen; a test
// installs a handler that answers them instead, so every path of a wizard
// can be driven headless and an unexpected box can fail the test.
//
// Message boxes have the Qt 2 form: a caption, a text, one to three buttons
// given by their texts, a default button and an Escape button by number,
// and the answer is the number of the button pressed.
#pragma once

#include <climits>
#include <functional>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace gui {

enum class DialogKind { Information, Warning, Critical, Modal };

// One box or modal dialog, as a handler sees it.
struct DialogRequest {
    DialogKind kind;
    QWidget* parent;
    // The box's caption, or the dialog's window title.
    QString caption;
    // Boxes only: the text and the button texts in order (numbered from 0).
    QString text;
    QStringList buttons;
    int defaultButton;
    // -1: the box has no Escape button.
    int escapeButton;
    // Modal dialogs only.
    QDialog* dialog;
};

// Message boxes; the answer is the number of the button pressed (0 to 2).
// An empty button0 text stands for "OK"; button2 counts only after a
// button1. A box whose escapeButton is -1 cannot be answered by the Escape
// key or the title bar's close; with an Escape button both answer it.
// Numbers outside the buttons mean none. The box's text is plain text.
int Information(QWidget* parent, const QString& caption, const QString& text, const QString& button0 = QString(),
                const QString& button1 = QString(), const QString& button2 = QString(), int defaultButton = 0,
                int escapeButton = -1);
int Warning(QWidget* parent, const QString& caption, const QString& text, const QString& button0 = QString(),
            const QString& button1 = QString(), const QString& button2 = QString(), int defaultButton = 0,
            int escapeButton = -1);
int Critical(QWidget* parent, const QString& caption, const QString& text, const QString& button0 = QString(),
             const QString& button1 = QString(), const QString& button2 = QString(), int defaultButton = 0,
             int escapeButton = -1);

// A box that speaks of a running step, such as "this step cannot be
// cancelled" or "cancel this step?": shown as the boxes above are, and
// closed by Close when the step ends, so that no box asks about or speaks
// of a step once it has ended (nor stands over the boxes of the steps after
// it). One box at a time.
class StepBox {
public:
    StepBox() = default;
    StepBox(const StepBox&) = delete;
    StepBox& operator=(const StepBox&) = delete;

    // As Critical etc. with one or two buttons, the first the default, and
    // no Escape button; returns when the box is answered (the button's
    // number) or closed by Close (-1).
    int Show(DialogKind kind, QWidget* parent, const QString& caption, const QString& text, const QString& button0,
             const QString& button1 = QString());
    // Closes the box when it is shown, and gives the keyboard back to the
    // window of its parent; nothing otherwise.
    void Close();

private:
    QPointer<QDialog> box_;
};

// The width a window needs to show the caption whole in its title bar,
// which the window manager draws and cuts: the text in the title font,
// taken bold as many window managers draw it, beside room for the window's
// icon and three title-bar buttons. Every box of the wizards is at least
// this wide.
int CaptionWidth(const QWidget* window, const QString& caption);

// Runs a modal dialog and returns when it is closed: QDialog::Accepted (1)
// or QDialog::Rejected (0) (or a test handler's answer). The layer's dialogs
// route their exec() here.
int ExecModal(QDialog* dialog);

namespace testing {

using DialogHandler = std::function<int(const DialogRequest&)>;

// A handler's answer that lets the box or dialog be shown for real.
const int kShowForReal = INT_MIN;

// From now on every box and modal dialog goes to handler, and its answer is
// the call's answer; a null handler shows them for real. Returns the
// handler it replaces. GUI thread only.
DialogHandler SetDialogHandler(DialogHandler handler);

}  // namespace testing
}  // namespace gui
