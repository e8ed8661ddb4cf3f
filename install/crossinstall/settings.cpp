// Settings of an installation: the machine name under which the application
// is reached, its web and SSL ports and the install directory. Each comes
// from the command line, the earlier installation or a default, and is tested
// against the machine: a name must resolve or be the machine's own, a port
// must bind, a directory must be one this machine can make, with room below
// it for the product's files.
//
// That room is read from the media: the package manager joins each package's
// install root, with "%TSYROOT%" expanded to the install directory, and each
// of its file names, and refuses a joined path that does not fit kPathLimit.
// So the longest such path below the directory, from the package headers of
// the required-file lists, bounds the directory's length. A bundle's package
// files are read in its payload, each header straight from the stream, so
// nothing is copied for it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/files.h"
#include "common/ini.h"
#include "common/library.h"
#include "common/lists.h"
#include "common/path.h"
#include "common/pathguard.h"
#include "common/sysutil.h"
#include "common/textutil.h"
#include "common/transport.h"
#include "common/xml.h"
#include "federation/zrk/zrklib/bundles.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"
#include "platform/winsock.h"

namespace {

const int kDefaultWebPort = 8000;
const int kDefaultSslPort = 8443;
const int kHighestWellKnownPort = 1024;
const uint32_t kNameBufferSize = 2048;

const char kHttpdSection[] = "httpd settings";
const char kCurrentVersion[] = "7.0";

// Where an earlier version kept its web port. Settings kept from the current
// version keep its ports too.
const char* const kHttpdIniVersions[] = {"6.0", "6.1", "6.2", "6.5", kCurrentVersion};
const char* const kServerIniVersions[] = {"3.0", "4.0", "4.1", "5.0", "5.1", "5.6"};

bool InRange(int port) { return port >= 1 && port <= 65535; }

template <size_t N>
bool IsOneOf(const char* text, const char* const (&list)[N]) {
    for (const char* item : list)
        if (win::_stricmp(text, item) == 0) return true;
    return false;
}

// A port option's value as the runtime's atoi reads it; values too large for
// an int read as out of range instead of overflowing.
int PortValue(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value < 0 || value > 65535) return -1;
    return static_cast<int>(value);
}

// Sets `port` to the port a search from `start` found, or to `fallback` when
// it found none (-1). 1 when the port is usable; 0 when none was found or it
// is well-known in silent mode.
int TakeFoundPort(int found, int start, int fallback, int silent, int& port, int* moved, int* wellKnown) {
    if (found == -1) {
        port = fallback;
        return 0;
    }
    if (moved != nullptr && found != start) *moved = 1;
    port = found;
    if (found <= kHighestWellKnownPort) {
        if (wellKnown != nullptr) *wellKnown = 1;
        return silent ? 0 : 1;
    }
    return 1;
}

const char kRootValue[] = "%TSYROOT%";

// The directory as the machine resolves it (PathCanonicalForm), a drive
// alone as its root ("C:\"): ".." stops at the drive's root.
std::string DirectoryForm(const char* path) {
    std::string form;
    PathCanonicalForm(path, form);
    if (form.size() == 2 && PathHasDrive(form.c_str())) form += '\\';
    return form;
}

// Whether the path's drive exists: 1, 0, or -1 when its root cannot be
// looked at (its path in `unread`).
int DrivePresence(const char* path, std::string& unread) {
    const char root[] = {path[0], ':', '\\', '\0'};
    const int present = PathPresence(root);
    if (present < 0) unread = root;
    return present;
}

// Whether the path, or one of the directories above it, is an existing
// file: 1, 0, or -1 when one of them cannot be looked at (its path in
// `unread`).
int FileOnTheWay(Path path, std::string& unread) {
    path.StripTrailingSlash();
    StringList ancestors;
    path.ListAncestors(ancestors);
    for (int i = 0; i < ancestors.Count(); ++i) {
        Path entry(ancestors.Item(i));
        entry.StripTrailingSlash();
        // A drive alone ("C:") names its current directory; the root is "C:\".
        if (entry.Length() == 2) entry.EnsureTrailingSlash();
        bool isDirectory = false;
        const int present = PathPresence(entry, &isDirectory);
        if (present < 0) {
            unread = entry.FullPath();
            return -1;
        }
        if (present > 0 && !isDirectory) return 1;
    }
    return 0;
}

