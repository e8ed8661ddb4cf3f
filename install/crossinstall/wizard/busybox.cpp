/*
 * Shows the warning box that a refused graphical run puts up in place of its wizard. The caption,
 * the default text and the OK button text all come from the installation's message catalogue.
 */
#include "install/crossinstall/wizard/busybox.h"

#include <QApplication>
#include <QString>
#include <memory>

#include "common/strings.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/wizard/dialoghost.h"

namespace {

QString CatalogueText(Installation& texts, const char* sid) {
    String text;
    Installation::LookupMessage(text, sid, texts.GetCataloguePath());
    return QString::fromUtf8(text.GetPointer() ? text.GetPointer() : "");
}

}  // namespace

void ShowSetupBusyBox(int& argc, char** argv, Installation& texts, const char* text) {
    std::unique_ptr<QApplication> application;
    // Widgets need a QApplication. One is made only when the caller has none, and the unique_ptr
    // destroys it after the box is answered and the function returns.
    if (QApplication::instance() == nullptr) application = std::make_unique<QApplication>(argc, argv);
    gui::Warning(nullptr, CatalogueText(texts, "SID_GUI_WARNING_TITLE"),
                 text != nullptr ? QString::fromUtf8(text) : CatalogueText(texts, "SID_ZRK_ERR_BUSY"),
                 CatalogueText(texts, "SID_GUI_OK"));
}
