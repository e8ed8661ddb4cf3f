// Message boxes answering with a button number, modal dialogs, and the
// test handler in front of both.
//
// Qt 6's QMessageBox picks an Escape button on its own (a box with a single
// button answers Escape with it); a Qt 2 box without an Escape button
// ignored Escape and the close of its window, so the box here swallows both
// unless the caller named an Escape button.
//
// A box sizes itself to its text, and its caption is drawn by the window
// manager; an empty row as wide as the caption needs (CaptionWidth) keeps
// the box at least that wide.
#include "install/crossinstall/wizard/dialoghost.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <vector>

namespace gui {

namespace {

testing::DialogHandler& Handler() {
    static testing::DialogHandler handler;
    return handler;
}

class IndexMessageBox : public QMessageBox {
public:
    IndexMessageBox(Icon icon, const QString& caption, const QString& text, QWidget* parent, const QStringList& texts,
                    int defaultButton, int escapeButton)
        : QMessageBox(icon, caption, text, NoButton, parent), escape_(-1) {
        setTextFormat(Qt::PlainText);
        for (const QString& t : texts) buttons_.push_back(addButton(t, QMessageBox::ActionRole));
        if (defaultButton >= 0 && defaultButton < texts.size()) setDefaultButton(buttons_[defaultButton]);
        if (escapeButton >= 0 && escapeButton < texts.size()) {
            escape_ = escapeButton;
            setEscapeButton(buttons_[escapeButton]);
        }
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            const QMargins margins = grid->contentsMargins();
            const int width = CaptionWidth(this, caption) - margins.left() - margins.right();
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
        }
    }

    // The number of the button that closed the box; -1 when none did.
    int Answer() const {
        for (size_t i = 0; i < buttons_.size(); ++i) {
            if (clickedButton() == buttons_[i]) return static_cast<int>(i);
        }
        return -1;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (escape_ < 0 && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        if (escape_ < 0) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

private:
    std::vector<QPushButton*> buttons_;
    int escape_;
};

// shown: set to the box while it is shown for real (a step's box).
int RunBox(DialogKind kind, QWidget* parent, const QString& caption, const QString& text, const QString& button0,
           const QString& button1, const QString& button2, int defaultButton, int escapeButton,
           QPointer<QDialog>* shown = nullptr) {
    QStringList texts;
    texts << (button0.isEmpty() ? QMessageBox::tr("OK") : button0);
    if (!button1.isEmpty()) {
        texts << button1;
        if (!button2.isEmpty()) texts << button2;
    }
    if (escapeButton >= texts.size()) escapeButton = -1;
    if (Handler()) {
        DialogRequest request{kind, parent, caption, text, texts, defaultButton, escapeButton, nullptr};
        int answer = Handler()(request);
        if (answer != testing::kShowForReal) return answer;
    }
    QMessageBox::Icon icon = kind == DialogKind::Information ? QMessageBox::Information
                             : kind == DialogKind::Warning   ? QMessageBox::Warning
                                                             : QMessageBox::Critical;
    IndexMessageBox box(icon, caption, text, parent, texts, defaultButton, escapeButton);
    if (shown) *shown = &box;
    box.exec();
    if (shown) *shown = nullptr;
    return box.Answer();
}

}  // namespace

int Information(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
                const QString& button1, const QString& button2, int defaultButton, int escapeButton) {
    return RunBox(DialogKind::Information, parent, caption, text, button0, button1, button2, defaultButton,
                  escapeButton);
}

int Warning(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
            const QString& button1, const QString& button2, int defaultButton, int escapeButton) {
    return RunBox(DialogKind::Warning, parent, caption, text, button0, button1, button2, defaultButton, escapeButton);
}

int Critical(QWidget* parent, const QString& caption, const QString& text, const QString& button0,
             const QString& button1, const QString& button2, int defaultButton, int escapeButton) {
    return RunBox(DialogKind::Critical, parent, caption, text, button0, button1, button2, defaultButton, escapeButton);
}

int StepBox::Show(DialogKind kind, QWidget* parent, const QString& caption, const QString& text, const QString& button0,
                  const QString& button1) {
    return RunBox(kind, parent, caption, text, button0, button1, QString(), 0, -1, &box_);
}

// done() hides the box and ends its event loop, past its refusal of the
// close and of Escape; no button was pressed, so its answer is -1. The
// window manager may leave the keyboard nowhere once the box is gone, so
// the parent's window takes it back.
void StepBox::Close() {
    if (!box_) return;
    QPointer<QWidget> parent = box_->parentWidget();
    box_->done(QDialog::Rejected);
    if (parent && parent->window()->isVisible()) parent->window()->activateWindow();
}

int CaptionWidth(const QWidget* window, const QString& caption) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const int button = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return QFontMetrics(font).horizontalAdvance(caption) + 4 * button;
}

int ExecModal(QDialog* dialog) {
    if (!dialog) return QDialog::Rejected;
    if (Handler()) {
        DialogRequest request{
            DialogKind::Modal, dialog->parentWidget(), dialog->windowTitle(), QString(), QStringList(), -1, -1, dialog};
        int answer = Handler()(request);
        if (answer != testing::kShowForReal) return answer;
    }
    return dialog->QDialog::exec();
}

namespace testing {

DialogHandler SetDialogHandler(DialogHandler handler) {
    DialogHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

}  // namespace testing
}  // namespace gui
