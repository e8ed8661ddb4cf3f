// Queries, verification and the search for the owners of a file.
#include <cerrno>

#include "common/digest.h"
#include "federation/zrk/zrklib/bundles.h"
#include "federation/zrk/zrklib/installmap.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkmanager.h"
#include "platform/win.h"

// Adds one result with file size 0 and the caller's source position. Every query and verify method
// below reports through it.
#define ZRK_RECORD(results, code, name, version, subject, description) \
    (results).Add(ZRKResult((code), (name), (version), (subject), (description), 0, __FILE__, __LINE__))

namespace {

// The single progress stage that Verify and FileID declare. Its length is then set to the number
// of installed packages left to walk, so progress advances once per package.
const int kOneStage[] = {10};

}  // namespace

// Reads the file in 256-byte blocks into a SHA-1 digest and writes the hex text to out only when
// every read succeeded. A null path or an unopenable file gives ZRK_ERR_NOTFOUND and a failed read
// gives ZRK_ERR_IO. In both cases out keeps its earlier value.
int32_t ZRKManager::HashFile(const char* path, String& out) {
    int fd = path ? win::_open(path, win::_O_RDONLY | win::_O_BINARY) : -1;
    if (fd < 0) return ZRK_ERR_NOTFOUND;
    Sha1Digest digest;
    char buffer[256];
    int32_t result = 0;
    for (;;) {
        int n = win::_read(fd, buffer, sizeof buffer);
        // A read of 0 bytes marks the end of the file, so an empty file yields the digest of no
        // data.
        if (n == 0) break;
        if (n < 0) {
            result = ZRK_ERR_IO;
            break;
        }
        digest.Update(buffer, n);
    }
    // Closed on both the end-of-file and the failed-read paths before the digest is used.
    win::_close(fd);
    if (result == 0) digest.HexDigest(out);
    return result;
}

// With a non-empty name, returns one record for that installed package, or one record carrying
// Find's code, which is also returned. A null or empty name lists every installed package with
// code 0. The patch and description texts follow the languages list.
int32_t ZRKManager::Query(const char* name, ZRKResultList& results, StringList* languages) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    if (name && *name) {
        int32_t rc = installed_.Find(name, header);
        if (rc != 0) {
            ZRK_RECORD(results, rc, name, nullptr, nullptr, nullptr);
            return rc;
        }
        ZRK_RECORD(results, 0, header.GetName(), header.GetVersion(), header.GetPatch(languages),
                   header.GetDescription(languages));
        return 0;
    }
    ZRKDatabaseIterator it(installed_);
    while (it.Next(header)) {
        ZRK_RECORD(results, 0, header.GetName(), header.GetVersion(), header.GetPatch(languages),
                   header.GetDescription(languages));
    }
    return 0;
}

// The path may name a bundle, which Expand replaces with its package files; a failed expansion
// ends the query. Each valid header adds one record with its file size. A bad file adds none but
// its code is kept, so the last failure is returned while later files are still listed.
int32_t ZRKManager::QueryFile(const char* path, ZRKResultList& results) {
    if (!path) return ZRK_ERR_ARGUMENT;
    ZRKBundleManager bundles;
    DynStringList files;
    files.Add(path);
    int32_t rc = bundles.Expand(files);
    if (rc != 0) return rc;
    int32_t result = 0;
    for (int i = 0; i < files.Count(); ++i) {
        ZRKHeaderObject header(files.Item(i));
        if (!header.IsOk() || !header.IsValidHeader()) {
            // A file that opened but fails header validation counts as corrupt; otherwise the
            // header's own failure code is kept.
            result = header.IsOk() ? ZRK_ERR_CORRUPT : header.Get();
            continue;
        }
        results.Add(ZRKResult(0, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr),
                              header.GetFileSize(), __FILE__, __LINE__));
    }
    return result;
}