// A bundle read for the headers of its package files alone: each entry's
// data begins with a package file's header, read straight from the bundle's
// stream; the next entry passes over the rest.
class BundleHeaders : public ZRKPackageFile {
public:
    explicit BundleHeaders(const char* path) : ZRKPackageFile(path) {}

    // False at the end of the payload or when it cannot be read on; else
    // header holds the next package file's header, null when it has none
    // (an empty header to LongestBelowRoot).
    bool NextHeader(std::unique_ptr<XmlNode>& header) {
        TarEntry entry;
        if (NextEntry(entry) != 0) return false;
        header.reset(ReadHeaderStream(stream_));
        return true;
    }
};

// The longest path that the package installs past the directory its
// install root starts with as "%TSYROOT%", its leading separator counted; 0
// for a package installed elsewhere.
size_t LongestBelowRoot(const ZRKHeaderObject& header) {
    const char* root = header.GetInstallRoot();
    const size_t n = sizeof kRootValue - 1;
    if (root == nullptr || win::_strnicmp(root, kRootValue, n) != 0) return 0;
    size_t longest = 0;
    std::string joined;
    std::string canonical;
    for (XmlNode* file = XmlNode::FirstChild(XmlNode::Find(header.GetNode(), "Files")); file;
         file = file->NextSibling()) {
        const char* name = ZRKElementText(XmlNode::Find(file, "Name"));
        if (name == nullptr) continue;
        // Joined below a drive as the package manager joins it below the
        // directory; the drive's two characters are not counted.
        joined.assign("C:");
        joined.append(root + n);
        joined.append("\\");
        joined.append(name);
        PathCanonicalForm(joined.c_str(), canonical);
        longest = std::max(longest, canonical.size() - 2);
    }
    return longest;
}

}  // namespace

// ---------------------------------------------------------------------------
// The install directory's check

// The one check of an install directory, before anything is made for it.
// The rules in the order a refusal names them: the form of the path, its
// drive, its names, its length, and what stands in its place. All but the
// first judge the directory the machine would make of the path, which is
// then the install directory: "." and ".." resolved, trailing dots and
// blanks of its names dropped, so that only its own levels are made and
// every later step (the package manager's root among them) names it alike.
int Installation::SetTargetDirectory(const char* path) {
    std::string form;
    const int verdict = CheckTargetDirectory(path, form);
    if (verdict == INSTALL_SUCCESS) ccpTargetDirectory = form.c_str();
    return verdict;
}

