// The install wizard's form as built, before any text is replaced: its
// name, size and caption, the ten pages with their titles, every widget with
// its class, place, default text and focus policy, the first choices of the
// radio buttons, the panes' states, the tab order, the title bands' palette
// and pictures, and the RemoveSettings contents filling their page.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "gui/formcheck.h"
#include "install/crossinstall/wizard/setup.h"
#include "install/crossinstall/wizard/setupimages.h"
#include "install/crossinstall/wizard/textpane.h"

namespace {

TEST(SetupFormTest, NameSizeCaptionAndIcon) {
    ::Setup unnamed;
    // A wizard built with no arguments must carry the object name, size, caption, focus policy and
    // cursor shape it was built with. Names and captions are compared as std::string so that a
    // failure prints readable text.
    EXPECT_EQ("Setup", unnamed.objectName().toStdString());
    EXPECT_EQ(QSize(504, 374), unnamed.size());
    EXPECT_EQ("KX TessAly Setup", unnamed.windowTitle().toStdString());
    EXPECT_EQ(Qt::StrongFocus, unnamed.focusPolicy());
    EXPECT_EQ(Qt::ArrowCursor, unnamed.cursor().shape());
    // availableSizes() lists the sizes the window icon was built from. value(0) returns an empty
    // QSize when that list is empty, so a missing icon fails this check instead of indexing past
    // the end.
    EXPECT_EQ(QSize(16, 16), unnamed.windowIcon().availableSizes().value(0));

    ::Setup named(nullptr, "setup", false, 0x3b0);
    // The second constructor argument names the object and replaces the default name checked
    // above. The remaining arguments are passed but nothing here checks their effect.
    EXPECT_EQ("setup", named.objectName().toStdString());
}

TEST(SetupFormTest, TenPagesInOrderWithTheirTitles) {
    ::Setup wizard;
    // Each pair holds a page's object name and the title that page must show, listed in the order
    // the pages must appear. An empty title is expected on the first page and the last.
    formcheck::ExpectPages(wizard, {
                                       {"Welcome", ""},
                                       {"License", "Step 1 of x"},
                                       {"Previous", "Step 2 of x"},
                                       {"InstallSettings", "Step 4 of x"},
                                       {"InstallSummary", "Step 4 of x"},
                                       {"Backup", "Step 3 of x"},
                                       {"BackupProgress", "Step 3 of x"},
                                       {"RemoveSettings", "Step 3 of x"},
                                       {"InstallProgress", "Step 5 of x"},
                                       {"InstallComplete", ""},
                                   });
}

// Every named widget: class, the widget it lies in, default text and focus
// policy (-1: the toolkit's default, not checked).
TEST(SetupFormTest, EveryWidgetWithItsPlaceTextAndFocus) {
    // A row with kDefault in its last field has its focus policy left unchecked, as the comment
    // above the test describes.
    const int kDefault = formcheck::kAnyFocus;
    // These short aliases keep each row of the table on one line. They are plain ints so they
    // share a field with kDefault.
    const int S = Qt::StrongFocus;
    const int N = Qt::NoFocus;
    // Each row holds an object name, a class name, the object name of the widget the entry must
    // lie in, the expected text (nullptr where the row states none) and a focus policy. Parents
    // are pages or title bands named in earlier rows, so the rows run page by page.
    const std::vector<formcheck::Widget> widgets = {
        {"frameWelcome", "QFrame", "Welcome", nullptr, N},
        {"pmlWelcomeLogo", "QLabel", "frameWelcome", nullptr, N},
        {"lblWelcome", "QLabel", "frameWelcome", "Welcome to the KX TessAly Setup", S},
        {"lblAction", "QLabel", "Welcome", "KX TessAly 6.5 will be installed on your computer.", S},

        {"frameLicense", "QFrame", "License", nullptr, N},
        {"pmlLicenseLogo", "QLabel", "frameLicense", nullptr, N},
        {"lblLicense", "QLabel", "frameLicense", "KX TessAly License Agreement", S},
        {"mleLicense", "QPlainTextEdit", "License", nullptr, S},
        {"bgLicenseYesNo", "QFrame", "License", nullptr, N},
        {"lblAccept", "QLabel", "bgLicenseYesNo", "Do you accept the terms of the SOFTWARE LICENSE AGREEMENT?", S},
        {"rbLicenseYes", "QRadioButton", "bgLicenseYesNo", "Yes", Qt::ClickFocus},
        {"rbLicenseNo", "QRadioButton", "bgLicenseYesNo", "No", S},

        {"framePrevious", "QFrame", "Previous", nullptr, N},
        {"pmlPreviousLogo", "QLabel", "framePrevious", nullptr, N},
        {"lblPrevious", "QLabel", "framePrevious", "KX TessAly Upgrade Installation", S},
        {"lblUpgradeChoice", "QLabel", "Previous", "KX TessAly Setup has detected a previous version on this system.",
         S},
        {"bgUpgradeType", "QFrame", "Previous", nullptr, N},
        {"rbKeep", "QRadioButton", "bgUpgradeType", "&Upgrade (Keep previous program settings)", S},
        {"rbNew", "QRadioButton", "bgUpgradeType", "&New installation (Remove previos version and its data)", S},

        {"frameInstallSettings", "QFrame", "InstallSettings", nullptr, N},
        {"pmlInstallSettings", "QLabel", "frameInstallSettings", nullptr, N},
        {"lblSettings", "QLabel", "frameInstallSettings", "KX TessAly Installation Settings", S},
        {"lblProgramGroup", "QLabel", "InstallSettings", "Program Group:", S},
        {"lblMachineName", "QLabel", "InstallSettings", "Hostname:", S},
        {"lePortNumber", "QLineEdit", "InstallSettings", nullptr, S},
        {"lblPortNumber", "QLabel", "InstallSettings", "Web Port number:", S},
        {"leTargetDir", "QLineEdit", "InstallSettings", nullptr, S},
        {"pbBrowse", "QPushButton", "InstallSettings", "&Browse", S},
        {"cbProgramGroups", "QComboBox", "InstallSettings", nullptr, S},
        {"leSSLPort", "QLineEdit", "InstallSettings", nullptr, kDefault},
        {"lblTargetDir", "QLabel", "InstallSettings", "Installation directory:", S},
        {"lblSSLPort", "QLabel", "InstallSettings", "SSL Port:", N},
        {"leMachineName", "QLineEdit", "InstallSettings", nullptr, S},

        {"frameSummary", "QFrame", "InstallSummary", nullptr, N},
        {"pmlSummaryLogo", "QLabel", "frameSummary", nullptr, N},
        {"lblSummary", "QLabel", "frameSummary", "KX TessAly Installation Settings Summary", S},
        {"mleSummary", "QPlainTextEdit", "InstallSummary", nullptr, S},
        {"lblSatisfied", "QLabel", "InstallSummary",
         "If you are satisfied with the installation settings click next, otherwise click back to modify the "
         "settings.",
         S},

        {"frameBackup", "QFrame", "Backup", nullptr, N},
        {"pmlBackupLogo", "QLabel", "frameBackup", nullptr, N},
        {"lblBackup", "QLabel", "frameBackup", "KX TessAly Previous Version Backup", S},
        {"bgBackupYesNo", "QFrame", "Backup", nullptr, N},
        {"lblBackupChoice", "QLabel", "bgBackupYesNo", "Do you want to back up your previous installation?", S},
        {"rbBackupYes", "QRadioButton", "bgBackupYesNo", "&Yes", S},
        {"rbBackupNo", "QRadioButton", "bgBackupYesNo", "&No", S},

        {"frameBackupProgress", "QFrame", "BackupProgress", nullptr, N},
        {"pmlBackupProLogo", "QLabel", "frameBackupProgress", nullptr, N},
        {"lblBackupProgress", "QLabel", "frameBackupProgress", "KX TessAly Backup Progress", S},
        {"lblBackingUp", "QLabel", "BackupProgress", "Your previous installation is being backed up.", S},
        {"pbarBackup", "QProgressBar", "BackupProgress", nullptr, S},

        {"Layout34_2", "QWidget", "RemoveSettings", nullptr, N},
        {"frameRemoveSettings", "QFrame", "Layout34_2", nullptr, N},
        {"pmlRemoveProLogo", "QLabel", "frameRemoveSettings", nullptr, N},
        {"lblRemoveProgress", "QLabel", "frameRemoveSettings", "KX TessAly Upgrade", S},
        {"lblRemoving", "QLabel", "Layout34_2", "Removing previous version...", S},
        {"pbarRemove", "QProgressBar", "Layout34_2", nullptr, S},

        {"frameInstallationProgress", "QFrame", "InstallProgress", nullptr, N},
        {"pmlInstallationProLogo", "QLabel", "frameInstallationProgress", nullptr, N},
        {"lblInstallationProgress", "QLabel", "frameInstallationProgress", "KX TessAly Installation Progress", S},
        {"lblInstalling", "QLabel", "InstallProgress", "Installing...", S},
        {"pbarInstall", "QProgressBar", "InstallProgress", nullptr, S},

        {"frameInstallComplete", "QFrame", "InstallComplete", nullptr, N},
        {"pmlInstallCompleteLogo", "QLabel", "frameInstallComplete", nullptr, N},
        {"lblInstallComplete", "QLabel", "frameInstallComplete", "KX TessAly Previous Installation Complete", S},
        {"lblInstallationStatus", "QLabel", "InstallComplete", "Install Results:", S},
        {"mleInstallComplete", "QPlainTextEdit", "InstallComplete", nullptr, S},
        {"pbReadMe", "QPushButton", "InstallComplete", "View ReadMe", S},
    };
    ::Setup wizard;
    // A fresh wizard is built after the table, so every row is matched against an untouched form.
    formcheck::ExpectWidgets(wizard, widgets);
}

TEST(SetupFormTest, FirstChoicesAndPaneStates) {
    ::Setup wizard;
    // In each pair exactly one button starts checked: No for the licence, Keep for the upgrade
    // type and Yes for the backup.
    EXPECT_TRUE(wizard.rbLicenseNo->isChecked());
    EXPECT_FALSE(wizard.rbLicenseYes->isChecked());
    EXPECT_TRUE(wizard.rbKeep->isChecked());
    EXPECT_FALSE(wizard.rbNew->isChecked());
    EXPECT_TRUE(wizard.rbBackupYes->isChecked());
    EXPECT_FALSE(wizard.rbBackupNo->isChecked());

    // Streaming the object name shows which of the three panes failed. Without it the loop would
    // print the same message for each one.
    for (TextPane* pane : {wizard.mleLicense, wizard.mleSummary, wizard.mleInstallComplete})
        EXPECT_TRUE(pane->text().isEmpty()) << pane->objectName().toStdString();
    // Only the completion pane is read-only. The licence and summary panes stay editable.
    EXPECT_FALSE(wizard.mleLicense->isReadOnly());
    EXPECT_FALSE(wizard.mleSummary->isReadOnly());
    EXPECT_TRUE(wizard.mleInstallComplete->isReadOnly());
    // WidgetWidth wraps long result lines at the pane's visible edge, so there is no horizontal
    // scrolling.
    EXPECT_EQ(QPlainTextEdit::WidgetWidth, wizard.mleInstallComplete->lineWrapMode());

    // The program-group list starts with no entries. Its insert policy decides where typed text
    // goes, and that matters only if the box is later made editable.
    EXPECT_EQ(0, wizard.cbProgramGroups->count());
    EXPECT_FALSE(wizard.cbProgramGroups->isEditable());
    EXPECT_EQ(QComboBox::InsertAtTop, wizard.cbProgramGroups->insertPolicy());
    EXPECT_FALSE(wizard.cbProgramGroups->duplicatesEnabled());
    // An empty shortcut means the Yes button's label has no mnemonic, unlike the backup buttons,
    // whose texts contain '&'.
    EXPECT_TRUE(wizard.rbLicenseYes->shortcut().isEmpty());
}

// Each button group's radio buttons exclude each other and only each other.
TEST(SetupFormTest, RadioButtonsExcludeEachOtherWithinTheirGroup) {
    ::Setup wizard;
    // click() toggles the button as a mouse click would, so the exclusive behaviour of its group
    // takes effect. Buttons in the other two groups must keep their starting states.
    wizard.rbLicenseYes->click();
    EXPECT_TRUE(wizard.rbLicenseYes->isChecked());
    EXPECT_FALSE(wizard.rbLicenseNo->isChecked());
    EXPECT_TRUE(wizard.rbKeep->isChecked());
    EXPECT_TRUE(wizard.rbBackupYes->isChecked());

    // Choosing New must clear Keep in the same group.
    wizard.rbNew->click();
    EXPECT_FALSE(wizard.rbKeep->isChecked());
    wizard.rbBackupNo->click();
    EXPECT_FALSE(wizard.rbBackupYes->isChecked());
    // Choices made earlier in other groups must survive later clicks elsewhere.
    EXPECT_TRUE(wizard.rbLicenseYes->isChecked());
    EXPECT_TRUE(wizard.rbNew->isChecked());
}

// The chain the Tab key follows: each widget of the list is the next
// after the one before it (passing over the widgets inside that one).
TEST(SetupFormTest, TabOrderChain) {
    ::Setup wizard;
    // clang-format off
    QWidget* const chain[] = {wizard.mleLicense, wizard.rbLicenseYes, wizard.rbLicenseNo,  wizard.rbKeep,
                              wizard.rbNew,      wizard.rbBackupYes,  wizard.leTargetDir,  wizard.leMachineName,
                              wizard.pbBrowse,   wizard.lePortNumber, wizard.pbReadMe};
    // clang-format on
    for (size_t i = 1; i < sizeof chain / sizeof chain[0]; ++i) {
        // Qt's focus chain also lists each widget's own descendants right after it. The loop below
        // skips them, so a composite widget's inner children are not taken as the next tab stop.
        QWidget* next = chain[i - 1]->nextInFocusChain();
        while (next != chain[i - 1] && chain[i - 1]->isAncestorOf(next)) next = next->nextInFocusChain();
        // The failure message names the widget that actually follows, not just the one that was
        // expected.
        EXPECT_EQ(chain[i], next) << chain[i - 1]->objectName().toStdString() << " is followed by "
                                  << next->objectName().toStdString();
    }
}

TEST(SetupFormTest, TitleBandsAreWhiteWithTheLogo) {
    ::Setup wizard;
    // This is the palette each title band must carry: white window and base, black text, grey
    // disabled text, and fixed midlight, button and highlight colours.
    const struct {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QColor colour;
    } colours[] = {
        {QPalette::Active, QPalette::Window, Qt::white},
        {QPalette::Inactive, QPalette::Base, Qt::white},
        {QPalette::Active, QPalette::WindowText, Qt::black},
        {QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128)},
        {QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128)},
        {QPalette::Active, QPalette::Midlight, QColor(233, 231, 227)},
        {QPalette::Inactive, QPalette::Midlight, QColor(243, 239, 230)},
        {QPalette::Active, QPalette::Button, QColor(212, 208, 200)},
        {QPalette::Active, QPalette::Highlight, QColor(10, 36, 106)},
    };
    // clang-format off
    QFrame* const bands[] = {wizard.frameWelcome,         wizard.frameLicense,
                             wizard.framePrevious,        wizard.frameInstallSettings,
                             wizard.frameSummary,         wizard.frameBackup,
                             wizard.frameBackupProgress,  wizard.frameRemoveSettings,
                             wizard.frameInstallationProgress, wizard.frameInstallComplete};
    // clang-format on
    for (QFrame* band : bands) {
        // SCOPED_TRACE attaches the band's name to every failure reported in this iteration.
        SCOPED_TRACE(band->objectName().toStdString());
        EXPECT_EQ(QFrame::Box, band->frameShape());
        EXPECT_EQ(QFrame::Sunken, band->frameShadow());
        // Without automatic background fill the band's white Window colour would not be painted
        // behind its labels.
        EXPECT_TRUE(band->autoFillBackground());
        for (const auto& c : colours) EXPECT_EQ(c.colour, band->palette().color(c.group, c.role));
        QList<QLabel*> labels = band->findChildren<QLabel*>();
        // ASSERT_EQ returns from the whole test, not just this iteration. Treating labels[0] as
        // the logo relies on the logo label being found before the title label.
        ASSERT_EQ(2, labels.size());
        QLabel* logo = labels[0];
        EXPECT_TRUE(logo->hasScaledContents());
        QImage image = logo->pixmap().toImage();
        // The picture is 75 by 75, so 74 is the last pixel index in each direction and the four
        // points below are the corners.
        ASSERT_EQ(QSize(75, 75), image.size());
        for (QPoint corner : {QPoint(0, 0), QPoint(74, 0), QPoint(0, 74), QPoint(74, 74)})
            EXPECT_EQ(QColor(Qt::white), image.pixelColor(corner));
    }
}

