// The wizard's Qt 2 page model: appropriate pages skipped both ways, page
// flags applied on every show, Next or Finish by position, removed pages
// kept, buttons the program hid staying hidden; Cancel's connection to
// reject that the program can cut; Escape and close going to the wizard's
// own close handling; the program's Finish slots running before the wizard
// ends.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/guitest.h"
#include "install/crossinstall/wizard/windowflags.h"
#include "install/crossinstall/wizard/wizard.h"

namespace {

// A wizard of four pages A, B, C, D whose close handling and next() a test
// can replace, as the program's wizards do.
class TestWizard : public Wizard {
public:
    // Each page is a QLabel whose text is its letter, so Current() can name the shown page. The
    // labels are children of the wizard and are also kept in pages, so a test still reaches a page
    // by its index after removePage has taken it out of the wizard's own list.
    TestWizard() {
        for (const char* name : {"A", "B", "C", "D"}) {
            auto* page = new QLabel(QString::fromLatin1(name), this);
            pages.push_back(page);
            addPage(page, QStringLiteral("Title ") + QString::fromLatin1(name));
        }
    }

    // Indexes the vector filled at construction, not the wizard's current list, so P(2) is still C
    // after B has been removed. There is no bounds check: only 0 to 3 are valid.
    QWidget* P(int i) const { return pages[static_cast<size_t>(i)]; }
    std::string Current() const {
        // qobject_cast yields null when there is no current page or the page is not a QLabel, and
        // that case reports "none".
        auto* label = qobject_cast<QLabel*>(currentPage());
        return label ? label->text().toStdString() : std::string("none");
    }

    // Counts the call, then defers to the base so the page still moves.
    // NextButtonCallsTheReplacedNext relies on this count to show that a Next click reaches the
    // override through virtual dispatch.
    void next() override {
        ++nextCalls;
        Wizard::next();
    }

