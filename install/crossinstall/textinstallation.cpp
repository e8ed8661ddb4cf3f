// The console front end. Every text is a catalogue text, UTF-8 like the
// console itself (the machine's code page is UTF-8), so texts and typed
// answers pass through unchanged whatever the host's locale is; only the
// comparison of an answer with a choice decodes both, to fold letter case
// beyond ASCII. Every write is flushed at once, so the screen shows the
// texts, the question parts and the progress bars in program order.
//
// End of input: a question takes its second answer, a wait ends, a value
// question keeps its value, and the next text starts on a new line. So a scripted run always ends: the only
// question whose second answer asks again (a directory that is not empty)
// ends the directory choice instead.
#include "install/crossinstall/textinstallation.h"

#include <QString>
#include <cstdio>

#include "common/path.h"
#include "common/progress.h"
#include "platform/win.h"

namespace {

const int kDefaultWebPort = 8000;
const int kDefaultSslPort = 8443;
const int kLineBufferSize = TextInstallation::kMaxLineLength + 1;
// fgets into 100 bytes: pieces of at most 99 characters.
const int kLicensePieceSize = 100;
const int kLicensePiecesPerPage = 21;
const char kNoName[] = "__no__name__";

struct Layout {
    const char* before;
    const char* after;
};

// What ShowMessage writes around a text, by MessageLayout.
const Layout kLayouts[] = {
    {"", ""},          // LAYOUT_TEXT
    {"\n", ""},        // LAYOUT_NL_TEXT
    {"\n\n", ""},      // LAYOUT_NL2_TEXT
    {"\n", "\n"},      // LAYOUT_NL_TEXT_NL
    {"\n\n", "\n"},    // LAYOUT_NL2_TEXT_NL
    {"\n", "\n\n"},    // LAYOUT_NL_TEXT_NL2
    {"\n\n", "\n\n"},  // LAYOUT_NL2_TEXT_NL2
    {"", "\n"},        // LAYOUT_TEXT_NL
    {"", "\n\n"},      // LAYOUT_TEXT_NL2
};

// The length of text without a character cut off at its end: a UTF-8
// sequence that the cut left incomplete is dropped.
int WholeCharacters(const char* text, int length) {
    int start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return length;
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) < need ? start - 1 : length;
}

// An answer matches a choice when both are equal without regard to case.
bool Matches(const String& answer, const String& choice) {
    return QString::fromUtf8(answer.GetPointer() ? answer.GetPointer() : "")
               .compare(QString::fromUtf8(choice.GetPointer() ? choice.GetPointer() : ""), Qt::CaseInsensitive) == 0;
}

void WritePort(int port) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", port);
    std::fputs(number, stdout);
}

}  // namespace

TextInstallation::TextInstallation(CommandLine* cmd) : Installation(cmd) {}

TextInstallation::TextInstallation(CommandLine* cmd, const char* setupDirectory) : Installation(cmd, setupDirectory) {}

TextInstallation::~TextInstallation() { DropProgressBar(); }

// ---------------------------------------------------------------------------
// Output and input

String TextInstallation::Text(const char* sid) const {
    String text;
    LookupMessage(text, sid, GetCataloguePath());
    return text;
}

void TextInstallation::Write(const char* text) {
    std::fputs(text ? text : "", stdout);
    std::fflush(stdout);
}

void TextInstallation::ShowMessage(const char* sid, int layout) {
    String text = Text(sid);
    if (win::_stricmp(text, INVALID_SID) == 0)
        SetupAssert("!EQI(ccsValue.GetPointer(), INVALID_SID)", "textinstallation", 1116);
    const Layout& around = layout >= LAYOUT_TEXT && layout <= LAYOUT_TEXT_NL2 ? kLayouts[layout] : kLayouts[0];
    std::fputs(around.before, stdout);
    std::fputs(text, stdout);
    std::fputs(around.after, stdout);
    std::fflush(stdout);
}