// Gathers the language records of every installed package, because records naming this package may
// sit in other entries. It keeps the Langtags of records matching this Name at exactly the
// installed version, joined by ";". E.g. de and fr for 2.0 plus ja for 1.9, with 2.0 installed,
// give "de;fr".
int32_t ZRKManager::QueryLanguages(const char* name, String& out) {
    if (!name) return ZRK_ERR_ARGUMENT;
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ZRKHeaderObject package(static_cast<XmlNode*>(nullptr));
    int32_t rc = installed_.Find(name, package);
    if (rc != 0) return rc;
    // A package that is not localizable has no languages to report, so the scan is skipped.
    if (!package.IsLocalizable()) return ZRK_ERR_NOLANGUAGE;
    ZRKLanguageList records;
    {
        ZRKDatabaseIterator it(installed_);
        ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
        while (it.Next(header)) {
            ZRKLanguageList own;
            header.GetLanguages(own);
            for (int i = 0; i < own.Count(); ++i) records.Add(own.Item(i));
        }
    }
    DynStringList tags;
    for (int i = 0; i < records.Count(); ++i) {
        ZRKLanguage* record = records.Item(i);
        // A null record ends the whole query with ZRK_ERR_INTERNAL; no partial text is written to
        // out.
        if (!record) {
            ZRKLog(__FILE__, __LINE__, "ZRK_ERR_INTERNAL\n");
            return ZRK_ERR_INTERNAL;
        }
        if (record->Name.Compare(package.GetName()) == 0 &&
            CompareVersions(record->Version, package.GetVersion(), 0, 0) == 0) {
            tags.Add(record->Langtag);
        }
    }
    out = tags.Count() ? tags.Join(";") : "";
    return 0;
}

int32_t ZRKManager::QuerySelectables(ZRKResultList& results) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ZRKDatabaseIterator it(installed_);
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    while (it.Next(header)) {
        // Only selectable packages with a slave dependency are candidates. They are then kept only
        // when they have no language records, or are localizable with exactly one record naming
        // the package itself.
        if (!header.IsSelectable() || !header.HasSlaveDependency()) continue;
        ZRKLanguageList languages;
        header.GetLanguages(languages);
        bool ok = languages.Count() == 0 || (header.IsLocalizable() && languages.Count() == 1 &&
                                             languages.Item(0)->Name.Compare(header.GetName()) == 0);
        if (!ok) continue;
        ZRK_RECORD(results, 0, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr));
    }
    return 0;
}

int32_t ZRKManager::QueryApplications(ZRKResultList& results) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ZRKDatabaseIterator it(installed_);
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    while (it.Next(header)) {
        if (header.IsApplication()) {
            ZRK_RECORD(results, 0, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr));
        }
    }
    return 0;
}

// Checks each listed file's existence, type and full mode (against the low 16 bits of Mode) when a
// Mode is recorded, then its digest when a SHASum is recorded. Each failing file gets its own
// record and the loop continues, so the last failure's code is returned. PostVerify runs only when
// all files passed, and its result becomes the package's.
int32_t ZRKManager::VerifyPackage(ZRKHeaderObject& header, ZRKResultList& results) {
    const char* name = header.GetName();
    const char* version = header.GetVersion();
    const char* description = header.GetDescription(nullptr);
    ZRKFileList files;
    int32_t rc = header.GetFiles(files, 0);
    if (rc != 0) {
        ZRK_RECORD(results, rc, name, version, nullptr, description);
        return rc;
    }
    int32_t result = 0;
    for (int i = 0; i < files.Count(); ++i) {
        ZRKFileEntry* file = files.Item(i);
        const char* path = file->Name;
        if (file->Mode != 0) {
            struct win::_stat st;
            int32_t code = 0;
            if (win::_stat(path, &st) != 0) {
                code = ZRK_ERR_NOTFOUND;
            } else if ((st.st_mode & win::_S_IFMT) != (static_cast<unsigned>(file->Mode) & win::_S_IFMT)) {
                code = ZRK_ERR_WRONGTYPE;
            } else if (st.st_mode != (static_cast<unsigned>(file->Mode) & 0xFFFF)) {
                code = ZRK_ERR_WRONGATTRIBUTES;
            }
            if (code != 0) {
                ZRK_RECORD(results, code, name, version, path, description);
                result = code;
                // A file that fails the mode checks is not hashed as well, so it yields exactly
                // one record.
                continue;
            }
        }
        // Files without a recorded digest are checked by mode alone.
        if (file->SHASum.Length() == 0) continue;
        String digest;
        rc = HashFile(path, digest);
        if (rc != 0) {
            ZRK_RECORD(results, rc, name, version, path, description);
            result = rc;
        } else if (digest.Compare(file->SHASum) != 0) {
            ZRK_RECORD(results, ZRK_ERR_CORRUPT, name, version, path, description);
            result = ZRK_ERR_CORRUPT;
        }
    }
    if (result == 0) result = RunScript(header, "PostVerify", results);
    return result;
}