    // When set, it replaces the close handling entirely and the base closeEvent is not called, so
    // the test decides whether the event is accepted or ignored.
    std::function<void(QCloseEvent*)> onClose;
    int nextCalls = 0;
    std::vector<QWidget*> pages;

protected:
    // An empty std::function tests false, so clearing onClose brings back the wizard's ordinary
    // close handling.
    void closeEvent(QCloseEvent* event) override {
        if (onClose) {
            onClose(event);
        } else {
            Wizard::closeEvent(event);
        }
    }
};

// One step of a page-flow case. page is read only for Show, and expected is the letter Current()
// must report after the step.
struct Move {
    enum { Next, Back, Show } kind;
    int page;  // for Show
    const char* expected;
};

// inappropriate lists page indices that get setAppropriate(false) before the wizard is shown.
struct PageFlowCase {
    const char* reason;
    std::vector<int> inappropriate;
    std::vector<Move> moves;
};

// Worked case: marking B (index 1) sends Next from A to C, and Back from C returns to A. The last
// case shows that showPage can land on an inappropriate C, and that Back from C then finds B.
const PageFlowCase kPageFlow[] = {
    {"every page appropriate: next and back walk one by one",
     {},
     {{Move::Next, 0, "B"}, {Move::Next, 0, "C"}, {Move::Back, 0, "B"}, {Move::Back, 0, "A"}, {Move::Back, 0, "A"}}},
    {"an inappropriate page is skipped both ways", {1}, {{Move::Next, 0, "C"}, {Move::Back, 0, "A"}}},
    {"two inappropriate pages in a row", {1, 2}, {{Move::Next, 0, "D"}, {Move::Back, 0, "A"}}},
    {"past the last page next stays on it", {}, {{Move::Show, 3, "D"}, {Move::Next, 0, "D"}}},
    {"with every later page inappropriate next falls on the last page",
     {2, 3},
     {{Move::Show, 1, "B"}, {Move::Next, 0, "D"}, {Move::Back, 0, "B"}}},
    {"showPage reaches an inappropriate page", {2}, {{Move::Show, 2, "C"}, {Move::Back, 0, "B"}}},
};

TEST(WizardTest, NextAndBackSkipPagesThatAreNotAppropriate) {
    for (const PageFlowCase& c : kPageFlow) {
        SCOPED_TRACE(c.reason);
        TestWizard wizard;
        // Flags are set before show, so the first show already sees them. No case marks A, since
        // every case expects the wizard to start on A.
        for (int i : c.inappropriate) wizard.setAppropriate(wizard.P(i), false);
        wizard.show();
        EXPECT_EQ(wizard.Current(), "A") << "a shown wizard starts on its first page";
        for (const Move& m : c.moves) {
            // Next goes through a button click while Back calls the slot directly, so both the
            // button wiring and the slot are exercised.
            if (m.kind == Move::Next) wizard.nextButton()->click();
            if (m.kind == Move::Back) wizard.back();
            if (m.kind == Move::Show) wizard.showPage(wizard.P(m.page));
            EXPECT_EQ(wizard.Current(), m.expected);
        }
    }
}

TEST(WizardTest, NextButtonCallsTheReplacedNext) {
    TestWizard wizard;
    wizard.show();
    wizard.nextButton()->click();
    EXPECT_EQ(wizard.nextCalls, 1);
    EXPECT_EQ(wizard.Current(), "B");
    wizard.backButton()->click();
    EXPECT_EQ(wizard.Current(), "A");
}

TEST(WizardTest, PageFlagsApplyWhenThePageIsShown) {
    TestWizard wizard;
    wizard.show();
    // Flags are stored for B and C while A is current. The checks below expect A's buttons to be
    // untouched by them.
    wizard.setNextEnabled(wizard.P(1), false);
    wizard.setBackEnabled(wizard.P(2), false);
    wizard.setHelpEnabled(wizard.P(1), false);
    EXPECT_TRUE(wizard.nextButton()->isEnabled()) << "page A keeps its own flags";
    EXPECT_FALSE(wizard.backButton()->isEnabled()) << "nothing before the first page";

    // Moving to B applies the flags stored for B.
    wizard.next();
    EXPECT_FALSE(wizard.nextButton()->isEnabled());
    EXPECT_TRUE(wizard.backButton()->isEnabled());
    EXPECT_FALSE(wizard.helpButton()->isEnabled());
    wizard.setNextEnabled(wizard.P(1), true);
    EXPECT_TRUE(wizard.nextButton()->isEnabled()) << "a flag of the current page applies at once";

    wizard.next();
    EXPECT_FALSE(wizard.backButton()->isEnabled());
    // With A and B inappropriate, C has no appropriate page before it, so Back stays off even
    // after C's own back flag is turned on.
    wizard.setAppropriate(wizard.P(0), false);
    wizard.setAppropriate(wizard.P(1), false);
    wizard.setBackEnabled(wizard.P(2), true);
    EXPECT_FALSE(wizard.backButton()->isEnabled()) << "no appropriate page before C";
    wizard.setAppropriate(wizard.P(1), true);
    // C is shown again before the check, so the Back state is judged after a show, with B
    // appropriate again.
    wizard.showPage(wizard.P(2));
    EXPECT_TRUE(wizard.backButton()->isEnabled());
}

TEST(WizardTest, FinishReplacesNextOnTheLastPage) {
    TestWizard wizard;
    wizard.show();
    EXPECT_TRUE(wizard.nextButton()->isVisible());
    EXPECT_FALSE(wizard.finishButton()->isVisible());
    // D is the last page, so Finish takes Next's place. Finish starts disabled until
    // setFinishEnabled.
    wizard.showPage(wizard.P(3));
    EXPECT_FALSE(wizard.nextButton()->isVisible());
    EXPECT_TRUE(wizard.finishButton()->isVisible());
    EXPECT_FALSE(wizard.finishButton()->isEnabled()) << "Finish is off until the program enables it";
    wizard.setFinishEnabled(wizard.P(3), true);
    EXPECT_TRUE(wizard.finishButton()->isEnabled());

    // With D inappropriate, C is the last appropriate page, so showing C gives Finish rather than
    // Next.
    wizard.setAppropriate(wizard.P(3), false);
    wizard.showPage(wizard.P(2));
    EXPECT_FALSE(wizard.nextButton()->isVisible()) << "the last page is not appropriate: C ends the wizard";
    EXPECT_TRUE(wizard.finishButton()->isVisible());
}

TEST(WizardTest, TitlesFollowTheCurrentPage) {
    TestWizard wizard;
    wizard.show();
    EXPECT_EQ(wizard.title(wizard.P(1)), QStringLiteral("Title B"));
    // The title is changed while B is not yet shown, so the change must appear when B is shown.
    wizard.setTitle(wizard.P(1), QStringLiteral("Licence"));
    wizard.next();
    QLabel* titleLabel = nullptr;
    // The title label is found by its text among the wizard's child labels. Page labels hold
    // single letters, so only the title label can match "Licence".
    for (QLabel* label : wizard.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Licence")) titleLabel = label;
    }
    ASSERT_NE(titleLabel, nullptr);
    EXPECT_TRUE(titleLabel->isVisible());
    // A widget never added as a page has an empty title. It is parented to the wizard, so it is
    // deleted along with it.
    EXPECT_EQ(wizard.title(new QLabel(&wizard)), QString());
}

TEST(WizardTest, RemovedPageKeepsItsWidgetAndLeavesTheFlow) {
    TestWizard wizard;
    wizard.show();
    // QPointer turns null if B is deleted, which the ASSERT below uses to show that removePage
    // keeps the widget.
    QPointer<QWidget> b = wizard.P(1);
    wizard.showPage(b);
    ASSERT_TRUE(b->isVisible());
    // B is current, so removing it falls back to the page before it, A.
    wizard.removePage(b);
    EXPECT_EQ(wizard.Current(), "A") << "the page before the removed current page is shown";
    EXPECT_EQ(wizard.pageCount(), 3);
    EXPECT_EQ(wizard.indexOf(b), -1);
    ASSERT_FALSE(b.isNull()) << "removing a page never deletes it";
    EXPECT_TRUE(wizard.isAncestorOf(b));
    EXPECT_FALSE(b->isVisible());
    b->setObjectName(QStringLiteral("still usable"));
    // From A, Next reaches C because B is no longer in the list.
    wizard.next();
    EXPECT_EQ(wizard.Current(), "C");

    // A is removed while C is current, which makes C the first page. Removing C then leaves D,
    // with nothing before it, so Back is off.
    wizard.removePage(wizard.P(0));
    wizard.removePage(wizard.P(2));
    EXPECT_EQ(wizard.Current(), "D") << "a removed current first page gives way to the new first page";
    EXPECT_FALSE(wizard.backButton()->isEnabled());
    // Re-adding B appends it after D, at index 1. Adding it a second time leaves the count at 2.
    wizard.addPage(b, QStringLiteral("again"));
    EXPECT_EQ(wizard.page(1), b.data());
    wizard.addPage(b, QStringLiteral("twice"));
    EXPECT_EQ(wizard.pageCount(), 2) << "a page is in the list once";
}

TEST(WizardTest, ButtonsTheProgramHidStayHiddenAcrossPages) {
    TestWizard wizard;
    // Hidden before show, so each page change below must not show these buttons again.
    wizard.helpButton()->hide();
    wizard.backButton()->hide();
    wizard.cancelButton()->hide();
    wizard.show();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        wizard.showPage(wizard.P(i));
        EXPECT_FALSE(wizard.helpButton()->isVisible());
        EXPECT_FALSE(wizard.backButton()->isVisible());
        EXPECT_FALSE(wizard.cancelButton()->isVisible());
    }
    wizard.showPage(wizard.P(1));
    // Next is hidden on B, and moving to C and back to B must not show it again.
    wizard.nextButton()->hide();
    wizard.next();
    wizard.back();
    EXPECT_FALSE(wizard.nextButton()->isVisible()) << "the layout never shows Next again";
    // Once the test shows the buttons again, the wizard's layout governs Next again. On the last
    // page D, Finish replaces Next, while Back stays visible.
    wizard.nextButton()->show();
    wizard.backButton()->show();
    EXPECT_TRUE(wizard.nextButton()->isVisible());
    wizard.showPage(wizard.P(3));
    EXPECT_FALSE(wizard.nextButton()->isVisible()) << "the layout still decides after a show";
    EXPECT_TRUE(wizard.backButton()->isVisible());
}