void TextInstallation::ReadLine(String& text) {
    win::HANDLE input = win::GetStdHandle(win::STD_INPUT_HANDLE);
    win::FlushConsoleInputBuffer(input);
    char buffer[kLineBufferSize];
    int length = 0;
    bool cut = false;
    int c;
    while ((c = win::ConsoleGetc()) != EOF && c != '\n') {
        if (length < kMaxLineLength)
            buffer[length++] = static_cast<char>(c);
        else
            cut = true;  // the rest of the line is read and dropped
    }
    inputEnded_ = c == EOF && length == 0;
    // No line end was typed (or echoed): what follows starts a line of its own.
    if (c == EOF) Write("\n");
    win::FlushConsoleInputBuffer(input);
    // A line typed on Windows ends in CR LF; the console reads it as LF.
    if (!cut && length > 0 && buffer[length - 1] == '\r') --length;
    if (cut) length = WholeCharacters(buffer, length);
    buffer[length] = '\0';
    text = buffer;
}

void TextInstallation::WaitForEnter() {
    ShowMessage("SID_ENTER_TO_CONTINUE", LAYOUT_NL_TEXT_NL);
    win::FlushConsoleInputBuffer(win::GetStdHandle(win::STD_INPUT_HANDLE));
    win::ConsoleGetc();
}

bool TextInstallation::Ask(const std::function<void()>& showText, const char* firstSid, const char* secondSid) {
    const String first = Text(firstSid);
    const String second = Text(secondSid);
    for (;;) {
        showText();
        Write(" ");
        ShowMessage("SID_OPAREN", LAYOUT_TEXT);
        ShowMessage(firstSid, LAYOUT_TEXT);
        ShowMessage("SID_DIVIDER", LAYOUT_TEXT);
        ShowMessage(secondSid, LAYOUT_TEXT);
        ShowMessage("SID_CPAREN", LAYOUT_TEXT);
        Write(" ");
        String answer;
        ReadLine(answer);
        if (Matches(answer, first)) return true;
        if (Matches(answer, second) || inputEnded_) return false;
    }
}

bool TextInstallation::Ask(const char* sid, int layout, const char* firstSid, const char* secondSid) {
    return Ask([&] { ShowMessage(sid, layout); }, firstSid, secondSid);
}

bool TextInstallation::AskYesNo(const char* sid, int layout) { return Ask(sid, layout, "SID_YES", "SID_NO"); }

bool TextInstallation::DropProgressBar() {
    const bool engines = progressBar_ != nullptr && GetProgress() == progressBar_.get();
    if (engines) SetProgress(nullptr);
    progressBar_.reset();  // ends the bar's line
    return engines;
}

TextProgressBar* TextInstallation::NewProgressBar() {
    progressBar_.reset(new TextProgressBar(stdout));
    return progressBar_.get();
}

ProgressInterface* TextInstallation::StartPackageOperation(const char* headingSid, const char* displayName) {
    const bool engines = DropProgressBar();
    if (displayName != nullptr && win::_stricmp(displayName, kNoName) != 0) {
        Write("\n\n");
        Write(Text(headingSid));
        Write(displayName);
        Write("\n\n");
    }
    std::fflush(stdout);
    TextProgressBar* bar = NewProgressBar();
    if (engines) SetProgress(bar);
    return bar;
}

// ---------------------------------------------------------------------------
// Install and uninstall

int TextInstallation::Install(CommandLine* cmd) {
    ShowMessage("SID_WELCOME", LAYOUT_TEXT_NL);
    ShowMessage("SID_COPYRIGHT", LAYOUT_TEXT_NL2);
    if (!ShowLicense()) {
        ResultText(INSTALL_FAIL_AGREEMENT);
        return INSTALL_FAIL_AGREEMENT;
    }
    const int result = Installation::Install(cmd);
    // A package that failed left its bar unfinished: its line ends before the
    // result is shown.
    if (result != INSTALL_SUCCESS) DropProgressBar();
    return result;
}

int TextInstallation::ShowLicense() {
    FILE* file = win::fopen(GetLicensePath(), "r");
    if (file == nullptr) {
        LogPrintf("Unable to open the license file %s;Failure\n", GetLicensePath());
        return 0;
    }
    ShowMessage("SID_SHOW_LICENSE1", LAYOUT_TEXT_NL);
    ShowMessage("SID_SHOW_LICENSE2", LAYOUT_TEXT_NL);
    ShowMessage("SID_SHOW_LICENSE3", LAYOUT_TEXT_NL2);
    WaitForEnter();
    char piece[kLicensePieceSize];
    int pieces = 0;
    while (win::fgets(piece, sizeof piece, file) != nullptr) {
        // The pieces go out as read: a character cut between two pieces is
        // whole again on the screen.
        Write(piece);
        if (++pieces % kLicensePiecesPerPage == 0) WaitForEnter();
    }
    win::fclose(file);
    return AskYesNo("SID_ACCEPT_LICENSE", LAYOUT_NL2_TEXT) ? 1 : 0;
}