int Installation::CheckTargetDirectory(const char* path, std::string& directory, bool workFolders) {
    const char* rule = nullptr;
    std::string unread;
    ccsTargetDirUnread = "";
    ccsBackupBlocked = "";
    if (!PathIsDriveAbsolute(path)) {
        pszTargetDirRefusal = "SID_TARGETDIR_NOT_FULL_PATH";
        return INSTALL_FAIL_TARGETDIR;
    }
    // Held whole also when it does not fit, for the length rule.
    directory = DirectoryForm(path);
    const char* form = directory.c_str();
    pszTargetDirRefusal = nullptr;
    const int drive = DrivePresence(form, unread);
    if (drive == 0) return INVALID_TARGET_DRIVE;
    int onTheWay = 0;
    if (drive > 0) {
        if (PathHasRefusedCharacter(form)) {
            rule = "SID_TARGETDIR_INVALID_CHARACTER";
        } else if (PathHasDeviceName(form)) {
            rule = "SID_TARGETDIR_DEVICE_NAME";
        } else if (directory.size() + static_cast<size_t>(LongestPackagePath()) >= kPathLimit) {
            // The package manager joins the names to this form.
            rule = "SID_TARGETDIR_TOO_LONG";
        } else {
            onTheWay = FileOnTheWay(form, unread);
            if (onTheWay > 0) rule = "SID_TARGETDIR_CANNOT_MAKE";
        }
    }
    // A look that fails is no absence: nothing is judged on it.
    if (drive < 0 || onTheWay < 0) {
        ccsTargetDirUnread = unread.c_str();
        return INSTALL_READ_FAILED;
    }
    pszTargetDirRefusal = rule;
    if (rule != nullptr) return INSTALL_FAIL_TARGETDIR;
    if (!workFolders) return INSTALL_SUCCESS;
    // Last, what the directory holds: the setup's working folders there
    // must be its own.
    String folder;
    const int folders = CheckWorkFolders(form, folder);
    if (folders == INSTALL_READ_FAILED) ccsTargetDirUnread = folder;
    if (folders == UPGRADE_BACKUP_BLOCKED) ccsBackupBlocked = folder;
    return folders;
}

int Installation::LookAtEarlierDirectory() {
    iEarlierDirVerdict = CheckTargetDirectory(ccpOldTargetDir, ccsEarlierDirForm);
    pszEarlierDirRefusal = pszTargetDirRefusal;
    ccsEarlierDirBlocked = ccsBackupBlocked;
    if (iEarlierDirVerdict == INSTALL_READ_FAILED) return NoteUnreadable(ccsTargetDirUnread);
    return INSTALL_SUCCESS;
}

int Installation::UseEarlierDirectory() {
    if (iEarlierDirVerdict == -1 || !SamePath(ccsEarlierDirForm.c_str(), DirectoryForm(ccpOldTargetDir).c_str())) {
        const int verdict = SetTargetDirectory(ccpOldTargetDir);
        return verdict == INSTALL_READ_FAILED ? NoteUnreadable(ccsTargetDirUnread) : verdict;
    }
    ccsTargetDirUnread = "";
    ccsBackupBlocked = ccsEarlierDirBlocked;
    pszTargetDirRefusal = pszEarlierDirRefusal;
    if (iEarlierDirVerdict == INSTALL_SUCCESS) ccpTargetDirectory = ccsEarlierDirForm.c_str();
    return iEarlierDirVerdict;
}

String Installation::TargetDirRefusalText(const char* readFailedSid) const {
    String text;
    if (ccsTargetDirUnread.Length() > 0) {
        // The path on a line of its own: a box wraps its text at blanks,
        // never inside a line that fits.
        LookupMessage(text, readFailedSid, GetCataloguePath());
        text.Append("\n");
        text.Append(ccsTargetDirUnread);
        return text;
    }
    LookupMessage(text, "SID_INSTALL_FAIL_TARGETDIR", GetCataloguePath());
    // A working folder that is not the setup's is named after its rule.
    const bool blocked = ccsBackupBlocked.Length() > 0;
    const char* id = blocked ? "SID_TARGETDIR_FOREIGN_FOLDER" : pszTargetDirRefusal;
    if (id == nullptr) return text;
    String rule;
    LookupMessage(rule, id, GetCataloguePath());
    text.Append(" ");
    text.Append(rule);
    if (blocked) {
        text.Append("\n");
        text.Append(ccsBackupBlocked);
    }
    return text;
}

