// Both wizards as a user sees them, filled from the shipped English and
// German catalogues through their real start-up: every page keeps the
// form's size, every text fits the place it is given, the title bands sit
// at the same place on every page and span it, and Enter presses the
// visible default action.
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QTest>

#include "gui/flowfixture.h"
#include "install/crossinstall/wizard/uninstaller_impl.h"

namespace {

class PagesUninstaller : public Uninstaller_Impl {
public:
    PagesUninstaller(CommandLine* cmd, const char* setupDir)
        : Uninstaller_Impl(cmd, setupDir, nullptr, "uninstall", false, 0x3b0) {}
};

// The texts of a page that do not fit their widgets: a wrapping text needs
// its height at its width and its longest word; any other its size hint.
std::string Misfits(QWidget* page) {
    std::string out;
    QList<QWidget*> widgets = page->findChildren<QWidget*>();
    widgets.prepend(page);
    for (QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        QString text;
        bool wraps = false;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            wraps = label->wordWrap();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            wraps = button->hasHeightForWidth();
        }
        if (text.isEmpty()) continue;
        const QSize have = w->size();
        const QSize hint = w->sizeHint();
        const bool fits =
            wraps ? w->heightForWidth(have.width()) <= have.height() && w->minimumSizeHint().width() <= have.width()
                  : hint.width() <= have.width() && hint.height() <= have.height();
        if (!fits) {
            out += w->objectName().toStdString() + " \"" + text.toStdString() + "\" has " +
                   std::to_string(have.width()) + "x" + std::to_string(have.height()) + ", needs " +
                   std::to_string(hint.width()) + "x" + std::to_string(hint.height()) + "\n";
        }
    }
    return out;
}

// The page's title band: its first frame drawn as a box.
QFrame* Band(QWidget* page) {
    for (QFrame* frame : page->findChildren<QFrame*>()) {
        if (frame->frameShape() == QFrame::Box) return frame;
    }
    return nullptr;
}

// Shows each page of the wizard in turn and checks it as the user sees it.
void CheckPages(Wizard& wizard, QSize formSize) {
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    QPoint bandAt(-1, -1);
    for (int i = 0; i < wizard.pageCount(); ++i) {
        QWidget* page = wizard.page(i);
        SCOPED_TRACE(page->objectName().toStdString());
        wizard.showPage(page);
        guitest::ProcessUntil([] { return false; }, 50);
        EXPECT_EQ(formSize, wizard.size());
        // The page's texts and the wizard's own (page title, buttons).
        EXPECT_EQ("", Misfits(&wizard));
        QFrame* band = Band(page);
        ASSERT_NE(nullptr, band);
        EXPECT_EQ(page->width(), band->width()) << "the band spans the page";
        const QPoint at = band->mapTo(&wizard, QPoint(0, 0));
        if (bandAt.x() < 0) bandAt = at;
        EXPECT_EQ(bandAt, at) << "the band sits where it sits on the first page";
    }
}

class WizardPagesTest : public FlowFixture {};

TEST_F(WizardPagesTest, InstallWizardPagesFitTheirTextsInEveryLanguage) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        FreshMachine();
        // An earlier installation keeps every page in the wizard.
        Older56();
        FlowSetup& w = StartWizard({"-l", language});
        ASSERT_EQ(10, w.pageCount());
        w.FillSummary();
        w.SetResultText();
        CheckPages(w, QSize(504, 374));
        w.hide();
    }
}

TEST_F(WizardPagesTest, UninstallWizardPagesFitTheirTextsInEveryLanguage) {
    const std::string dir = "C:\\Program Files\\KX Tessaly";
    win::_mkdir("C:\\Program Files");
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        win::_mkdir(dir.c_str());
        WriteWin((dir + "\\kxtessald.exe").c_str(), "server");
        String root(dir.c_str());
        ASSERT_EQ(0, ZRK::SetRegistryValue("TSYROOT", &root));
        CmdArgs cmd({"-r", "-l", language});
        PagesUninstaller wizard(cmd.get(), kSetupDir);
        ASSERT_EQ(3, wizard.pageCount());
        CheckPages(wizard, QSize(497, 373));
        wizard.hide();
    }
}

// Enter presses Next where Next shows and Finish where only Finish shows;
// a disabled Next (the licence not accepted) does nothing.
TEST_F(WizardPagesTest, EnterPressesTheVisibleDefaultAction) {
    FlowSetup& w = StartWizard();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    struct Step {
        const char* why;
        QWidget* before;
        std::function<void()> prepare;
        QWidget* after;
    } steps[] = {
        {"Next on the welcome page", w.Welcome, [] {}, w.License},
        {"Next disabled while No is chosen", w.License, [] {}, w.License},
        {"Next once the licence is accepted", w.License, [&] { w.rbLicenseYes->click(); }, w.InstallSettings},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        ASSERT_EQ(s.before, Page());
        s.prepare();
        EXPECT_TRUE(w.nextButton()->isDefault());
        EXPECT_FALSE(w.helpButton()->isDefault());
        QTest::keyClick(&w, Qt::Key_Return);
        EXPECT_EQ(s.after, Page());
    }
    // On the completion page only Finish shows: Enter ends the wizard.
    guitest::DialogScript script;
    w.close();
    ASSERT_FALSE(w.isVisible());
    FlowSetup& again = StartWizard();
    again.cancelButton()->click();
    ASSERT_EQ(again.InstallComplete, Page());
    EXPECT_TRUE(again.finishButton()->isDefault());
    EXPECT_FALSE(again.nextButton()->isDefault());
    QTest::keyClick(&again, Qt::Key_Return);
    EXPECT_FALSE(again.isVisible());
}

}  // namespace