TEST(WizardTest, CancelRejectsUntilTheProgramCutsTheConnection) {
    {
        TestWizard wizard;
        wizard.show();
        // With the default connection, Cancel calls reject, which hides the wizard with the
        // Rejected result.
        wizard.cancelButton()->click();
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_EQ(wizard.result(), QDialog::Rejected);
    }
    TestWizard wizard;
    int cancels = 0;
    // disconnect returns true only when a clicked()-to-reject() connection existed, so the ASSERT
    // also checks the default wiring. After it, a click runs only the counting lambda and the
    // wizard stays up.
    ASSERT_TRUE(QObject::disconnect(wizard.cancelButton(), SIGNAL(clicked()), &wizard, SLOT(reject())));
    QObject::connect(wizard.cancelButton(), &QPushButton::clicked, [&] { ++cancels; });
    wizard.show();
    wizard.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(wizard.isVisible());
}

TEST(WizardTest, EscapeAndCloseGoToTheWizardsCloseHandling) {
    TestWizard wizard;
    auto* field = new QLineEdit(wizard.P(0));
    int closes = 0;
    wizard.onClose = [&](QCloseEvent* event) {
        ++closes;
        // Ignoring the event refuses the close, so the wizard stays visible for the next key
        // press.
        event->ignore();
    };
    // With Cancel's reject connection cut, the wizard can end only through the close handling
    // under test.
    QObject::disconnect(wizard.cancelButton(), SIGNAL(clicked()), &wizard, SLOT(reject()));
    wizard.show();
    QTest::keyClick(&wizard, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    // field sits on page A, which is current, so the key goes to the line edit first and must
    // still reach the wizard's close handling.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(closes, 2) << "Escape in a child reaches the wizard";
    wizard.close();
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(wizard.isVisible()) << "the close was refused";

    // From here the base closeEvent runs, and the test expects Escape to reject the wizard.
    wizard.onClose = nullptr;
    QTest::keyClick(&wizard, Qt::Key_Escape);
    EXPECT_FALSE(wizard.isVisible()) << "the ordinary close rejects the wizard";
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
}

TEST(WizardTest, FinishSlotsRunBeforeTheWizardEnds) {
    TestWizard wizard;
    std::vector<std::string> order;
    // Runs on the Finish click. The expected order needs every slot the program connected to
    // Finish to run, and see the wizard still up, before the wizard ends.
    QObject::connect(wizard.finishButton(), &QPushButton::clicked, [&] {
        order.push_back(wizard.isVisible() ? "first slot, wizard up" : "first slot, wizard gone");
    });
    QObject::connect(&wizard, &QDialog::accepted, [&] { order.push_back("accepted"); });
    // help() emits helpClicked, which marks a second program slot on Finish. accepted must come
    // after it.
    QObject::connect(wizard.finishButton(), SIGNAL(clicked()), &wizard, SLOT(help()));
    QObject::connect(&wizard, &Wizard::helpClicked, [&] { order.push_back("second slot"); });
    // Finish is enabled on D before D is shown, so the button is usable as soon as D appears.
    wizard.setFinishEnabled(wizard.P(3), true);
    wizard.show();
    wizard.showPage(wizard.P(3));

    QEventLoop loop;
    QObject::connect(&wizard, &QDialog::finished, &loop, &QEventLoop::quit);
    // The click is posted with a zero timer so it happens inside loop.exec(), while the loop can
    // still receive finished.
    QTimer::singleShot(0, wizard.finishButton(), &QPushButton::click);
    // If finished never arrives, the loop quits after five seconds and the order check fails
    // instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(order, (std::vector<std::string>{"first slot, wizard up", "second slot", "accepted"}));
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

struct FlagCase {
    const char* reason;
    uint32_t qt2;
    Qt::WindowFlags expected;
};

TEST(WindowFlagsTest, Qt2FlagsMapToTheirQt6Equivalents) {
    // clang-format off
    const FlagCase cases[] = {
        {"no flags: the window system's decoration", 0, Qt::Dialog},
        {"0xd0 title bar and dialog border, no system menu: no close button", 0xd0,
         Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint},
        {"0x3b0 normal border, title, system menu, minimize", 0x3b0,
         Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint},
        {"customized without border or title: frameless", gui::WStyle_Customize,
         Qt::Dialog | Qt::CustomizeWindowHint | Qt::FramelessWindowHint},
        {"maximize, context help, stays on top", gui::WStyle_Customize | gui::WStyle_Title | gui::WStyle_Maximize |
                                                    gui::WStyle_ContextHelp | gui::WStyle_StaysOnTop,
         Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint |
             Qt::WindowContextHelpButtonHint | Qt::WindowStaysOnTopHint},
        {"a tool window", gui::WStyle_Tool, Qt::Tool},
        {"modality is not a window flag", gui::WType_Modal | gui::WType_TopLevel, Qt::Dialog},
    };
    // clang-format on
    for (const FlagCase& c : cases) {
        // Each case passes Qt::Dialog as the base. Zero bits give the base alone, the tool bit
        // replaces it with Qt::Tool, and the modality bits add nothing.
        EXPECT_EQ(gui::WindowFlagsOf(c.qt2, Qt::Dialog), c.expected) << c.reason;
    }
    // The last argument is the same value as the third case, so minimize must be on and maximize
    // off. The name becomes the objectName.
    Wizard wizard(nullptr, "uninstall", false, 0x3b0);
    EXPECT_EQ(wizard.objectName(), QStringLiteral("uninstall"));
    EXPECT_TRUE(wizard.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(wizard.windowFlags() & Qt::WindowMaximizeButtonHint);
}

}  // namespace
