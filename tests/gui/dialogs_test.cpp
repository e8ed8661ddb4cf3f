// The dialog host and the small dialogs: every box and modal dialog reaches
// the host's handler, an unscripted one fails the test; real boxes answer
// with the button number and, without an Escape button, ignore Escape and
// the close of their window; the multi-purpose dialog, the preparing box,
// the text pane's insert at the cursor and the on-or-off wait cursor.
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "gui/guitest.h"
#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/waitcursor.h"
#include "install/crossinstall/wizard/wizard.h"

namespace {

using gui::DialogKind;
using guitest::DialogScript;

// Three boxes are scripted in the order they are shown; each call must return its scripted number,
// and every request is recorded so its parent, text and buttons can be checked afterwards.
TEST(DialogHostTest, EveryBoxPassesTheHostWithItsButtons) {
    QWidget parent;
    DialogScript script;
    // Each entry gives the kind, the caption to match and the button number the matching call
    // returns.
    script.Box(DialogKind::Warning, "Warning", 1)
        .Box(DialogKind::Critical, "Stop", 0)
        .Box(DialogKind::Information, "Reboot", 1);
    EXPECT_EQ(gui::Warning(&parent, QStringLiteral("Warning"), QStringLiteral("Settings change"),
                           QStringLiteral("Continue"), QStringLiteral("Cancel")),
              1);
    EXPECT_EQ(gui::Critical(&parent, QStringLiteral("Stop"), QStringLiteral("Cannot cancel"), QStringLiteral("OK")), 0);
    // The second button is empty, so the text after it is expected to be dropped and only Now
    // recorded; Escape number 5 names no button.
    EXPECT_EQ(gui::Information(&parent, QStringLiteral("Reboot"), QStringLiteral("Now?"), QStringLiteral("Now"),
                               QString(), QStringLiteral("Never shown without a second"), 0, 5),
              1);
    ASSERT_EQ(script.Seen().size(), 3u);
    const gui::DialogRequest& first = script.Seen()[0];
    EXPECT_EQ(first.parent, &parent);
    EXPECT_EQ(first.text, QStringLiteral("Settings change"));
    EXPECT_EQ(first.buttons, (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
    // Warning was passed no default or Escape number, so default 0 and Escape -1 are expected.
    EXPECT_EQ(first.defaultButton, 0);
    EXPECT_EQ(first.escapeButton, -1);
    EXPECT_EQ(script.Seen()[2].buttons, QStringList{QStringLiteral("Now")});
    EXPECT_EQ(script.Seen()[2].escapeButton, -1) << "an Escape number without its button means none";
}

TEST(DialogHostTest, ModalDialogsPassTheHostThroughExec) {
    MultiPurposeDisplay_Impl dialog(nullptr, nullptr, true, 0xd0);
    int okSlot = 0;
    // okSlot counts clicks that reach a receiver outside the dialog, showing that the scripted
    // handler pressed the real button.
    QObject::connect(dialog.pbOk, &QPushButton::clicked, [&] { ++okSlot; });
    DialogScript script;
    // The handler registered under this class name runs in place of an event loop; it clicks OK,
    // and its return value becomes the result of exec, Accepted after the click.
    script.Modal("MultiPurposeDisplay_Impl", [](QDialog* d) {
        static_cast<MultiPurposeDisplay*>(d)->pbOk->click();
        return d->result();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(okSlot, 1);
}

// A box or dialog with no script, or one that disagrees with the script, is reported as a
// non-fatal failure; EXPECT_NONFATAL_FAILURE catches it and checks its message.
TEST(DialogHostTest, AnUnscriptedBoxFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(gui::Warning(nullptr, QStringLiteral("Surprise"), QStringLiteral("text")),
                            "unexpected warning box \"Surprise\"");
    EXPECT_NONFATAL_FAILURE(
        {
            MultiPurposeDisplay_Impl dialog;
            dialog.exec();
        },
        "unexpected modal dialog");
    EXPECT_NONFATAL_FAILURE(
        {
            DialogScript script;
            script.Box(DialogKind::Critical, "Expected", 0);
            gui::Critical(nullptr, QStringLiteral("Other"), QStringLiteral("text"));
        },
        "expected critical box \"Expected\", got critical box \"Other\"");
    // The failure can only come when the script leaves scope at the end of the block, with its box
    // never shown.
    EXPECT_NONFATAL_FAILURE(
        {
            DialogScript script;
            script.Box(DialogKind::Information, "Never", 0);
        },
        "\"Never\" never came");
}

// A box shown for real: from inside its event loop, Escape and a close are
// tried first, then a button is clicked.
struct RealBoxCase {
    // SCOPED_TRACE prints this text so that a failing case names itself.
    const char* reason;
    QStringList buttons;
    // The index of the button that Escape or a close answers, or -1 for none.
    int escapeButton;
    int clicked;  // -1: none, the Escape key answers
    // The number Warning must return.
    int expected;
};

TEST(DialogHostTest, RealBoxesAnswerTheButtonNumber) {
    const QStringList three = {QStringLiteral("Zero"), QStringLiteral("One"), QStringLiteral("Two")};
    const RealBoxCase cases[] = {
        {"no Escape button: Escape and close are ignored, the click answers", three, -1, 1, 1},
        {"a single button is no Escape button either", {QStringLiteral("OK")}, -1, 0, 0},
        {"with an Escape button Escape answers it", three, 2, -1, 2},
        {"with an Escape button the close answers it", three, 1, -2, 1},
    };
    for (const RealBoxCase& c : cases) {
        SCOPED_TRACE(c.reason);
        // A handler returning kShowForReal makes the host show a real QMessageBox; the handler
        // that was there before is put back after each case.
        auto previous =
            gui::testing::SetDialogHandler([](const gui::DialogRequest&) { return gui::testing::kShowForReal; });
        bool stillUp = false;
        // A zero-delay single shot runs only once the box's own event loop is turning, so by then
        // the active modal widget is the box.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // -2 closes the window and nothing else; with an Escape button, that close alone must
            // give the Escape number.
            if (c.clicked == -2) {
                box->close();
                return;
            }
            // Escape is pressed first in every other case; with clicked at -1 it alone must
            // answer, otherwise the box must survive Escape and a close before the click answers.
            QTest::keyClick(box, Qt::Key_Escape);
            if (c.clicked < 0) return;
            box->close();
            // Read between the close and the click, because the click takes the box down.
            stillUp = box->isVisible();
            box->buttons().at(c.clicked)->click();
        });
        // QStringList::value gives an empty string past the end, so the one-button case passes an
        // empty second and third button.
        int answer = gui::Warning(nullptr, QStringLiteral("Caption"), QStringLiteral("<b>plain</b>"),
                                  c.buttons.value(0), c.buttons.value(1), c.buttons.value(2), 0, c.escapeButton);
        gui::testing::SetDialogHandler(std::move(previous));
        EXPECT_EQ(answer, c.expected);
        // stillUp is only set in the cases that click.
        if (c.clicked >= 0) {
            EXPECT_TRUE(stillUp);
        }
    }
}

TEST(MultiPurposeDisplayTest, FormHasItsDefaultsAndOkAccepts) {
    QWidget wizard;
    MultiPurposeDisplay_Impl dialog(&wizard, nullptr, true, 0xd0);
    EXPECT_STREQ(dialog.metaObject()->className(), "MultiPurposeDisplay_Impl");
    EXPECT_STREQ(dialog.metaObject()->superClass()->className(), "MultiPurposeDisplay");
    EXPECT_EQ(dialog.objectName(), QStringLiteral("MultiPurposeDisplay"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("MultiPurposeDisplay"));
    // 485 by 311 is the form's own size; the title bar is expected to have no close button.
    EXPECT_EQ(dialog.size(), QSize(485, 311));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.lblPreBox->text(), QStringLiteral("Add your text here using localization functions."));
    EXPECT_EQ(dialog.lblPostBox->text(), QStringLiteral("Add your text here if you want to."));
    EXPECT_TRUE(dialog.mleMultiPurpose->isReadOnly());
    EXPECT_EQ(dialog.pbOk->text(), QStringLiteral("&OK"));
    EXPECT_TRUE(dialog.pbOk->isDefault());
    EXPECT_EQ(dialog.pbCancel->text(), QStringLiteral("&Cancel"));
    EXPECT_FALSE(dialog.windowIcon().isNull());

    // show() keeps the event loop out of the test; Cancel must leave the dialog up, while OK hides
    // it with the result Accepted.
    dialog.show();
    dialog.pbCancel->click();
    EXPECT_TRUE(dialog.isVisible()) << "the form connects Cancel to nothing";
    dialog.pbOk->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // A name passed as the second argument replaces the default object name MultiPurposeDisplay.
    MultiPurposeDisplay_Impl named(nullptr, "readme");
    EXPECT_EQ(named.objectName(), QStringLiteral("readme"));
}

// The panes are filled piece by piece; a piece lands at the cursor, also in
// a read-only pane, and the next piece follows it.
TEST(TextPaneTest, InsertPutsTextAtTheCursor) {
    MultiPurposeDisplay_Impl dialog;
    TextPane* pane = dialog.mleMultiPurpose;
    // The cursor follows each piece, so three inserts into an empty pane read as the pieces
    // joined.
    pane->insert(QStringLiteral("\n"));
    pane->insert(QStringLiteral("first"));
    pane->insert(QStringLiteral("\n"));
    EXPECT_EQ(pane->text(), QStringLiteral("\nfirst\n"));
    pane->setCursorPosition(0, 0);
    int line = -1, column = -1;
    pane->getCursorPosition(&line, &column);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(column, 0);
    pane->setCursorPosition(1, 2);
    pane->insert(QStringLiteral("\t日本"));
    EXPECT_EQ(pane->textLine(1), QStringLiteral("fi\t日本rst"));
    pane->setCursorPosition(2, 0);
    pane->insert(QStringLiteral("second\n"));
    EXPECT_EQ(pane->numLines(), 4);
    EXPECT_EQ(pane->text(), QStringLiteral("\nfi\t日本rst\nsecond\n"));
    pane->setCursorPosition(99, 99);
    pane->getCursorPosition(&line, &column);
    EXPECT_EQ(line, 3) << "the position is clamped to the text";
    EXPECT_EQ(pane->textLine(7), QString());
    // A cleared pane still counts as one empty line.
    pane->clear();
    EXPECT_EQ(pane->numLines(), 1);
}

TEST(TSYMBoxTest, BoxIsCentredOverItsParent) {
    Wizard wizard;
    wizard.setGeometry(100, 200, 600, 400);
    TSYMBox box(&wizard, nullptr, true, 0xd0);
    EXPECT_EQ(box.objectName(), QStringLiteral("TSYMBox"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("TSYMBox"));
    // The box is 300 by 50, so over a 600 by 400 wizard at (100,200) it sits at (250,375).
    EXPECT_EQ(box.pos(), QPoint(100 + (600 - 300) / 2, 200 + (400 - 50) / 2));
    EXPECT_EQ(box.lblBody->text(), QStringLiteral("Insert message here."));
    EXPECT_TRUE(box.lblIcon->hasScaledContents());
    EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(box.isWindow());

    box.show();
    // The box is shown without a modal loop here, so Escape has no dialog to reject and must leave
    // it visible.
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_TRUE(box.isVisible()) << "Escape does not take the box down; the program hides it";
    box.hide();

    // Default construction gives no parent and no modality.
    TSYMBox loose;
    EXPECT_EQ(loose.pos(), QWidget().pos()) << "without a parent the box stays where the toolkit puts it";
    EXPECT_EQ(loose.windowModality(), Qt::NonModal);
}

// A caption longer than the box has room for in its title bar widens it:
// beside the bar's buttons, the whole text in the title font, bold.
TEST(TSYMBoxTest, BoxIsAsWideAsItsCaptionNeeds) {
    Wizard wizard;
    wizard.setGeometry(100, 200, 900, 400);
    const QString caption = QStringLiteral("Preparing to remove the earlier installation of KX Tessaly");
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    // The caption's advance in the bold title font, plus three title-bar heights of room for the
    // bar's buttons.
    const int needed = QFontMetrics(titleFont).horizontalAdvance(caption) +
                       3 * wizard.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &wizard);
    // The caption has to be wider than the 300-pixel box, or no widening would be tested.
    ASSERT_GT(needed, 300);

    TSYMBox box(&wizard, nullptr, true, 0xd0);
    box.setWindowTitle(caption);
    EXPECT_GE(box.width(), needed);
    EXPECT_EQ(50, box.height());
    // A tolerance of one pixel allows for the half pixel an odd width leaves when halved.
    EXPECT_NEAR(box.x() + box.width() / 2, 100 + 900 / 2, 1) << "still centred";
    EXPECT_EQ(200 + (400 - 50) / 2, box.y());
    const int wide = box.width();
    // The width only grows, so a short caption keeps the wider box.
    box.setWindowTitle(QStringLiteral("Short"));
    EXPECT_EQ(wide, box.width()) << "a shorter caption leaves the width";

    TSYMBox loose;
    const QPoint where = loose.pos();
    loose.setWindowTitle(caption);
    EXPECT_GE(loose.width(), needed);
    EXPECT_EQ(where, loose.pos()) << "without a parent the box stays where the toolkit puts it";
}

TEST(WaitCursorTest, CursorIsOnOrOffNeverStacked) {
    // The test needs a start with no override cursor, because one left behind would break the
    // counts.
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    // Two sets make one override and not a stack of two, so a single restore removes it and a
    // second restore finds nothing to remove.
    gui::SetWaitCursor();
    gui::SetWaitCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(gui::WaitCursorShown());
    gui::RestoreCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "one restore after two sets brings the cursor back";
    EXPECT_FALSE(gui::WaitCursorShown());
    gui::RestoreCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The cursor can be set again after a restore, and is restored at the end so later tests start
    // without it.
    gui::SetWaitCursor();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    gui::RestoreCursor();
}

}  // namespace
