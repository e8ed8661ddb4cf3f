// setup.exe: starts the library, reads the command line, chooses the
// operation and the front end, runs it and tears everything down.
#include <cstdio>

#include "common/library.h"
#include "common/lists.h"
#include "common/strings.h"
#include "common/transport.h"
#include "install/crossinstall/bundle.h"
#include "install/crossinstall/commandline.h"
#include "install/crossinstall/installation.h"
#include "install/crossinstall/setuplock.h"
#include "install/crossinstall/textinstallation.h"
#include "install/crossinstall/wizard/busybox.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "install/crossinstall/wizard/uninstaller_impl.h"
#include "platform/win.h"

namespace {

// Makes the process's terminal the console: standard output and input stay
// where they are and become unbuffered.
void OpenConsole() {
    win::AllocConsole();
    win::GetStdHandle(win::STD_OUTPUT_HANDLE);
    win::GetStdHandle(win::STD_INPUT_HANDLE);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

// The install title goes through a UTF-16 buffer of the console title's
// size; the uninstall title is handed over as 8-bit text, which on this
// machine is UTF-8 already (the console cuts it to its buffer).
void SetInstallTitle(Installation* installation) {
    String text;
    Installation::LookupMessage(text, "SID_INSTALLING", installation->GetCataloguePath());
    static char16_t title[win::CONSOLE_TITLE_UNITS];
    MakeConsoleTitle(title, win::CONSOLE_TITLE_UNITS, text);
    win::SetConsoleTitleW(title);
}

void SetUninstallTitle(Installation* installation) {
    String text;
    Installation::LookupMessage(text, "SID_UNINSTALLING", installation->GetCataloguePath());
    win::SetConsoleTitleA(text);
}

}  // namespace

int main(int argc, char** argv) {
    Installation* frontEnd = nullptr;
    SetupOperation operation = SETUP_INSTALL;
    FrontEndMode mode = MODE_GRAPHICAL;
    int result = 0;

    if (LibraryStart() != 1) {
        SetupAssert("FALSE", "main", 58);
        LibraryStop();
        return 1;
    }
    if (TransportStart() != 0) {
        SetupAssert("FALSE", "main", 65);
        TransportStop();
        return 1;
    }

    DynStringList validOptions;
    DynStringList valueOptions;
    validOptions.Split(SETUP_VALID_OPTIONS, ";");
    valueOptions.Split(SETUP_VALUE_OPTIONS, ";");
    CommandLine* cmd = new CommandLine(argc, argv, validOptions, valueOptions);

    if (cmd->HasError()) {
        operation = SETUP_HELP;
        result = INSTALL_FAIL_CMDLINE;
    } else {
        operation = ChooseOperation(cmd);
        mode = ChooseMode(cmd);
    }

    if (mode == MODE_TEXT || operation == SETUP_HELP) OpenConsole();

    // Taken before any front end opens its log; a refused run changes
    // nothing and only tells the user in its front end's way.
    const bool locking = RunTakesSetupLock(operation, mode);
    const int lock = locking ? SetupLockAcquire() : SETUP_LOCK_HELD;
    const bool refused = lock != SETUP_LOCK_HELD;

    if (refused) {
        Installation texts;
        texts.SetSetupDirectory();
        texts.ChooseLanguage(cmd);
        if (mode == MODE_GRAPHICAL)
            ShowSetupBusyBox(argc, argv, texts, SetupRefusalText(texts, lock));
        else
            ReportSetupRefusal(texts, mode, lock);
    } else if (operation == SETUP_HELP) {
        frontEnd = new TextInstallation(cmd);
        frontEnd->ShowHelp(cmd);
        frontEnd->Installation::WaitForEnter();
    } else if (operation == SETUP_INSTALL) {
        switch (mode) {
        case MODE_SILENT:
            frontEnd = new Installation(cmd);
            frontEnd->LogText("Proceeding with Silent Install ...\n");
            result = frontEnd->Install(cmd);
            break;
        case MODE_BUNDLE:
            frontEnd = new BundleInstallation(cmd);
            frontEnd->LogText("Proceeding with Bundle Install ...\n");
            result = frontEnd->Install(cmd);
            break;
        case MODE_TEXT:
            frontEnd = new TextInstallation(cmd);
            frontEnd->LogText("Proceeding with Text Install ...\n");
            SetInstallTitle(frontEnd);
            result = frontEnd->Install(cmd);
            break;
        case MODE_GRAPHICAL: result = Setup_Impl::RunInstallWizard(argc, argv, cmd); break;
        }
    } else {
        switch (mode) {
        case MODE_SILENT:
            frontEnd = new Installation(cmd);
            frontEnd->LogText("Proceeding with Silent Uninstall ...\n");
            result = frontEnd->Uninstall(cmd);
            break;
        case MODE_BUNDLE:
            // A bundle run does not uninstall: no front end, nothing removed.
            result = UNINSTALL_FAILURE;
            break;
        case MODE_TEXT:
            frontEnd = new TextInstallation(cmd);
            frontEnd->LogText("Proceeding with Text Uninstall ...\n");
            SetUninstallTitle(frontEnd);
            result = frontEnd->Uninstall(cmd);
            break;
        case MODE_GRAPHICAL: result = RunUninstallWizard(argc, argv, cmd); break;
        }
    }

    if (mode == MODE_TEXT && operation != SETUP_HELP && frontEnd != nullptr) {
        if (result != INSTALL_SUCCESS && result != UNINSTALL_SUCCESS) {
            if (const char* text = frontEnd->GetResultText()) std::printf("%s\n", text);
            if (const char* text = frontEnd->GetZrkErrorText()) std::printf("%s\n", text);
            // The engine's own wait, with its "press Enter to finish" text.
            frontEnd->Installation::WaitForEnter();
        }
        std::printf("\n\n");
    }
    std::fflush(stdout);

    delete cmd;
    delete frontEnd;
    if (locking && !refused) SetupLockRelease();
    TransportStop();
    LibraryStop();
    return 0;
}