bool Installation::CreateTargetDirectory() {
    String directory(ccpTargetDirectory.FullPath());
    Path::StripSlashes(directory);
    StringList ancestors;
    Path(directory).ListAncestors(ancestors);
    ccsTargetDirUnread = "";
    // From the top down; the levels this call made, deepest last.
    StringList made;
    bool whole = true;
    for (int i = ancestors.Count() - 1; i >= 0 && whole; --i) {
        String level(ancestors.Item(i));
        Path::StripSlashes(level);
        if (level.Length() <= 2) continue;
        bool isDirectory = false;
        const int present = PathPresence(level, &isDirectory);
        if (present < 0) {
            // A look that fails is no absence: nothing is made on it.
            ccsTargetDirUnread = level;
            whole = false;
            continue;
        }
        if (present > 0 && isDirectory) continue;
        if (win::_mkdir(level) == 0)
            made.Add(level);
        else
            whole = false;
    }
    if (whole) {
        ccslMadeLevels = made;
        return true;
    }
    for (int i = made.Count() - 1; i >= 0; --i) win::_rmdir(made.Item(i));
    if (ccsTargetDirUnread.Length() > 0) {
        pszTargetDirRefusal = nullptr;
        return false;
    }
    LogPrintf("Could not create the target directory %s;Failure\n", GetTargetDirectory());
    pszTargetDirRefusal = "SID_TARGETDIR_CANNOT_MAKE";
    return false;
}

int Installation::LookAtChosenDirectory() {
    ccsTargetDirUnread = "";
    const char* directory = GetTargetDirectory();
    // A drive's root is there once its drive is.
    const int present = IsNotDriveRoot(ccpTargetDirectory) ? PathPresence(directory) : 1;
    if (present == 0) return 0;
    // A listing that fails tells nothing of what the directory holds; the
    // setup's own working folders and leftovers are no items of the user's.
    const DynStringList none;
    const int held = present < 0                                         ? -1
                     : SamePath(directory, GetPreviousTargetDirectory()) ? 0
                                                                         : HoldsOtherItems(ccpTargetDirectory, none);
    if (held < 0) {
        ccsTargetDirUnread = directory;
        return -1;
    }
    return held + 1;
}

// The record's last level is the directory itself.
void Installation::RemoveMadeParents() {
    for (int i = ccslMadeLevels.Count() - 2; i >= 0; --i)
        if (win::_rmdir(ccslMadeLevels.Item(i)) != 0) return;  // not empty
}

void Installation::RemoveMadeLevels() {
    for (int i = ccslMadeLevels.Count() - 1; i >= 0; --i) {
        const char* level = ccslMadeLevels.Item(i);
        // A level that holds anything stays, and so do those above it.
        if (Path(level).IsDirectory() && win::_rmdir(level) != 0) break;
    }
    ccslMadeLevels = StringList();
}

const char* Installation::MadeDirectory() const {
    return ccslMadeLevels.Count() > 0 ? ccslMadeLevels.Item(ccslMadeLevels.Count() - 1) : nullptr;
}

int Installation::LongestPackagePath() {
    if (iLongestPackagePath >= 0) return iLongestPackagePath;
    size_t longest = 0;
    for (int i = 0; i < ccdslFilesList.Length(); ++i) {
        DynStringList files;
        files.Split(ccdslFilesList.Item(i), ";");
        for (int j = 0; j < files.Length(); ++j) {
            const char* name = files.Item(j);
            // The lists name files beside setup.exe.
            Path file(name);
            if (!PathHasDrive(name) && !IsPathSeparator(name[0]) && ccpSetupDirectory.Length() > 0) {
                file = ccpSetupDirectory;
                file.Append(name);
            }
            BundleHeaders package(file);
            if (!package.IsOk()) continue;
            if (!ZRKBundleManager::IsBundleFile(package)) {
                longest = std::max(longest, LongestBelowRoot(package));
                continue;
            }
            std::unique_ptr<XmlNode> header;
            while (package.NextHeader(header))
                longest = std::max(longest, LongestBelowRoot(ZRKHeaderObject(header.get())));
        }
    }
    iLongestPackagePath = static_cast<int>(longest);
    return iLongestPackagePath;
}

// ---------------------------------------------------------------------------
// The settings step