// With a name, verifies that package alone; a missing one returns Find's code and is recorded only
// when reportMissing is set. Without a name, verifies each installed package. It returns the last
// failing package's code, or ZRK_ERR_ABORTED when progress is cancelled, which skips the remaining
// packages.
int32_t ZRKManager::Verify(const char* name, ZRKResultList& results, ProgressInterface* progress, int reportMissing) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    if (name) {
        int32_t rc = installed_.Find(name, header);
        if (rc != 0) {
            if (reportMissing) ZRK_RECORD(results, rc, name, nullptr, nullptr, nullptr);
            return rc;
        }
        return VerifyPackage(header, results);
    }
    ProgressSetStages(progress, 1, kOneStage);
    ZRKDatabaseIterator it(installed_);
    ProgressSetStageLength(progress, it.Remaining());
    int32_t result = 0;
    while (it.Next(header)) {
        int32_t rc = VerifyPackage(header, results);
        if (rc != 0) result = rc;
        if (!ProgressAdvanceOrCancel(progress, results)) {
            result = ZRK_ERR_ABORTED;
            break;
        }
    }
    ProgressFinish(progress);
    return result;
}

int32_t ZRKManager::FileID(const char* path, ZRKResultList& results, ProgressInterface* progress) {
    if (LoadFailure() != 0) return ZRK_ERR_INTERNAL;
    // Any spelling of the path names the file it resolves to.
    String wanted;
    // A null or non-canonical path matches nothing, yet packages are still walked, so file-list
    // failures and progress behave as for any path.
    bool comparable = path && ZRKInstallMap::CanonicalPath(path, wanted) == 0;
    ProgressSetStages(progress, 1, kOneStage);
    ZRKDatabaseIterator it(installed_);
    ProgressSetStageLength(progress, it.Remaining());
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    while (it.Next(header)) {
        ZRKFileList files;
        int32_t rc = header.GetFiles(files, 0);
        if (rc != 0) {
            ZRK_RECORD(results, rc, header.GetName(), header.GetVersion(), nullptr, header.GetDescription(nullptr));
            return rc;
        }
        // The break after a match records each package at most once with the caller's spelling of
        // the path, even if it lists the file under several spellings.
        for (int i = 0; comparable && i < files.Count(); ++i) {
            String listed;
            // Listed files whose path cannot be made canonical are skipped rather than failing the
            // search.
            if (ZRKInstallMap::CanonicalPath(files.Item(i)->Name, listed) != 0) continue;
            if (win::_stricmp(listed, wanted) == 0) {
                ZRK_RECORD(results, 0, header.GetName(), header.GetVersion(), path, header.GetDescription(nullptr));
                break;
            }
        }
        if (!ProgressAdvanceOrCancel(progress, results)) {
            // Cancelling ends the search with ZRK_ERR_ABORTED; records already added stay in
            // results.
            ProgressFinish(progress);
            return ZRK_ERR_ABORTED;
        }
    }
    ProgressFinish(progress);
    return 0;
}