// The pictures' XPM data: size, colour count and two characters per pixel.
TEST(SetupFormTest, PicturesHaveTheirSizesAndColours) {
    int w = 0, h = 0, colours = 0, chars = 0;
    // The first XPM string holds width, height, colour count and characters per pixel. sscanf
    // returns how many fields it filled, so 4 means the line parsed completely.
    ASSERT_EQ(4, std::sscanf(kSetupLogo[0], "%d %d %d %d", &w, &h, &colours, &chars));
    EXPECT_EQ(75, w);
    EXPECT_EQ(75, h);
    EXPECT_EQ(207, colours);
    EXPECT_EQ(2, chars);
    // The same four variables are reused. A return of 4 guarantees that all of them were
    // overwritten with the icon's values.
    ASSERT_EQ(4, std::sscanf(kSetupWindowIcon[0], "%d %d %d %d", &w, &h, &colours, &chars));
    EXPECT_EQ(16, w);
    EXPECT_EQ(16, h);
    EXPECT_EQ(68, colours);
    EXPECT_EQ(2, chars);
    // Every colour is used (the count is the picture's, not a padded table).
    QImage logo = QPixmap(kSetupLogo).toImage();
    // Distinct pixel values are counted. Reaching 207 needs every colour entry to be used by some
    // pixel and no two entries to share one colour.
    QSet<QRgb> used;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x) used.insert(logo.pixel(x, y));
    EXPECT_EQ(207, used.size());
}

