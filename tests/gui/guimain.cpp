// main of the GUI test programs: the application on the offscreen platform,
// and the dialog host answering every unscripted dialog with a failure.
#include <QApplication>
#include <gtest/gtest.h>

#include "gui/guitest.h"
#include "install/crossinstall/wizard/dialoghost.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    gui::testing::SetDialogHandler(guitest::UnexpectedDialog);
    int rc = RUN_ALL_TESTS();
    gui::testing::SetDialogHandler(nullptr);
    return rc;
}
