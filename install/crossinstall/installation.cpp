/*
 * Holds the Installation machinery that the other operations share. Construction runs the start-up
 * steps in a fixed order: the log, a temporary copy of install.ini, the own version, the language,
 * the target-dir flag, the licence path and the command-line flags. It also writes the log and
 * maps result and zrk codes to catalogue string ids and their texts. Help output and the base
 * versions of the virtual operations come last. The object owns the open log and the temporary
 * package list, and the destructor releases both.
 */
#include "install/crossinstall/installation.h"

#include <QString>
#include <QtGlobal>
#include <cstdarg>
#include <cstring>

#include "common/files.h"
#include "common/ini.h"
#include "common/message.h"
#include "common/sysutil.h"
#include "common/textutil.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "platform/win.h"

namespace {

// Indexed by code minus INSTALL_SUCCESS. The order must follow the codes from INSTALL_SUCCESS to
// INCOMPLETE_UNINSTALL, as the trailing numbers show; an entry out of place shifts every later
// text.
const char* const kResultIds[] = {
    "SID_INSTALL_SUCCESS",                            // 100
    "SID_INSTALL_FAIL_CMDLINE",                       // 101
    "SID_INSTALL_NO_FILES_ERR",                       // 102
    "SID_INSTALL_ERR_ZRK_SETREG",                     // 103
    "SID_INSTALL_ERR_ZRK",                            // 104
    "SID_INSTALL_FAIL_AGREEMENT",                     // 105
    "SID_INSTALL_FAIL_SYSREQS",                       // 106
    "SID_INSTALL_FAIL_PERMISSIONS",                   // 107
    "SID_INSTALL_FAIL_TARGETDIR",                     // 108
    "SID_INSTALL_FAIL_RETIEVE_PREVIOUS_INSTALL_DIR",  // 109
    "SID_INSTALL_ERR_SAME_VERSION",                   // 110
    "SID_INSTALL_MAKE_DIR",                           // 111
    "SID_INSTALL_FAIL_READ_LICENSE_FILE",             // 112
    "SID_INSTALL_USER_CANCEL",                        // 113
    "SID_INSTALL_FAIL_PORT_NUMBER",                   // 114
    "SID_INSTALL_FAIL_ALL_PORTS_IN_USE_ERR",          // 115
    "SID_INSTALL_ABORT_NO_UPGRADEVERSION",            // 116
    "SID_UNINSTALL_SUCCESS",                          // 117
    "SID_UNINSTALL_FAILURE",                          // 118
    "SID_UNINSTALL_FAIL_PERMISSIONS",                 // 119
    "SID_UNINSTALL_USER_CANCEL",                      // 120
    "SID_UNINSTALL_NOT_FOUND",                        // 121
    "SID_COMPLETE_UNINSTALL_FAILED",                  // 122
    "SID_PORT_OUT_OF_RANGE",                          // 123
    "SID_PORT_IN_USE",                                // 124
    "SID_INVALID_TARGET_DRIVE",                       // 125
    "SID_INSTALL_ERR_ZRK_CONFLICT",                   // 126
    "SID_INSTALL_ERR_ZRK_CONFLICT_USER_CANCEL",       // 127
    "SID_INSTALL_NO_PACKAGES_ERR",                    // 128
    "SID_UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR",      // 129
    "SID_UPGRADE_INSTALL_NOT_POSSIBLE",               // 130
    "SID_INCOMPLETE_UNINSTALL",                       // 131
};

// clang-format off
const char* const kZrkIds[] = {
    "SID_ZRK_ERR_OK",           "SID_ZRK_ERR_MEMORY",          "SID_ZRK_ERR_ARGUMENT",
    "SID_ZRK_ERR_EOF",          "SID_ZRK_ERR_IO",              "SID_ZRK_ERR_CORRUPT",
    "SID_ZRK_ERR_UNSUPPORTED",  "SID_ZRK_ERR_NOTFOUND",        "SID_ZRK_ERR_FILECOLLISION",
    "SID_ZRK_ERR_PERMISSIONS",  "SID_ZRK_ERR_NOUSER",          "SID_ZRK_ERR_NOGROUP",
    "SID_ZRK_ERR_DEPENDENCY",   "SID_ZRK_ERR_ALREADYINSTALLED", "SID_ZRK_ERR_UPGRADE",
    "SID_ZRK_ERR_DOWNGRADE",    "SID_ZRK_ERR_BUSY",            "SID_ZRK_ERR_SCRIPTFAILED",
    "SID_ZRK_ERR_NODEVICE",     "SID_ZRK_ERR_NOLANGUAGE",      "SID_ZRK_ERR_NOSPACE",
    "SID_ZRK_ERR_COMMITFAIL",   "SID_ZRK_ERR_ROLLBACKFAIL",    "SID_ZRK_ERR_EXISTS",
    "SID_ZRK_ERR_PLATFORM",     "SID_ZRK_ERR_ABORTED",         "SID_ZRK_ERR_BADSIG",
    "SID_ZRK_ERR_WRONGTYPE",    "SID_ZRK_ERR_WRONGATTRIBUTES", "SID_ZRK_ERR_WRONGLINK",
    "SID_ZRK_ERR_DOWNLOAD",     "SID_ZRK_ERR_INTERNAL",        "SID_ZRK_ERR_OBSOLETE",
    "SID_ZRK_ERR_CONFLICT",     "SID_ZRK_ERR_REINSTALL",
};
// clang-format on

const char kPreZrkVersions[] = "2.0;3.0;4.0;4.1;5.0;5.1;5.4;5.5;5.6";
// Buffer size handed to MakeTempName by OpenLog and CopyInstallIni.
const uint32_t kTempNameSize = 2048;

// Deletes the temporary package lists that killed runs of this setup left:
// the files of the temporary directory with the temporary names' prefix
// that are package lists of the same product as the setup directory's
// install.ini. Only for a run that found no other run's log held open (a
// run holds its log there until its package list is gone).
void RemoveStalePackageLists(const Path& setupDirectory) {
    // The product name comes from the media install.ini. Without a name or a temporary directory
    // nothing is deleted.
    Path own(setupDirectory);
    own.Append("install.ini");
    String product;
    ProfileGetStringObj("tsy", "name", "", product, own);
    char temp[win::MAX_PATH + 1] = "";
    if (product.Length() == 0 || GetTempDirectory(temp, sizeof temp) == 0) return;
    Path pattern(temp);
    pattern.Append("T*");
    win::WIN32_FIND_DATAA data;
    win::HANDLE find = FileFindFirst(pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return;
    do {
        if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
        Path file(temp);
        file.Append(FileFindName(&data));
        String name;
        String packages;
        ProfileGetStringObj("tsy", "name", "", name, file);
        ProfileGetStringObj("tsy", "uninstall_packages", "", packages, file);
        // A file is deleted only when its tsy name equals the product exactly (case-sensitive) and
        // it has a non-empty uninstall_packages entry. Other files matching the pattern are left
        // alone.
        if (name.Length() == 0 || std::strcmp(name, product) != 0 || packages.Length() == 0) continue;
        // A read-only file is made writable first so the unlink can succeed; the unlink's result
        // is not checked.
        if (!PathIsWritable(file)) MakeWritable(file);
        win::_unlink(file);
    } while (FileFindNext(find, &data));
    FileFindClose(find);
}

}  // namespace

// Only logs a warning; execution goes on.
void SetupAssert(const char* expression, const char* file, int line) {
    qWarning("ASSERT: \"%s\" in %s (%d)", expression, file, line);
}

const char* ResultStringId(int code) {
    // Codes in the table's range map by offset, so INSTALL_SUCCESS + 2 gives
    // "SID_INSTALL_NO_FILES_ERR". The listed codes outside it have their own ids, and anything
    // else gets the unknown id.
    if (code >= INSTALL_SUCCESS && code <= INCOMPLETE_UNINSTALL) return kResultIds[code - INSTALL_SUCCESS];
    if (code == INSTALL_INCOMPLETE) return "SID_INSTALL_INCOMPLETE";
    if (code == UNINSTALL_UPGRADE_UNFINISHED) return "SID_UNINSTALL_UPGRADE_UNFINISHED";
    if (code == UPGRADE_RECORD_UNUSABLE) return "SID_UPGRADE_RECORD_UNUSABLE";
    if (code == INSTALL_READ_FAILED) return "SID_INSTALL_READ_FAILED";
    if (code == UNINSTALL_INCOMPLETE) return "SID_UNINSTALL_INCOMPLETE";
    if (code == UPGRADE_BACKUP_FAILED) return "SID_UPGRADE_BACKUP_FAILED";
    if (code == INSTALL_WRITE_FAILED) return "SID_INSTALL_WRITE_FAILED";
    if (code == UPGRADE_BACKUP_BLOCKED) return "SID_UPGRADE_BACKUP_BLOCKED";
    return "SID_UNKNOWN_INSTALL_ERROR";
}

const char* ZrkErrorStringId(int code) {
    // Negative codes and codes past the table's end get the unknown id.
    if (code >= 0 && code < static_cast<int>(sizeof kZrkIds / sizeof kZrkIds[0])) return kZrkIds[code];
    return "SID_ZRK_ERR_UNKNOWN";
}

// units counts the terminator. The buffer is zeroed first, so a null utf8 leaves an empty title.
// With units 4, "abc" plus one emoji (5 UTF-16 units) cuts to "abc". With "ab" plus the emoji, n
// is 3 and unit 2 is a high surrogate, so only "ab" is kept.
void MakeConsoleTitle(char16_t* buffer, uint32_t units, const char* utf8) {
    if (buffer == nullptr || units == 0) return;
    std::memset(buffer, 0, units * sizeof(char16_t));
    if (utf8 == nullptr) return;
    QString text = QString::fromUtf8(utf8);
    uint32_t n = static_cast<uint32_t>(text.size());
    if (n > units - 1) {
        n = units - 1;
        // Never keep the first half of a surrogate pair alone.
        if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    }
    for (uint32_t i = 0; i < n; ++i) buffer[i] = static_cast<char16_t>(text.at(i).unicode());
    buffer[n] = 0;
}

// Writes month/day/year hour:minute; the branch pads the minute to two digits, while the hour is
// not padded. Example: tm_mon 0, tm_mday 3, 9:05 gives "1/3/<year> 9:05".
void FormatLogDate(char* buffer, size_t size, const struct tm* local) {
    if (buffer == nullptr || size == 0 || local == nullptr) return;
    if (local->tm_min > 9)
        std::snprintf(buffer, size, "%d/%d/%d %d:%d\n", local->tm_mon + 1, local->tm_mday, local->tm_year + 1900,
                      local->tm_hour, local->tm_min);
    else
        std::snprintf(buffer, size, "%d/%d/%d %d:0%d\n", local->tm_mon + 1, local->tm_mday, local->tm_year + 1900,
                      local->tm_hour, local->tm_min);
}

// ---------------------------------------------------------------------------
// Construction and start-up

Installation::Installation()
    : fpLog(nullptr),
      iPreviousMajor(-1),
      iPreviousMinor(-1),
      iPreviousBuild(-1),
      iWebPort(8000),
      iPreviousWebPort(-1),
      iSslPort(8443),
      iPreviousSslPort(-1),
      bSilent(0),
      bUpgrade(0),
      bKeepPreviousSettings(1),
      bStandardUninstall(1),
      bForce(0),
      bZRKUpgrade(0),
      bServerPresent(0),
      bTargetDirFlagged(0),
      bUpgradeImpossible(0),
      bUninstallRequested(0),
      ccrlApplications(0),
      pProgress(nullptr),
      iBackupResult(0),
      bServerStopped(0),
      iUpgradeDirectoryBefore(-1),
      bUpgradeIniBefore(0) {}

// Both constructors split the pre-zrk version list before start-up. This one takes the setup
// directory from the module, the other from its argument.
Installation::Installation(CommandLine* cmd) : Installation() {
    ccdslPreZrkVersions.Split(kPreZrkVersions, ";");
    Initialize(cmd);
}

Installation::Installation(CommandLine* cmd, const char* setupDirectory) : Installation() {
    ccdslPreZrkVersions.Split(kPreZrkVersions, ";");
    ccpSetupDirectory = setupDirectory;
    StartUp(cmd);
}

// Closes the log and removes the temporary install.ini copy; the log file itself stays on disk.
Installation::~Installation() {
    if (fpLog) {
        win::fclose(fpLog);
        fpLog = nullptr;
    }
    DeleteTemporaryList();
}

int Installation::Initialize(CommandLine* cmd) {
    SetSetupDirectory();
    StartUp(cmd);
    return 0;
}

// CopyInstallIni sets ccpInstallIni before the steps that read install.ini values. SetLicensePath
// builds from ccsLanguageCode and so comes after ChooseLanguage.
void Installation::StartUp(CommandLine* cmd) {
    // A help run changes nothing, least of all the log of another run, going
    // on or failed.
    OpenLog(cmd != nullptr && (cmd->HasError() || ChooseOperation(cmd) == SETUP_HELP));
    CopyInstallIni();
    ReadOwnVersion();
    ChooseLanguage(cmd);
    ReadTargetDirFlag();
    SetLicensePath();

    // The "-a" value is appended to required_install_files in the tsy section. Example: "a.zrk"
    // with -a "b.zrk" becomes "a.zrk;b.zrk"; without an entry the text becomes
    // "__no_files__;b.zrk".
    int a = FindInCmdLine(cmd, "a");
    if (a >= 0) {
        String files;
        ProfileGetStringObj("tsy", "required_install_files", "__no_files__", files, GetInstallIniPath());
        files.Append(";");
        files.Append(cmd->GetArg(a));
        ProfileSetString("tsy", "required_install_files", files, GetInstallIniPath());
    }
    if (FindInCmdLine(cmd, "s") >= 0) bSilent = 1;
    if (FindInCmdLine(cmd, "f") >= 0) bForce = 1;
    if (FindInCmdLine(cmd, "n") >= 0) bKeepPreviousSettings = 0;
    if (FindInCmdLine(cmd, "r") >= 0) bUninstallRequested = 1;
}

void Installation::SetSetupDirectory() { ccpSetupDirectory.SetModuleDir(nullptr); }

// The log goes in the directory of a fresh temporary name: drive, then the directory without
// leading backslashes, then INSTALL_LOG_NAME. Returns 0 once the log is open, otherwise -1. When
// the log stays closed, LogText and LogPrintf write nothing.
int Installation::OpenLog(bool sparingOtherRuns) {
    char temp[kTempNameSize];
    std::memset(temp, 0, sizeof temp);
    if (MakeTempName(temp, nullptr, nullptr, sizeof temp) != nullptr) {
        Path name(temp);
        const char* dir = name.Directory();
        while (*dir == '\\') ++dir;
        ccpLogFile = "";
        ccpLogFile.Append(name.Drive());
        ccpLogFile.Append(dir);
        ccpLogFile.Append(INSTALL_LOG_NAME);
    }
    const char* path = ccpLogFile.FullPath();
    if (ccpLogFile.Length() == 0) {
        SetupAssert("ccpLogFile.Length() > 0", "installation", 296);
        return -1;
    }
    // The only record of why an earlier run failed is its log.
    if (sparingOtherRuns && ccpLogFile.Exists()) return -1;
    bool otherRun = false;
    if (ccpLogFile.Exists()) {
        if (!PathIsWritable(path)) MakeWritable(path);
        // A log that cannot be deleted is taken to be held by another run. Since it is opened with
        // "a", new lines then follow its old text.
        otherRun = win::_unlink(path) != 0;
    }
    if (!otherRun) RemoveStalePackageLists(ccpSetupDirectory);
    fpLog = win::fopen(path, "a");
    if (fpLog == nullptr) return -1;
    time_t now = win::time(nullptr);
    struct tm local;
    std::memset(&local, 0, sizeof local);
    // If localtime fails, the zeroed struct is formatted, giving "1/0/1900 0:00".
    if (const struct tm* t = win::localtime(&now)) local = *t;
    char line[64];
    FormatLogDate(line, sizeof line, &local);
    std::fputs(line, fpLog);
    std::fflush(fpLog);
    return 0;
}

// The copy's result is kept in iInstallIniCopy for ReadPackageLists to judge. ccpTemporaryList
// gets the same path so that DeleteTemporaryList removes the copy.
void Installation::CopyInstallIni() {
    if (ccpSetupDirectory.Length() == 0) SetupAssert("FALSE", "installation", 2922);
    char temp[kTempNameSize];
    std::memset(temp, 0, sizeof temp);
    MakeTempName(temp, nullptr, nullptr, sizeof temp);
    ccpInstallIni = temp;
    ccpTemporaryList = temp;
    Path source(ccpSetupDirectory);
    source.Append("install.ini");
    iInstallIniCopy = CopyFileByPath(source.FullPath(), temp, COPY_BINARY);
}

void Installation::DeleteTemporaryList() {
    // The path is cleared at the end, so a second call does nothing.
    if (ccpTemporaryList.Length() == 0) return;
    // A look that fails is no absence: the deletion is tried then too.
    if (PathPresence(ccpTemporaryList) != 0) {
        if (!PathIsWritable(ccpTemporaryList)) MakeWritable(ccpTemporaryList);
        win::remove(ccpTemporaryList);
    }
    ccpTemporaryList = "";
}

void Installation::ReadOwnVersion() {
    ProfileGetStringObj("tsy", "version", "__no_value__", ccsOwnVersion, GetInstallIniPath());
}

void Installation::ReadTargetDirFlag() {
    String value;
    ProfileGetStringObj("tsy", "targetdir", "", value, GetInstallIniPath());
    // Any non-empty targetdir value sets the flag.
    bTargetDirFlagged = value.Length() ? 1 : 0;
}

void Installation::SetLicensePath() {
    String name;
    name.Printf("license_%s.txt", static_cast<const char*>(ccsLanguageCode));
    ccpLicenseFile = ccpSetupDirectory;
    ccpLicenseFile.Append(name);
}

// ---------------------------------------------------------------------------
// Command line

int Installation::FindInCmdLine(const CommandLine* cmd, const char* option) {
    // Returns the slot of the first option matching case-insensitively, or -1 when there is none
    // or an argument is null.
    if (cmd == nullptr || option == nullptr) return -1;
    for (int i = 0; i < cmd->GetOptionCount() && i < CommandLine::kSlots; ++i) {
        const char* name = cmd->GetOption(i);
        if (name && win::_stricmp(name, option) == 0) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Log

void Installation::LogText(const char* text) {
    if (fpLog == nullptr || text == nullptr) return;
    std::fputs(text, fpLog);
    std::fflush(fpLog);
}

void Installation::LogPrintf(const char* format, ...) {
    if (fpLog == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(fpLog, format, args);
    va_end(args);
    std::fflush(fpLog);
}

// ---------------------------------------------------------------------------
// Catalogue and result texts

void Installation::LookupMessage(String& out, const char* sid, const char* cataloguePath) {
    out.Free();
    out = MessageLookup(INSTALL_CATALOGUE_SECTION, sid, INVALID_SID, cataloguePath);
}

// Builds ccsResultText from the catalogue text plus a tail for some codes, then logs it.
void Installation::ResultText(int code) {
    LookupMessage(ccsResultText, ResultStringId(code), GetCataloguePath());
    // This text ends in the directory of the unfinished upgrade.
    if (code == UNINSTALL_UPGRADE_UNFINISHED) {
        String directory(ccpTargetDirectory.FullPath());
        Path::StripSlashes(directory);
        ccsResultText.Append(directory);
    }
    // This one ends in the record's path; where the earlier installation's
    // backup folder exists, the text that says to copy it back before the
    // record is moved away takes the place of the one that does not.
    if (code == UPGRADE_RECORD_UNUSABLE) {
        // The backup text replaces the first lookup before the record path is appended.
        if (ccsRecordBackup.Length() > 0) LookupMessage(ccsResultText, "SID_UPGRADE_RECORD_BACKUP", GetCataloguePath());
        ccsResultText.Append(" ");
        ccsResultText.Append(UpgradeRecordPath());
        if (ccsRecordBackup.Length() > 0) {
            String backup;
            LookupMessage(backup, "SID_UPGRADE_RECORD_BACKUP_FOLDER", GetCataloguePath());
            ccsResultText.Append("\n");
            ccsResultText.Append(backup);
            ccsResultText.Append(" ");
            ccsResultText.Append(ccsRecordBackup);
        }
    }
    // And these in what could not be read, written or used.
    const String* subject = code == INSTALL_READ_FAILED      ? &ccsUnreadable
                            : code == INSTALL_WRITE_FAILED   ? &ccsUnwritten
                            : code == UPGRADE_BACKUP_BLOCKED ? &ccsBackupBlocked
                                                             : nullptr;
    if (subject != nullptr && subject->Length() > 0) {
        ccsResultText.Append(" ");
        ccsResultText.Append(*subject);
    }
    LogPrintf("%s\n", static_cast<const char*>(ccsResultText));
}

void Installation::ZrkErrorText(int code) {
    LookupMessage(ccsZrkErrorText, ZrkErrorStringId(code), GetCataloguePath());
    LogPrintf("%s\n", static_cast<const char*>(ccsZrkErrorText));
}

const char* Installation::GetResultText() const { return NullIfEmpty(ccsResultText); }
const char* Installation::GetZrkErrorText() const { return NullIfEmpty(ccsZrkErrorText); }

// ---------------------------------------------------------------------------
// Help and waiting

void Installation::ShowHelp(CommandLine* cmd) {
    String line;
    char id[32];
    for (int n = 1; n <= 27; ++n) {
        std::snprintf(id, sizeof id, "SID_CMD_HELP%d", n);
        LookupMessage(line, id, GetCataloguePath());
        if (n == 1) {
            int selfx = FindInCmdLine(cmd, "selfx");
            int at = line.FindString("setup");
            if (selfx >= 0 && at >= 0 && line.Length() > 0) {
                const char* value = cmd->GetArg(selfx);
                String replaced = line.Left(static_cast<uint32_t>(at));
                replaced.Append(value ? value : "");
                replaced.Append(line.Mid(static_cast<uint32_t>(at) + 5, line.Length()));
                line = replaced;
            }
        }
        std::fputs(line, stdout);
        std::fputs("\n", stdout);
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void Installation::WaitForEnter() {
    String text;
    LookupMessage(text, "SID_PRESS_ENTER_TO_FINISH", GetCataloguePath());
    std::fputs("\n\n", stdout);
    std::fputs(text, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    // Clears keys pressed earlier, so only a key pressed after the prompt ends the wait.
    win::FlushConsoleInputBuffer(win::GetStdHandle(win::STD_INPUT_HANDLE));
    win::ConsoleGetc();
}

// ---------------------------------------------------------------------------
// Accessors with work of their own

const char* Installation::GetStartUrl() {
    // Built on the first call and cached, so later calls return the same text even if iWebPort or
    // ccsMachineName change.
    if (ccsStartUrl.Length() == 0)
        ccsStartUrl.Format(2, "http://%s:%d/", static_cast<const char*>(ccsMachineName), iWebPort);
    return ccsStartUrl;
}

bool Installation::ServerExists(const char* directory) {
    Path server(directory);
    server.Append("kxtessald.exe");
    return server.Exists();
}

void Installation::ReadDefaultProgramGroup() {
    // The program group is the first package's name; without packages it is "__no_value__".
    const char* first = ccdslPackageKeys.Item(0);
    if (first == nullptr) {
        ccsProgramGroup = "__no_value__";
        return;
    }
    ProfileGetStringObj(first, "name", "__no_value__", ccsProgramGroup, GetInstallIniPath());
}

void Installation::SetReadmePath() {
    if (ccpTargetDirectory.Length() == 0) SetupAssert("ccpTargetDirectory ISNT NULL", "installation", 2952);
    String name;
    name.Printf("readme_%s.txt", static_cast<const char*>(ccsLanguageCode));
    ccpReadmeFile = ccpTargetDirectory;
    ccpReadmeFile.Append("doc");
    ccpReadmeFile.Append(name);
}

// Parts beyond the third are ignored and missing parts stay -1. Example: "5.6" gives 5, 6 and -1.
void Installation::ParsePreviousVersion() {
    iPreviousMajor = iPreviousMinor = iPreviousBuild = -1;
    if (ccsPreviousVersion.Length() == 0) return;
    DynStringList pieces;
    pieces.Split(ccsPreviousVersion, ".");
    int* targets[] = {&iPreviousMajor, &iPreviousMinor, &iPreviousBuild};
    for (int i = 0; i < 3 && i < pieces.Length(); ++i) *targets[i] = ParseInt(pieces.Item(i));
}

// ---------------------------------------------------------------------------
// Virtual operations: base behaviour

void Installation::ShowMessage(const char*, int) {}

// 0 (do not keep) with "-n", otherwise 1.
int Installation::KeepPreviousSettings(CommandLine* cmd) { return FindInCmdLine(cmd, "n") >= 0 ? 0 : 1; }

int Installation::ConfirmBackup() { return 1; }

// The base version confirms only when "-f" was given.
int Installation::ConfirmPackageRemoval(DynStringList&, CommandLine* cmd) {
    return FindInCmdLine(cmd, "f") >= 0 ? 1 : 0;
}

int32_t Installation::InstallFiles(DynStringList& files, int, ZRKResultList& results, ProgressInterface* progress,
                                   const char*) {
    return ZRK::Install(&files, nullptr, &results, progress, nullptr);
}

int Installation::ShowSummary() {
    SetReadmePath();
    LogText("Installation Summary:\n");
    LogPrintf("Machine name: %s  Port number: %d\nSSL Port number: %d\nInstall directory: %s\n",
              static_cast<const char*>(ccsMachineName), iWebPort, iSslPort, GetTargetDirectory());
    return INSTALL_SUCCESS;
}

// The base version always answers that the target directory could not be removed.
int Installation::ConfirmRemoveTargetDir() { return UNINSTALL_UNABLE_TO_REMOVE_TARGET_DIR; }

int Installation::AskContinueOrCancel(int) { return INSTALL_SUCCESS; }

// "-r all", compared case-insensitively, gives 0 (complete uninstall); any other or no value gives
// 1 (standard).
int Installation::ChooseUninstallType(CommandLine* cmd) {
    int r = FindInCmdLine(cmd, "r");
    const char* value = r >= 0 ? cmd->GetArg(r) : nullptr;
    if (value && win::_stricmp(value, "all") == 0) {
        LogText("Performing complete uninstall...\n");
        return 0;
    }
    LogText("Performing standard uninstall...\n");
    return 1;
}

int Installation::ConfirmRemoveApplications(DynStringList& names) {
    LogText("The following plug-ins were installed by zrk:\n");
    for (int i = 0; i < names.Length(); ++i) LogPrintf("%s\n", names.Item(i));
    // Without the force flag the base version answers with a cancel.
    return bForce ? UNINSTALL_SUCCESS : UNINSTALL_USER_CANCEL;
}