int TextInstallation::Uninstall(CommandLine* cmd) {
    ShowMessage("SID_UNINSTALL_WELCOME", LAYOUT_TEXT_NL);
    ShowMessage("SID_COPYRIGHT", LAYOUT_TEXT_NL2);
    if (!AskYesNo("SID_VERIFY_UNINSTALL", LAYOUT_TEXT)) {
        ResultText(UNINSTALL_USER_CANCEL);
        return UNINSTALL_USER_CANCEL;
    }
    ShowMessage("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", LAYOUT_NL2_TEXT_NL2);
    return Installation::Uninstall(cmd);
}

// ---------------------------------------------------------------------------
// Questions of the runs

int TextInstallation::AskContinueOrCancel(int code) {
    if (code == INSTALL_SUCCESS)
        return AskYesNo("SID_CONTINUE_OR_CANCEL_INSTALL", LAYOUT_NL2_TEXT) ? INSTALL_SUCCESS : INSTALL_USER_CANCEL;
    if (code == UNINSTALL_SUCCESS)
        return AskYesNo("SID_CONTINUE_OR_CANCEL_UNINSTALL", LAYOUT_NL2_TEXT) ? UNINSTALL_SUCCESS
                                                                             : UNINSTALL_USER_CANCEL;
    return code;
}

int TextInstallation::KeepPreviousSettings(CommandLine*) {
    return Ask(
               [this] {
                   Write("\n");
                   Write(Text("SID_UPGRADE_CHOICE"));
                   Write("\n");
                   Write(Text("SID_VERIFY_USE_PREVIOUS"));
                   Write(" ");
               },
               "SID_YES", "SID_NO")
               ? 1
               : 0;
}

int TextInstallation::ConfirmBackup() {
    if (!AskYesNo("SID_BACKUP_CHOICE", LAYOUT_NL_TEXT)) return 0;
    DropProgressBar();
    ShowMessage("SID_BACKUP_UP", LAYOUT_NL_TEXT_NL2);
    SetProgress(NewProgressBar());
    return 1;
}

int TextInstallation::ConfirmPackageRemoval(DynStringList& names, CommandLine* cmd) {
    const bool removal = FindInCmdLine(cmd, "r") >= 0;
    if (removal) {
        ShowMessage("SID_ZRK_ERR_DEPENDENCY", LAYOUT_NL2_TEXT_NL);
        ShowMessage("SID_UNINSTALL_HANDLING_DEPENDENCY", LAYOUT_TEXT_NL);
        ShowMessage("SID_COMPLETE_UNINSTALL_WARNING2", LAYOUT_TEXT_NL2);
    } else {
        ShowMessage("SID_THE_FOLLOWING_MUST_BE_REMOVED", LAYOUT_NL_TEXT_NL2);
    }
    for (int i = 0; i < names.Length(); ++i) {
        Write("\t");
        Write(names.Item(i));
        Write("\n");
    }
    ShowMessage("SID_WARNING_REMOVAL", LAYOUT_NL_TEXT_NL);
    ShowMessage("SID_WARNING_REMOVAL_NOTE", LAYOUT_TEXT_NL);
    if (!AskYesNo(removal ? "SID_CONTINUE_OR_CANCEL_UNINSTALL" : "SID_VERIFY_REMOVE", LAYOUT_NL_TEXT)) return 0;
    ShowMessage("SID_GUI_INSTALL_REMOVING_PACKAGES", LAYOUT_NL2_TEXT_NL);
    return 1;
}

