// Package header: one ZRKHeader (or ZRKBundle) element of an XML tree, read
// and changed in place. The object keeps no copy of the values.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/lists.h"
#include "common/strings.h"
#include "common/xml.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkresult.h"

class TarReader;

class ZRKHeaderObject : public virtual BaseObject, public virtual ZRKStatus {
public:
    // A new, owned, empty ZRKHeader element.
    ZRKHeaderObject();
    // Reads the header of a package file (a Windows path): status 4 and no
    // element when the file cannot be opened, else as Load(descriptor).
    explicit ZRKHeaderObject(const char* path);
    // Reads the header from an open descriptor, which stays open.
    explicit ZRKHeaderObject(int32_t descriptor);
    // Borrows the element (it stays in its tree).
    explicit ZRKHeaderObject(XmlNode* element);
    // Deep copy, owned.
    ZRKHeaderObject(const ZRKHeaderObject& other);
    ZRKHeaderObject& operator=(const ZRKHeaderObject& other);
    ~ZRKHeaderObject() override;

    // Releases the element and borrows / owns the given one (status 0).
    void Wrap(XmlNode* element);
    void Adopt(XmlNode* element);

    // 0; 4 when the file cannot be opened; 5 when no header can be read (the
    // object then holds a new empty ZRKHeader and status 5).
    int32_t Load(const char* path);
    int32_t Load(int32_t descriptor);
    // Writes the element alone (no declaration): 0, or 4.
    int32_t Save(const char* path);
    int32_t Save(int32_t descriptor);
    // Releases the element and starts a new empty, owned ZRKHeader.
    void Clear();
    XmlNode* GetNode() const { return node_; }
    // True when the object owns its element (deletes it when released).
    bool OwnsNode() const { return node_ != nullptr && !borrowed_; }

    // Texts owned by the tree, or null when the element is absent or holds
    // no text.
    const char* GetName() const;
    const char* GetVersion() const;
    // languages: null for no list (the EN child), else the tags to try in
    // order, then EN, then the first child.
    const char* GetDescription(const StringList* languages) const;
    const char* GetPatch(const StringList* languages) const;
    const char* GetFilename() const;
    const char* GetBundleTag() const;
    const char* GetInstallRoot() const;

    // Text setters: 0, or 1 when the element or text node cannot be made.
    int32_t SetName(const char* text);
    int32_t SetVersion(const char* text);
    int32_t SetDescription(const char* text);
    int32_t SetFilename(const char* text);
    int32_t SetBundleTag(const char* text);

    // Scripts: 7 when the element is absent (list untouched); else the list
    // is cleared and filled, 0.
    int32_t GetPreStart(StringList& list) const;
    int32_t GetPostInstall(StringList& list) const;
    int32_t GetPreRemove(StringList& list) const;
    int32_t GetPostRemove(StringList& list) const;
    int32_t GetPostVerify(StringList& list) const;
    int32_t SetPreStart(const char* text);
    int32_t SetPostInstall(const char* text);
    int32_t SetPreRemove(const char* text);
    int32_t SetPostRemove(const char* text);
    int32_t SetPostVerify(const char* text);

    // Lists: 0, or 5 when a child without its required text was skipped.
    int32_t GetDependencies(ZRKDependencyList& list) const;
    int32_t SetDependencies(const ZRKDependencyList& list);
    int32_t GetLanguages(ZRKLanguageList& list) const;
    int32_t SetLanguages(const ZRKLanguageList& list);
    int32_t RemoveLanguages();
    int32_t AddLanguage(const ZRKLanguage& language);
    int32_t GetLanguageDependencies(ZRKDependencyList& list) const;
    int32_t GetDevices(StringList& list) const;
    int32_t GetPredecessors(StringList& list) const;
    int32_t GetPlatforms(StringList& list) const;
    int32_t SetPlatforms(const StringList& list);
    virtual int32_t GetFiles(ZRKFileList& list, int withBackups) const;
    int32_t GetFileSize() const;
    int32_t SetFileSize(int32_t size);

    // Flags (presence of an empty element); the changes answer 0.
    bool IsPatch() const;
    bool IsSelectable() const;
    bool IsApplication() const;
    bool IsLocalizable() const;
    bool IsRestartable() const;
    bool IsBundle() const;
    bool HasSlaveDependency() const;
    bool IsEmpty() const;
    bool SupportsPlatform() const;
    bool IsValidHeader() const;
    int32_t SetPatch(int on);
    int32_t SetSelectable(int on);
    int32_t SetLocalizable(int on);
    int32_t SetBundle(int on);

    // True when the header carries PreStart or PostInstall.
    bool HasInstallScripts() const;
    // The mark of an installed package whose PreStart and PostInstall have
    // not all run with success since its files were committed: the flag
    // ScriptsPending of its database entry (absent in older databases: none
    // pending). Setting answers 1 when the element cannot be made; clearing
    // deletes every ScriptsPending element; otherwise 0.
    bool AreScriptsPending() const;
    int32_t SetScriptsPending(int on);

    // Replaces every occurrence of from by to in the value of every node of
    // the header (element names included). An empty from changes nothing.
    void ReplaceText(const char* from, const char* to);
    // Appends a File element (Name, and SHASum for regular files) per entry
    // of the archive: 0; 6 for an entry of another type; a reading failure's
    // code; 1 when a node cannot be made. Failures go into the status.
    int32_t BuildFileList(TarReader& reader);

protected:
    void Release();
    const char* ChildText(const char* name) const;
    int32_t SetChildText(const char* name, const char* text);
    int32_t GetScript(const char* name, StringList& list) const;
    bool HasChild(const char* name) const;
    int32_t SetFlag(const char* name, int on);

    XmlNode* node_;
    int32_t borrowed_;
};

// Text of the element's first child when that is a non-empty text node.
const char* ZRKElementText(const XmlNode* element);