int Installation::GetSettings(CommandLine* cmd) {
    DetermineMachineName(cmd);
    int result = DetermineWebPort(cmd);
    if (result != INSTALL_SUCCESS) return result;
    result = DetermineSslPort(cmd);
    if (result != INSTALL_SUCCESS) return result;
    const Path before(ccpTargetDirectory);
    int target = DetermineTargetDirectory(cmd);
    if (target == INSTALL_SUCCESS && ccpTargetDirectory.Length() == 0) {
        LogText("No target directory;Failure\n");
        target = INSTALL_FAIL_TARGETDIR;
    }
    // A directory taken without the check (the default, the earlier one,
    // "TSYROOT") is the run's only with working folders of the setup's.
    if (target == INSTALL_SUCCESS) target = UseWorkFolders(ccpTargetDirectory);
    if (target == INSTALL_SUCCESS && !ccpTargetDirectory.IsDirectory() && !CreateTargetDirectory())
        target = GetTargetDirUnread() != nullptr ? NoteUnreadable(GetTargetDirUnread()) : INSTALL_FAIL_TARGETDIR;
    // A refused directory leaves the install directory as it was, so that
    // nothing of the run's undoing takes the refused path for its own.
    if (target != INSTALL_SUCCESS) ccpTargetDirectory = before;
    return target;
}

// ---------------------------------------------------------------------------
// Machine name

void Installation::DetermineMachineName(CommandLine* cmd) {
    int m = FindInCmdLine(cmd, "m");
    const char* given = m >= 0 ? cmd->GetArg(m) : nullptr;
    if (given == nullptr) given = "";
    if (SetMachineName(given) == 1)
        LogPrintf("Using the default machine name, %s.\n", GetMachineName());
    else
        LogPrintf("%s is an invalid machine name. Using default, %s.\n", given, GetMachineName());
}

int Installation::SetMachineName(const char* name) {
    if (name != nullptr && *name == 0) name = nullptr;
    if (name != nullptr) {
        win::hostent host;
        if (ResolveHost(name, &host) != nullptr) {
            ccsMachineName = name;
            return 1;
        }
    }
    char address[kNameBufferSize];
    char hostName[kNameBufferSize];
    std::memset(address, 0, sizeof address);
    std::memset(hostName, 0, sizeof hostName);
    // No interface gives 0, whose text "0.0.0.0" is no address of this machine.
    uint32_t local = LocalIpAddress();
    if (local != 0) SocketAddrToText({local, address, static_cast<int>(sizeof address)});
    SocketGetHostName(hostName, static_cast<int>(sizeof hostName));
    if (name == nullptr) {
        ccsMachineName = hostName;
        return 1;
    }
    if (win::_stricmp(name, hostName) == 0 || (address[0] != 0 && win::_stricmp(name, address) == 0)) {
        ccsMachineName = name;
        return 1;
    }
    ccsMachineName = hostName;
    return 0;
}

// ---------------------------------------------------------------------------
// Ports

int Installation::DetermineWebPort(CommandLine* cmd) {
    int result = INSTALL_SUCCESS;
    int p = FindInCmdLine(cmd, "p");
    const char* value = p >= 0 ? cmd->GetArg(p) : nullptr;
    if (p < 0) {
        iWebPort = kDefaultWebPort;
        if ((bUpgrade && bKeepPreviousSettings) || bServerPresent)
            iWebPort = ReadPreviousWebPort() == INSTALL_SUCCESS ? iPreviousWebPort : kDefaultWebPort;
    } else if (value != nullptr) {
        int port = PortValue(value);
        if (!InRange(port)) {
            iWebPort = kDefaultWebPort;
            result = PORT_OUT_OF_RANGE;
        } else {
            result = FindWebPort(port, nullptr, nullptr) ? INSTALL_SUCCESS : INSTALL_FAIL_ALL_PORTS_IN_USE_ERR;
        }
    } else {
        iWebPort = kDefaultWebPort;
    }
    if (result == INSTALL_FAIL_ALL_PORTS_IN_USE_ERR)
        LogText("All ports are in use.  Installation cannot proceed.\n");
    else if (result == PORT_OUT_OF_RANGE)
        LogPrintf("Invalid port number.  Using port number, %d.\n", iWebPort);
    else
        LogPrintf("Using port number, %d.\n", iWebPort);
    return result;
}