int TextInstallation::ChooseUninstallType(CommandLine* cmd) {
    if (FindInCmdLine(cmd, "r") < 0) SetupAssert("FindInCmdLine(ptrC, \"r\") >= 0", "textinstallation", 995);
    ShowMessage("SID_UNINSTALL_CHOICES", LAYOUT_NL_TEXT_NL2);
    Write("\t");
    ShowMessage("SID_STANDARD_LABEL", LAYOUT_TEXT);
    ShowMessage("SID_STANDARD_UNINSTALL_DESC", LAYOUT_TEXT_NL2);
    Write("\t");
    ShowMessage("SID_COMPLETE_LABEL", LAYOUT_TEXT);
    ShowMessage("SID_COMPLETE_UNINSTALL_DESC", LAYOUT_TEXT_NL2);
    if (Ask("SID_QMARK", LAYOUT_TEXT, "SID_COMPLETE", "SID_STANDARD")) return 0;
    ShowMessage("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL", LAYOUT_NL2_TEXT_NL2);
    return 1;
}

int TextInstallation::ConfirmRemoveApplications(DynStringList& names) {
    if (names.Length() == 0) return UNINSTALL_SUCCESS;
    ShowMessage("SID_COMPLETE_UNINSTALL_WARNING1", LAYOUT_NL_TEXT_NL);
    ShowMessage("SID_COMPLETE_UNINSTALL_WARNING2", LAYOUT_TEXT_NL);
    ShowMessage("SID_COMPLETE_UNINSTALL_WARNING3", LAYOUT_TEXT_NL2);
    for (int i = 0; i < names.Length(); ++i) {
        Write("\t");
        Write(names.Item(i));
        Write("\n");
    }
    return AskContinueOrCancel(UNINSTALL_SUCCESS);
}

int TextInstallation::ConfirmRemoveTargetDir() {
    ShowMessage("SID_FLAGGED_TARGET_DIR1", LAYOUT_NL_TEXT_NL);
    ShowMessage("SID_FLAGGED_TARGET_DIR2", LAYOUT_NL_TEXT_NL);
    return AskContinueOrCancel(UNINSTALL_SUCCESS);
}

void TextInstallation::OfferReboot(CommandLine*) {
    ShowMessage("SID_REBOOT_NOW1", LAYOUT_NL_TEXT_NL);
    if (!AskYesNo("SID_REBOOT_NOW2", LAYOUT_TEXT)) return;
    if (RebootSystem() != 0) return;
    ShowMessage("SID_UNINSTALL_UNABLE_TO_REBOOT_DETAIL", LAYOUT_NL_TEXT_NL);
    ShowMessage("SID_ENTER_TO_FINISH", LAYOUT_NL_TEXT_NL);
    win::FlushConsoleInputBuffer(win::GetStdHandle(win::STD_INPUT_HANDLE));
    win::ConsoleGetc();
}

int TextInstallation::ShowSummary() {
    ShowMessage("SID_INSTALL_SUMMARY", LAYOUT_NL_TEXT_NL);
    struct Line {
        const char* label;
        const char* text;
        int number;
    } lines[] = {
        {"SID_COMPUTER_NAME", GetMachineName(), 0},
        {"SID_PORT_NUMBER", nullptr, GetWebPort()},
        {"SID_SSL_PORT_NUMBER", nullptr, GetSslPort()},
        {"SID_INSTALL_DIR", GetTargetDirectory(), 0},
    };
    for (const Line& line : lines) {
        Write("\n\t");
        Write(Text(line.label));
        if (line.text != nullptr)
            Write(line.text);
        else
            WritePort(line.number);
        Write("\n");
    }
    return AskContinueOrCancel(INSTALL_SUCCESS);
}

// ---------------------------------------------------------------------------
// Package operations

int32_t TextInstallation::InstallFiles(DynStringList& files, int, ZRKResultList& results, ProgressInterface*,
                                       const char* displayName) {
    return Installation::InstallFiles(files, 0, results, StartPackageOperation("SID_INSTALLING", displayName),
                                      displayName);
}

int32_t TextInstallation::SmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface*,
                                             const char* displayName) {
    return Installation::SmartRemovePackage(name, results, StartPackageOperation("SID_UNINSTALLING", displayName),
                                            displayName);
}

