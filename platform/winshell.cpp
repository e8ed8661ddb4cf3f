// The shell link and internet shortcut objects.
//
// A shell link is saved in the documented Shell Link binary format: the
// 76-byte header (class id 00021401-0000-0000-C000-000000000046, flags, the
// target's attributes, times and size, icon index, show command), a LinkInfo
// with a VolumeID and the target's local base path (ANSI and Unicode), then
// the string data (description, relative path, working directory, arguments,
// icon location) as counted UTF-16 strings (IsUnicode), and the terminal
// block. No item id list is written: the LinkInfo names the target, which is
// what readers fall back on. Every path in it is a Windows path; the host
// never shows through. The relative path is computed at save time from the
// link's own location, as the shell does.
//
// An internet shortcut is the INI text "[InternetShortcut]" CR LF "URL=..."
// CR LF, as Windows writes it.
//
// Files are written through the emulated runtime (share modes, read-only and
// the fault seam apply); a save that fails part-way removes what it wrote.
#include "platform/winshell.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/wincrt.h"
#include "platform/winfile.h"
#include "platform/winhost.h"
#include "platform/winproc.h"

namespace win {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IUniformResourceLocatorA = {0xFBF23B80, 0xE3F0, 0x101B, {0x84, 0x88, 0x00, 0xAA, 0x00, 0x3E, 0x56, 0xF8}};
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_InternetShortcut = {0xFBF23B40, 0xE3F0, 0x101B, {0x84, 0x88, 0x00, 0xAA, 0x00, 0x3E, 0x56, 0xF8}};

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

namespace {

// ---------------------------------------------------------------- text

// Strict UTF-8 to UTF-16; false for a malformed sequence.
bool Utf8To16(const std::string& in, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1Fu;
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0Fu;
            n = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07u;
            n = 4;
        } else {
            return false;
        }
        if (i + n > in.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(in[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3Fu);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return true;
}

// UTF-16 (NUL-terminated) to UTF-8; false for a lone surrogate.
bool Utf16To8(LPCOLESTR in, std::string& out) {
    out.clear();
    for (size_t i = 0; in[i]; ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        host::AppendUtf8(out, cp);
    }
    return true;
}

// Longest texts the setters take, in UTF-16 units: paths as MAX_PATH allows,
// other texts as the shell's info-tip size (1024 with the NUL) allows.
constexpr size_t kMaxPathText = MAX_PATH - 1;
constexpr size_t kMaxOtherText = 1023;

// A setter's text: null reads as empty. False when it is not UTF-8 or too long.
bool TakeText(LPCSTR text, size_t maxUnits, std::string& ansi, std::u16string& wide) {
    ansi = text ? text : "";
    return Utf8To16(ansi, wide) && wide.size() <= maxUnits;
}

// ---------------------------------------------------------------- files

// Writes a whole file at a Windows path, replacing it; on a failure part-way
// the partial file is removed. S_OK or the failure's HRESULT.
HRESULT WriteWholeFile(const std::string& path, const std::string& bytes) {
    int fd = win::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return GetLastError() ? HRESULT_FROM_WIN32(GetLastError()) : E_FAIL;
    size_t off = 0;
    DWORD error = ERROR_SUCCESS;
    while (off < bytes.size()) {
        int n = win::_write(fd, bytes.data() + off, static_cast<unsigned>(bytes.size() - off));
        if (n <= 0) {
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (win::_close(fd) != 0 && error == ERROR_SUCCESS) error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    if (error != ERROR_SUCCESS) {
        win::_unlink(path.c_str());
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

// ---------------------------------------------------------------- shell link format

constexpr DWORD kHasLinkInfo = 0x00000002;
constexpr DWORD kHasName = 0x00000004;
constexpr DWORD kHasRelativePath = 0x00000008;
constexpr DWORD kHasWorkingDir = 0x00000010;
constexpr DWORD kHasArguments = 0x00000020;
constexpr DWORD kHasIconLocation = 0x00000040;
constexpr DWORD kIsUnicode = 0x00000080;
constexpr DWORD kVolumeIdAndLocalBasePath = 0x00000001;
constexpr DWORD kDriveFixed = 3;

struct Bytes {
    std::string b;
    void U16(uint32_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>((v >> 8) & 0xFF);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Time(const FILETIME& t) {
        U32(t.dwLowDateTime);
        U32(t.dwHighDateTime);
    }
    void Wide(const std::u16string& s) {
        for (char16_t c : s) U16(c);
    }
};

// Splits a full Windows path "C:\a\b" into its components after the drive.
std::vector<std::string> Components(const std::string& full) {
    std::vector<std::string> out;
    size_t pos = 3;
    while (pos < full.size()) {
        size_t bs = full.find('\\', pos);
        if (bs == std::string::npos) bs = full.size();
        if (bs > pos) out.push_back(full.substr(pos, bs - pos));
        pos = bs + 1;
    }
    return out;
}

// The target relative to the folder holding the link (".\name",
// "..\..\dir\name"), or empty when they lie on different drives.
std::string RelativePath(const std::string& linkFull, const std::string& targetFull) {
    if (linkFull.size() < 3 || targetFull.size() < 3 || !host::IEquals(linkFull.substr(0, 2), targetFull.substr(0, 2)))
        return "";
    std::vector<std::string> from = Components(linkFull);
    if (!from.empty()) from.pop_back();  // the link's own name
    std::vector<std::string> to = Components(targetFull);
    size_t common = 0;
    while (common < from.size() && common < to.size() && host::IEquals(from[common], to[common])) ++common;
    std::string rel;
    if (common == from.size()) {
        rel = ".";
    } else {
        for (size_t i = common; i < from.size(); ++i) rel += i == common ? ".." : "\\..";
    }
    for (size_t i = common; i < to.size(); ++i) rel += "\\" + to[i];
    return rel;
}

struct LinkState {
    std::string target;  // full Windows path, empty when none was set
    std::u16string targetWide;
    DWORD attributes = 0;
    FILETIME created{0, 0}, accessed{0, 0}, written{0, 0};
    DWORD size = 0;
    std::u16string arguments, description, workingDir, iconPath;
    int iconIndex = 0;
    int showCmd = SW_SHOWNORMAL;
};

std::string BuildShellLink(const LinkState& s, const std::string& linkFull) {
    std::u16string relative;
    if (!s.target.empty()) Utf8To16(RelativePath(linkFull, s.target), relative);
    DWORD flags = kIsUnicode;
    if (!s.target.empty()) flags |= kHasLinkInfo;
    if (!s.description.empty()) flags |= kHasName;
    if (!relative.empty()) flags |= kHasRelativePath;
    if (!s.workingDir.empty()) flags |= kHasWorkingDir;
    if (!s.arguments.empty()) flags |= kHasArguments;
    if (!s.iconPath.empty()) flags |= kHasIconLocation;

    Bytes out;
    out.U32(0x4C);
    out.U32(CLSID_ShellLink.Data1);
    out.U16(CLSID_ShellLink.Data2);
    out.U16(CLSID_ShellLink.Data3);
    for (BYTE x : CLSID_ShellLink.Data4) out.b += static_cast<char>(x);
    out.U32(flags);
    out.U32(s.attributes);
    out.Time(s.created);
    out.Time(s.accessed);
    out.Time(s.written);
    out.U32(s.size);
    out.U32(static_cast<uint32_t>(s.iconIndex));
    out.U32(static_cast<uint32_t>(s.showCmd));
    out.U16(0);  // hot key
    out.U16(0);
    out.U32(0);
    out.U32(0);

    if (flags & kHasLinkInfo) {
        // Header of 0x24 bytes (with the Unicode offsets), VolumeID, then the
        // ANSI and Unicode local base paths, each with an empty common suffix.
        const uint32_t headerSize = 0x24;
        const uint32_t volumeSize = 0x11;  // four fields and an empty label
        const uint32_t localAnsi = headerSize + volumeSize;
        const uint32_t suffixAnsi = localAnsi + static_cast<uint32_t>(s.target.size()) + 1;
        const uint32_t localWide = suffixAnsi + 1;
        const uint32_t suffixWide = localWide + 2 * (static_cast<uint32_t>(s.targetWide.size()) + 1);
        const uint32_t total = suffixWide + 2;
        out.U32(total);
        out.U32(headerSize);
        out.U32(kVolumeIdAndLocalBasePath);
        out.U32(headerSize);  // VolumeID
        out.U32(localAnsi);
        out.U32(0);  // no network location
        out.U32(suffixAnsi);
        out.U32(localWide);
        out.U32(suffixWide);
        out.U32(volumeSize);
        out.U32(kDriveFixed);
        // A fixed serial number per drive letter.
        out.U32(0x4B580000u | static_cast<unsigned char>(s.target[0] & ~0x20));
        out.U32(0x10);  // label offset
        out.b += '\0';
        out.b += s.target;
        out.b += '\0';
        out.b += '\0';
        out.Wide(s.targetWide);
        out.U16(0);
        out.U16(0);
    }
    const std::u16string* texts[] = {&s.description, &relative, &s.workingDir, &s.arguments, &s.iconPath};
    for (const std::u16string* text : texts) {
        if (text->empty()) continue;
        out.U16(static_cast<uint32_t>(text->size()));
        out.Wide(*text);
    }
    out.U32(0);  // terminal block
    return out.b;
}

// ---------------------------------------------------------------- objects

// What both objects share: one reference count for all their interfaces,
// QueryInterface over their main interface and IPersistFile, and the file
// they remember.
template <class Main>
class ShellObject : public Main, public IPersistFile {
public:
    explicit ShellObject(const IID& mainIid) : mainIid_(mainIid) {}
    virtual ~ShellObject() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (host::Failing(testing::FailSwitch::QueryInterface)) return E_NOINTERFACE;
        return Find(riid, ppv);
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // QueryInterface without the failure switch (for CoCreateInstance).
    HRESULT Find(REFIID riid, void** ppv) {
        if (riid == IID_IUnknown || riid == mainIid_)
            *ppv = static_cast<Main*>(this);
        else if (riid == IID_IPersistFile)
            *ppv = static_cast<IPersistFile*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override {
        if (host::Failing(testing::FailSwitch::Save)) return E_FAIL;
        std::u16string file = pszFileName && *pszFileName ? std::u16string(pszFileName) : curFile_;
        std::string path;
        if (file.empty() || !Utf16To8(file.c_str(), path)) return E_INVALIDARG;
        DWORD err = 0;
        std::string full = host::FullWinPath(path, &err);
        if (full.empty()) return HRESULT_FROM_WIN32(err);
        HRESULT hr = WriteWholeFile(full, Content(full));
        if (hr == S_OK && fRemember) curFile_ = file;
        return hr;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }

protected:
    // The file's bytes when saved at that full Windows path.
    virtual std::string Content(const std::string& fullPath) const = 0;

private:
    const IID& mainIid_;
    ULONG refs_ = 1;
    std::u16string curFile_;
};

class ShellLink final : public ShellObject<IShellLinkA> {
public:
    ShellLink() : ShellObject(IID_IShellLinkA) {}

    HRESULT SetPath(LPCSTR pszFile) override {
        if (host::Failing(testing::FailSwitch::SetPath)) return E_FAIL;
        std::string text;
        std::u16string wide;
        if (!pszFile || !TakeText(pszFile, kMaxPathText, text, wide) || text.empty()) return E_INVALIDARG;
        DWORD err = 0;
        std::string full = host::FullWinPath(text, &err);
        if (full.empty() || !Utf8To16(full, wide) || wide.size() > kMaxPathText) return E_INVALIDARG;
        state_.target = full;
        state_.targetWide = wide;
        // The target's attributes, times and size as the header records them;
        // zero when it does not exist (yet).
        state_.attributes = 0;
        state_.created = state_.accessed = state_.written = FILETIME{0, 0};
        state_.size = 0;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(full.c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            FindClose(h);
            state_.attributes = fd.dwFileAttributes;
            state_.created = fd.ftCreationTime;
            state_.accessed = fd.ftLastAccessTime;
            state_.written = fd.ftLastWriteTime;
            state_.size = fd.nFileSizeLow;
        }
        return S_OK;
    }
    HRESULT SetArguments(LPCSTR pszArgs) override { return Set(pszArgs, kMaxOtherText, state_.arguments); }
    HRESULT SetDescription(LPCSTR pszName) override { return Set(pszName, kMaxOtherText, state_.description); }
    HRESULT SetWorkingDirectory(LPCSTR pszDir) override { return Set(pszDir, kMaxPathText, state_.workingDir); }
    HRESULT SetIconLocation(LPCSTR pszIconPath, int iIcon) override {
        HRESULT hr = Set(pszIconPath, kMaxPathText, state_.iconPath);
        if (hr == S_OK) state_.iconIndex = iIcon;
        return hr;
    }
    HRESULT SetShowCmd(int iShowCmd) override {
        state_.showCmd = iShowCmd;
        return S_OK;
    }

private:
    std::string Content(const std::string& fullPath) const override { return BuildShellLink(state_, fullPath); }
    HRESULT Set(LPCSTR text, size_t maxUnits, std::u16string& field) {
        std::string ansi;
        std::u16string wide;
        if (!TakeText(text, maxUnits, ansi, wide)) return E_INVALIDARG;
        field = wide;
        return S_OK;
    }

    LinkState state_;
};

class InternetShortcut final : public ShellObject<IUniformResourceLocatorA> {
public:
    InternetShortcut() : ShellObject(IID_IUniformResourceLocatorA) {}

    HRESULT SetURL(LPCSTR pcszURL, DWORD dwInFlags) override {
        if (!pcszURL) {
            url_.clear();
            return S_OK;
        }
        std::string url = pcszURL;
        for (char c : url)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return URL_E_INVALID_SYNTAX;
        if (!HasScheme(url)) {
            if (!(dwInFlags & (IURL_SETURL_FL_GUESS_PROTOCOL | IURL_SETURL_FL_USE_DEFAULT_PROTOCOL)))
                return URL_E_INVALID_SYNTAX;
            url = "http://" + url;
        }
        url_ = url;
        return S_OK;
    }

private:
    std::string Content(const std::string&) const override {
        std::string text = "[InternetShortcut]\r\n";
        if (!url_.empty()) text += "URL=" + url_ + "\r\n";
        return text;
    }
    // "scheme:" with a letter first, then letters, digits, '+', '-' or '.'.
    static bool HasScheme(const std::string& url) {
        size_t colon = url.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        for (size_t i = 0; i < colon; ++i) {
            char c = url[i];
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
        }
        return true;
    }

    std::string url_;
};

// A new object handed out as riid (its only reference), or nothing.
template <class Object>
HRESULT Create(REFIID riid, void** ppv) {
    auto* object = new (std::nothrow) Object;
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->Find(riid, ppv);
    object->Release();
    return hr;
}

thread_local int tComInits = 0;

}  // namespace

HRESULT CoInitialize(LPVOID) {
    if (host::Failing(testing::FailSwitch::CoInitialize)) return E_UNEXPECTED;
    return tComInits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (tComInits > 0) --tComInits;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (tComInits == 0) return CO_E_NOTINITIALIZED;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (rclsid == CLSID_ShellLink) {
        if (host::Failing(testing::FailSwitch::CreateShellLink)) return REGDB_E_CLASSNOTREG;
        return Create<ShellLink>(riid, ppv);
    }
    if (rclsid == CLSID_InternetShortcut) {
        if (host::Failing(testing::FailSwitch::CreateInternetShortcut)) return REGDB_E_CLASSNOTREG;
        return Create<InternetShortcut>(riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

}  // namespace win
