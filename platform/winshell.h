// The shell's COM objects that make shortcuts: the shell link (a ".lnk" file
// in the Shell Link binary format) and the internet shortcut (a ".url" INI
// file), both saved through IPersistFile. A small C++ model of COM: the
// interfaces are abstract classes with the Windows method names, an object
// lives until its last Release, and CoCreateInstance hands out the interface
// asked for. Only the methods this system calls exist.
//
// Failure switches in machine.ini [fail] (value 1): CoInitialize (fails with
// E_UNEXPECTED), CreateShellLink and CreateInternetShortcut (CoCreateInstance
// of that class fails with REGDB_E_CLASSNOTREG), QueryInterface (every
// QueryInterface of a shell object fails with E_NOINTERFACE), SetPath
// (IShellLinkA::SetPath fails with E_FAIL and keeps the earlier target), Save
// (IPersistFile::Save of either object fails with E_FAIL and writes nothing).
#pragma once

#include "platform/wintypes.h"

namespace win {

using HRESULT = LONG;
using LPCOLESTR = const WCHAR*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT URL_E_INVALID_SYNTAX = static_cast<HRESULT>(0x80041001u);

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }
// The HRESULT of a Windows error code (0 stays S_OK).
inline HRESULT HRESULT_FROM_WIN32(DWORD e) {
    return e == 0 ? S_OK : static_cast<HRESULT>((e & 0x0000FFFFu) | 0x80070000u);
}

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using CLSID = GUID;
using IID = GUID;
using REFCLSID = const GUID&;
using REFIID = const GUID&;
bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

extern const IID IID_IUnknown;
extern const IID IID_IPersistFile;
extern const IID IID_IShellLinkA;
extern const IID IID_IUniformResourceLocatorA;
extern const CLSID CLSID_ShellLink;
extern const CLSID CLSID_InternetShortcut;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// SetURL flags.
constexpr DWORD IURL_SETURL_FL_GUESS_PROTOCOL = 0x1;
constexpr DWORD IURL_SETURL_FL_USE_DEFAULT_PROTOCOL = 0x2;

class IUnknown {
public:
    // S_OK with *ppv set (and a reference added) when the object has the
    // interface; E_NOINTERFACE with *ppv null otherwise; E_POINTER for null ppv.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    // The new reference count.
    virtual ULONG AddRef() = 0;
    // The new reference count; the object is gone at 0.
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IPersistFile : public IUnknown {
public:
    // Writes the object to the file (a Windows path in UTF-16), replacing an
    // existing file; fRemember makes it the object's current file. Null
    // pszFileName saves to the current file. S_OK, or E_INVALIDARG (no file,
    // not UTF-16), HRESULT_FROM_WIN32 of the failed path or file call (a file
    // that cannot be opened, being read-only or held open, is left as it was;
    // one whose writing fails part-way is removed), E_FAIL (failure switch,
    // nothing written).
    virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    // S_OK.
    virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;

protected:
    ~IPersistFile() = default;
};

// Texts are in the ANSI code page (UTF-8); null text clears the field (except
// in SetPath). Every setter answers S_OK, or E_INVALIDARG for text that is
// not UTF-8 or too long (paths 259 UTF-16 units, other texts 1023).
class IShellLinkA : public IUnknown {
public:
    // The target, made a full Windows path ("C:\dir\file") against the current
    // directory; E_INVALIDARG when it makes none. E_FAIL from the switch.
    virtual HRESULT SetPath(LPCSTR pszFile) = 0;
    virtual HRESULT SetArguments(LPCSTR pszArgs) = 0;
    virtual HRESULT SetDescription(LPCSTR pszName) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR pszDir) = 0;
    virtual HRESULT SetIconLocation(LPCSTR pszIconPath, int iIcon) = 0;
    // Stored as given (SW_SHOWNORMAL 1, SW_SHOW 5 ...).
    virtual HRESULT SetShowCmd(int iShowCmd) = 0;

protected:
    ~IShellLinkA() = default;
};

class IUniformResourceLocatorA : public IUnknown {
public:
    // S_OK; null clears the URL. A URL without a scheme ("name:") gets
    // "http://" with IURL_SETURL_FL_GUESS_PROTOCOL or
    // IURL_SETURL_FL_USE_DEFAULT_PROTOCOL, else URL_E_INVALID_SYNTAX; so do
    // control characters (they would break the file's lines).
    virtual HRESULT SetURL(LPCSTR pcszURL, DWORD dwInFlags) = 0;

protected:
    ~IUniformResourceLocatorA() = default;
};

// Per thread: S_OK on the first call, S_FALSE on further calls (each needs its
// own CoUninitialize); E_UNEXPECTED from the failure switch (no count taken).
HRESULT CoInitialize(LPVOID pvReserved);
// Ends one successful CoInitialize of this thread; extra calls do nothing.
void CoUninitialize();
// S_OK with *ppv holding a new object's interface riid; CO_E_NOTINITIALIZED
// without CoInitialize on this thread; REGDB_E_CLASSNOTREG for a class other
// than CLSID_ShellLink and CLSID_InternetShortcut (or from the switches);
// CLASS_E_NOAGGREGATION with an outer object; E_NOINTERFACE when the class
// lacks riid; E_POINTER for null ppv. *ppv is null on failure.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

}  // namespace win