int Installation::DetermineSslPort(CommandLine* cmd) {
    int result = INSTALL_SUCCESS;
    int o = FindInCmdLine(cmd, "o");
    const char* value = o >= 0 ? cmd->GetArg(o) : nullptr;
    if (o < 0) {
        iSslPort = kDefaultSslPort;
        if ((bUpgrade && bKeepPreviousSettings) || bServerPresent)
            iSslPort = ReadPreviousSslPort() == INSTALL_SUCCESS ? iPreviousSslPort : kDefaultSslPort;
    } else if (value != nullptr) {
        int port = PortValue(value);
        if (!InRange(port)) {
            iSslPort = kDefaultSslPort;
            result = PORT_OUT_OF_RANGE;
        } else if (!FindSslPort(port, nullptr, nullptr)) {
            LogText("All ports are in use.  SSL port could not be initialized.\n");
            iSslPort = kDefaultSslPort;
        }
    } else {
        iSslPort = kDefaultSslPort;
    }
    SeparateSslPort();
    if (result == PORT_OUT_OF_RANGE)
        LogPrintf("Invalid SSL port number.  Using SSL port number, %d.\n", iSslPort);
    else
        LogPrintf("Using SSL port number, %d.\n", iSslPort);
    return result;
}

// A default or kept SSL port may be the web port: one of the two servers
// could not start, so the search goes on from the next port.
void Installation::SeparateSslPort() {
    if (iSslPort != iWebPort) return;
    if (iSslPort < 65535) FindSslPort(iSslPort + 1, nullptr, nullptr);
    if (iSslPort == iWebPort) iSslPort = iWebPort == kDefaultSslPort ? kDefaultSslPort + 1 : kDefaultSslPort;
}

int Installation::FindWebPort(int start, int* moved, int* wellKnown) {
    return TakeFoundPort(FindFreePort(start), start, kDefaultWebPort, bSilent, iWebPort, moved, wellKnown);
}

int Installation::FindSslPort(int start, int* moved, int* wellKnown) {
    int found = FindFreePort(start);
    // Nothing binds the web port before the server starts, so the search
    // itself cannot see it.
    if (found != -1 && found == iWebPort) found = found < 65535 ? FindFreePort(found + 1) : -1;
    return TakeFoundPort(found, start, kDefaultSslPort, bSilent, iSslPort, moved, wellKnown);
}

int Installation::FindFreePort(int start) {
    if (!InRange(start)) return -1;
    if (LibraryStart() != 1) {
        SetupAssert("FALSE", "installation", 3194);
        LibraryStop();
        return -1;
    }
    if (TransportStart() != 0) {
        SetupAssert("FALSE", "installation", 3204);
        LibraryStop();
        TransportStop();
        return -1;
    }
    int found = -1;
    int family = 0, type = 0, protocol = 0, servicePort = 0;
    if (ServiceLookup("tcp", 0, &family, &type, &protocol, &servicePort) != 0) {
        SetupAssert("FALSE", "installation", 3216);
    } else {
        for (int port = start; port <= 65535; ++port) {
            win::sockaddr address;
            if (MakeSockAddr("0.0.0.0", family, port, &address) != 0) {
                SetupAssert("FALSE", "installation", 3230);
                break;
            }
            int s = SocketCreate(family, type, protocol);
            if (s == -1) {
                SetupAssert("FALSE", "installation", 3241);
                break;
            }
            int bound = SocketBind(s, &address, static_cast<int>(sizeof address));
            SocketClose(s);
            if (bound == 0) {
                found = port;
                break;
            }
        }
    }
    TransportStop();
    LibraryStop();
    return found;
}