int32_t TextInstallation::ForcedSmartRemovePackage(const char* name, ZRKResultList& results, ProgressInterface*,
                                                   const char* displayName) {
    return Installation::ForcedSmartRemovePackage(name, results, StartPackageOperation("SID_UNINSTALLING", displayName),
                                                  displayName);
}

// ---------------------------------------------------------------------------
// Settings

int TextInstallation::GetSettings(CommandLine* cmd) {
    ShowMessage("SID_ENTER_SETTINGS", LAYOUT_TEXT_NL);
    int result;
    if (!IsUpgrade() || (IsZRKUpgrade() && !GetKeepPreviousSettings())) {
        DetermineMachineName(cmd);
        AskMachineName();
        do {
            result = AskWebPort();
        } while (result == PORT_OUT_OF_RANGE || result == PORT_IN_USE);
        if (result != INSTALL_SUCCESS) return result;
    }
    // The SSL question shows, and Enter keeps, a port other than the web port.
    SeparateSslPort();
    do {
        result = AskSslPort();
    } while (result == PORT_OUT_OF_RANGE || result == PORT_IN_USE);
    if (result != INSTALL_SUCCESS) return result;
    SeparateSslPort();
    // A directory question that ends without a directory leaves the install
    // directory as it was, so that nothing of the run's undoing takes a
    // refused path (option d's) for its own.
    const Path before(ccpTargetDirectory);
    DetermineTargetDirectory(cmd);
    result = ChooseTargetDirectory();
    if (result != INSTALL_SUCCESS) ccpTargetDirectory = before;
    return result;
}

void TextInstallation::AskMachineName() {
    Write("\n");
    Write(Text("SID_COMPUTER_NAME"));
    Write("(");
    Write(GetMachineName());
    Write(")");
    String name;
    ReadLine(name);
    if (SetMachineName(name) == 1) return;
    Write(Text("SID_INVALID_COMP_NAME"));
    Write(Text("SID_USING_DEFAULT_COMP_NAME"));
    Write("\n");
}

int TextInstallation::AskTargetDirectory() {
    for (;;) {
        Write("\n");
        Write(Text("SID_INSTALL_DIR"));
        Write("(");
        Write(GetPreviousVersion() != nullptr ? GetPreviousTargetDirectory() : GetTargetDirectory());
        Write(")");
        String line;
        ReadLine(line);
        // An empty line keeps the install directory, which option d may have
        // named: it is checked as a typed one is.
        const String answer(line.Length() == 0 ? GetTargetDirectory() : line.GetPointer());
        const int verdict = SetTargetDirectory(answer);
        if (verdict == INSTALL_SUCCESS) return verdict;
        if (verdict == INVALID_TARGET_DRIVE)
            ShowMessage("SID_INVALID_TARGET_DRIVE", LAYOUT_TEXT_NL);
        else
            ShowRefusal();
        if (inputEnded_) return verdict;
    }
}

void TextInstallation::ShowRefusal() {
    Write(TargetDirRefusalText());
    Write("\n");
}

int TextInstallation::AskCreateDirectory() { return AskYesNo("SID_NEW_DIRECTORY", LAYOUT_NL_TEXT) ? 1 : 0; }

int TextInstallation::ConfirmNonEmptyDirectory() {
    if (!AskYesNo("SID_DIR_NOT_EMPTY", LAYOUT_NL_TEXT)) return 0;
    SetTargetDirFlagged(1);
    return 1;
}

int TextInstallation::ChooseTargetDirectory() {
    for (;;) {
        const int asked = AskTargetDirectory();
        if (asked != INSTALL_SUCCESS) {
            ShowMessage("SID_NOT_CONTINUE", LAYOUT_NL_TEXT_NL);
            if (asked == INSTALL_READ_FAILED) return NoteUnreadable(GetTargetDirUnread());
            return asked == UPGRADE_BACKUP_BLOCKED ? asked : INSTALL_FAIL_TARGETDIR;
        }
        String text(GetTargetDirectory());
        // A bare drive root ("C:\") is taken as it is.
        if (text.Length() > 3 && text[text.Length() - 1] != '\\' && text[text.Length() - 1] != '/') {
            text.Append("\\");
            ccpTargetDirectory = text;
        }
        const int found = LookAtChosenDirectory();
        if (found == 1 || (found == 2 && ConfirmNonEmptyDirectory())) return INSTALL_SUCCESS;
        if (found == 2 && !inputEnded_) continue;  // choose another directory
        if (found < 0 || (found == 0 && AskCreateDirectory())) {
            if (found == 0 && CreateTargetDirectory()) return INSTALL_SUCCESS;
            ShowRefusal();
            // A look that failed judged nothing: the question comes again.
            if (GetTargetDirUnread() != nullptr && !inputEnded_) continue;
        }
        ShowMessage("SID_NOT_CONTINUE", LAYOUT_NL_TEXT_NL);
        return GetTargetDirUnread() != nullptr ? NoteUnreadable(GetTargetDirUnread()) : INSTALL_FAIL_TARGETDIR;
    }
}