// The RemoveSettings contents fill the page as every other page's do, at
// the form's size and after a resize, so the band and the bar reach the
// right edge.
TEST(SetupFormTest, RemoveSettingsContentsFillThePage) {
    ::Setup wizard;
    wizard.helpButton()->hide();
    // The wizard is shown and events are processed so that layouts run and geometries become real
    // sizes before they are measured.
    wizard.show();
    // RemoveSettings is made the current page here; the check at the end confirms that resizing
    // leaves it current.
    wizard.showPage(wizard.RemoveSettings);
    QApplication::processEvents();
    // The layout widget is found by object name. ASSERT_NE ends the test if it is absent, because
    // the loop dereferences the pointer.
    QWidget* area = wizard.findChild<QWidget*>(QStringLiteral("Layout34_2"));
    ASSERT_NE(nullptr, area);
    // The form's own size and a larger one are both checked, so a geometry that matches only the
    // default size still fails.
    for (QSize size : {QSize(504, 374), QSize(800, 600)}) {
        wizard.resize(size);
        QApplication::processEvents();
        SCOPED_TRACE(size.width());
        // rect() starts at 0,0 in the page's own coordinates, while geometry() is relative to the
        // parent page. Equality therefore means the area covers the page exactly.
        EXPECT_EQ(wizard.RemoveSettings->rect(), area->geometry());
        EXPECT_EQ(area->width(), wizard.frameRemoveSettings->width());
        // A 20-pixel gap is allowed on each side. For example, a page 480 wide needs a bar 440
        // wide.
        EXPECT_EQ(wizard.RemoveSettings->width(), wizard.pbarRemove->width() + 2 * 20)
            << "the bar spans the page but its two gaps";
    }
    // After both resizes the wizard must still show RemoveSettings.
    EXPECT_EQ(wizard.RemoveSettings, wizard.currentPage());
}

}  // namespace