namespace {

// What the earlier ports were read for: its version and directory.
String PortsKey(const String& version, const Path& directory) {
    String key(version);
    key.Append("|");
    key.Append(directory.FullPath());
    return key;
}

// A port as read (ProfileGetInt's reading): the default for a text that is
// empty or does not begin with a digit or a sign.
int PortOf(const String& text, int fallback) {
    const char c = text.Length() > 0 ? text[0] : '\0';
    if (!(c >= '0' && c <= '9') && c != '-' && c != '+') return fallback;
    return ParseInt(text);
}

}  // namespace

// The earlier installation's ports are read from the disk once per version
// and directory (LookAtPreviousPorts), so that a read that fails stops the
// run before anything is changed, and every later use takes what was read.
int Installation::LookAtPreviousPorts() {
    ccsPortsLookedFor = PortsKey(ccsPreviousVersion, ccpOldTargetDir);
    bPortsFile = 0;
    ccsLookedWebPort = "";
    ccsLookedSslPort = "";
    const char* version = ccsPreviousVersion;
    const char* file = nullptr;
    if (IsOneOf(version, kHttpdIniVersions))
        file = "httpd.ini";
    else if (IsOneOf(version, kServerIniVersions))
        file = "kxtessald.ini";
    int failed = 0;
    if (file != nullptr) {
        bPortsFile = 1;
        Path ini(ccpOldTargetDir);
        ini.Append(file);
        // An unfinished upgrade's earlier run may have moved it aside already.
        if (bUnfinishedUpgrade) {
            Path moved(ccpOldTargetDir);
            moved.Append("upgrade");
            moved.Append(file);
            const int here = PathPresence(ini);
            const int aside = here == 0 ? PathPresence(moved) : 0;
            if (here < 0) failed = NoteUnreadable(ini);
            if (aside < 0) failed = NoteUnreadable(moved);
            if (aside > 0) ini = moved;
        }
        if (!failed && ProfileReadChecked(kHttpdSection, "PortNumber", ccsLookedWebPort, ini) < 0)
            failed = NoteUnreadable(ini);
    }
    // Only the current version has an SSL port of its own.
    if (!failed && win::_stricmp(version, kCurrentVersion) == 0) {
        Path ini(ccpOldTargetDir);
        ini.Append("httpd.ini");
        if (ProfileReadChecked(kHttpdSection, "SSLPortNumber", ccsLookedSslPort, ini) < 0)
            failed = NoteUnreadable(ini);
    }
    if (failed) ccsPortsLookedFor = "";  // nothing read: looked at again
    return failed ? INSTALL_READ_FAILED : INSTALL_SUCCESS;
}

int Installation::ReadPreviousWebPort() {
    LogText("Retrieving previous port number;");
    if (std::strcmp(PortsKey(ccsPreviousVersion, ccpOldTargetDir), ccsPortsLookedFor) != 0) LookAtPreviousPorts();
    if (bPortsFile) {
        iPreviousWebPort = PortOf(ccsLookedWebPort, kDefaultWebPort);
        if (InRange(iPreviousWebPort)) return INSTALL_SUCCESS;
    }
    LogPrintf("Could not get port defaulting to: %d;Success\n", kDefaultWebPort);
    iPreviousWebPort = kDefaultWebPort;
    return INSTALL_SUCCESS;
}

int Installation::ReadPreviousSslPort() {
    // Only the current version has an SSL port of its own.
    if (win::_stricmp(ccsPreviousVersion, kCurrentVersion) != 0) {
        iPreviousSslPort = kDefaultSslPort;
        return INSTALL_SUCCESS;
    }
    LogText("Retrieving previous SSL port number;");
    if (std::strcmp(PortsKey(ccsPreviousVersion, ccpOldTargetDir), ccsPortsLookedFor) != 0) LookAtPreviousPorts();
    iPreviousSslPort = PortOf(ccsLookedSslPort, kDefaultSslPort);
    return InRange(iPreviousSslPort) ? INSTALL_SUCCESS : INSTALL_FAIL_PORT_NUMBER;
}