int TextInstallation::AskWebPort() { return AskPort(false); }

int TextInstallation::AskSslPort() { return AskPort(true); }

// The web and SSL port questions are twins: the SSL one refuses the web
// port, and without an earlier version searches from any number typed.
int TextInstallation::AskPort(bool ssl) {
    const int defaultPort = ssl ? kDefaultSslPort : kDefaultWebPort;
    const bool earlier = GetPreviousVersion() != nullptr;
    const int previous = ssl ? GetPreviousSslPort() : GetPreviousWebPort();
    const int current = ssl ? GetSslPort() : GetWebPort();
    int shown = earlier ? previous : current;
    if (shown == -1) shown = defaultPort;
    auto find = [&](int start, int* moved, int* wellKnown) {
        return ssl ? FindSslPort(start, moved, wellKnown) : FindWebPort(start, moved, wellKnown);
    };

    Write("\n");
    Write(Text(ssl ? "SID_SSL_PORT_NUMBER" : "SID_PORT_NUMBER"));
    Write("(");
    WritePort(shown);
    Write(")");
    String line;
    ReadLine(line);
    if (line.Length() == 0) return INSTALL_SUCCESS;

    bool isNumber = false;
    int port = QString::fromUtf8(line.GetPointer()).toInt(&isNumber, 10);
    if (!isNumber) port = 0;
    if (port < 1 || port > 65535) {
        ShowMessage("SID_PORT_OUT_OF_RANGE", LAYOUT_TEXT);
        Write("  ");
        ShowMessage("SID_PORT_RANGE", LAYOUT_TEXT_NL);
        return PORT_OUT_OF_RANGE;
    }
    if (ssl && port == GetWebPort()) {
        Write("\n");
        Write(Text("SID_PORT_IN_USE"));
        Write("\n");
        find(defaultPort, nullptr, nullptr);
        return PORT_IN_USE;
    }
    if (earlier ? port == previous : (!ssl && port == current)) {
        if (earlier) {
            if (ssl)
                SetSslPort(port);
            else
                SetWebPort(port);
        }
        ShowMessage("SID_VALID_PORT_NUMBER", LAYOUT_TEXT_NL2);
        return INSTALL_SUCCESS;
    }

    int moved = 0;
    int wellKnown = 0;
    if (!find(port, &moved, &wellKnown)) {
        ShowMessage("SID_ALL_PORTS_IN_USE", LAYOUT_TEXT_NL);
        ShowMessage("SID_NOT_CONTINUE", LAYOUT_TEXT_NL2);
        return INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
    }
    if (moved) {
        Write("\n");
        Write(Text("SID_PORT_IN_USE"));
        Write("\n");
        find(defaultPort, nullptr, nullptr);
        return PORT_IN_USE;
    }
    if (wellKnown) {
        Write("\n");
        Write(Text("SID_PORT_WELL_KNOWN_TITLE"));
        bool keep = Ask(
            [this] {
                Write("\n");
                Write(Text("SID_PORT_WELL_KNOWN"));
                Write(" ");
            },
            "SID_YES", "SID_NO");
        if (!keep) {
            find(defaultPort, nullptr, nullptr);
            return PORT_OUT_OF_RANGE;
        }
    }
    return INSTALL_SUCCESS;
}

int TextInstallation::ResolveWebPort(CommandLine* cmd) { return DetermineWebPort(cmd); }

int TextInstallation::ResolveSslPort(CommandLine* cmd) { return DetermineSslPort(cmd); }