int Installation::WriteHttpdIni() {
    // What the file held before the run's first write, for a rollback.
    if (!HttpdNotedFor(ccpTargetDirectory) && !NoteHttpdBefore(ccpTargetDirectory)) return 0;
    ccpHttpdIni = ccpTargetDirectory;
    ccpHttpdIni.Append("httpd.ini");
    char web[16];
    char ssl[16];
    std::snprintf(web, sizeof web, "%d", iWebPort);
    std::snprintf(ssl, sizeof ssl, "%d", iSslPort);
    const ProfileChange ports[] = {{kHttpdSection, "PortNumber", web}, {kHttpdSection, "SSLPortNumber", ssl}};
    // Its save replaces the file, which a read-only file refuses.
    if (ccpHttpdIni.Exists() && !PathIsWritable(ccpHttpdIni)) MakeWritable(ccpHttpdIni);
    if (ProfileSaveChecked(ccpHttpdIni, ports, 2) == 1) return 1;
    NoteUnwritten(ccpHttpdIni);
    return 0;
}

// ---------------------------------------------------------------------------
// Install directory

int Installation::DetermineTargetDirectory(CommandLine* cmd) {
    int d = FindInCmdLine(cmd, "d");
    if ((bUpgrade && bZRKUpgrade && bKeepPreviousSettings) || bServerPresent) {
        LogText("Must use previous ZRK directory as target install directory.\n");
        String root;
        int32_t code = ZRK::GetRegistryValue("TSYROOT", &root);
        if (code != 0) {
            ZrkErrorText(code);
            return INSTALL_FAIL_TARGETDIR;
        }
        if (root.Length() == 0) {
            LogText("TSYROOT is empty;Failure\n");
            return INSTALL_FAIL_TARGETDIR;
        }
        ccpTargetDirectory = root;
        return INSTALL_SUCCESS;
    }
    if (d < 0 && bUpgrade) {
        ccpTargetDirectory = ccpOldTargetDir;
        return INSTALL_SUCCESS;
    }
    if (d < 0) {
        char programFiles[kNameBufferSize];
        std::memset(programFiles, 0, sizeof programFiles);
        if (!ReadRegistryString(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                "ProgramFilesDir", programFiles, sizeof programFiles) ||
            programFiles[0] == 0) {
            LogText("Could not read ProgramFilesDir;Failure\n");
            return INSTALL_FAIL_TARGETDIR;
        }
        ccpTargetDirectory = programFiles;
        ccpTargetDirectory.Append("KX Tessaly");
        LogPrintf("Setting the Target Directory to %s.\n", GetTargetDirectory());
        return INSTALL_SUCCESS;
    }
    const char* value = cmd->GetArg(d);
    if (value == nullptr) return INSTALL_SUCCESS;
    // Taken in the form the check gives it; the value is kept as given when
    // refused, so a dialogue shows what was given.
    const int verdict = SetTargetDirectory(value);
    if (verdict == INSTALL_READ_FAILED) return NoteUnreadable(ccsTargetDirUnread);
    if (verdict != INSTALL_SUCCESS) ccpTargetDirectory = value;
    LogPrintf("Setting the Target Directory to %s.\n", GetTargetDirectory());
    if (verdict == INSTALL_FAIL_TARGETDIR) {
        LogPrintf("%s cannot be the target directory;Failure\n", value);
        String rule;
        LookupMessage(rule, pszTargetDirRefusal, GetCataloguePath());
        LogPrintf("%s\n", static_cast<const char*>(rule));
    }
    if (verdict == UPGRADE_BACKUP_BLOCKED)
        LogPrintf("%s was not made by the setup;Failure\n", static_cast<const char*>(ccsBackupBlocked));
    return verdict;
}

Installation& Installation::SetTargetDirFlagged(int flagged) {
    ProfileSetString("tsy", "targetdir", flagged ? "flagged" : nullptr, GetInstallIniPath());
    bTargetDirFlagged = flagged;
    return *this;
}
