/*
 * Works out which packages to install, upgrade, patch or remove by comparing an installed database
 * with a database of available packages. Two sets record the choice: `selected` holds entries
 * picked for installing, and `obsolete` holds entries to be removed. Both sets borrow entries from
 * the databases' trees, so each path that replaces or gives back a database empties or trims these
 * sets first. The select methods add to `selected` through `SelectPackage`, then call
 * `SelectDependencies`, which alternates between marking obsolete packages and picking unmet
 * dependencies until the resulting set is consistent. `BuildActionList` then turns both sets into
 * result records that name an action for each package.
 */
#include "federation/zrk/zrklib/zrkselect.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/hashtable.h"
#include "platform/win.h"
#include "platform/wingzip.h"

// Passes this file's source location with every log line, so a log entry points back to the call
// that wrote it.
#define SELECT_LOG(...) ZRKLog(__FILE__, __LINE__, __VA_ARGS__)
// Builds a result record stamped with the file and line of the call.
#define SELECT_RESULT(code, name, version, subject, description, size) \
    ZRKResult((code), (name), (version), (subject), (description), (size), __FILE__, __LINE__)

namespace {

// Case-insensitive suffix test. Example: "A.ZRX" with ".zrx" gives n=5 and m=4, so the comparison
// starts at offset 1 and matches. The `n >= m` check stops a suffix longer than the text from
// being read from before its start.
bool EndsWithNoCase(const char* text, const char* suffix) {
    if (!text || !suffix) {
        return false;
    }
    size_t n = strlen(text);
    size_t m = strlen(suffix);
    return n >= m && win::_stricmp(text + n - m, suffix) == 0;
}

// Null on either side counts as different, so two null names never match.
bool SameTextNoCase(const char* a, const char* b) { return a && b && win::_stricmp(a, b) == 0; }

// Appends one record to `results`, with this file's location filled in by `SELECT_RESULT`.
void AddResult(ZRKResultList& results, int32_t code, const char* name, const char* version, const char* subject,
               const char* description, int32_t size) {
    ZRKResult record = SELECT_RESULT(code, name, version, subject, description, size);
    results.Add(record);
}

// The element the set holds under the name, or null.
XmlNode* SetMember(ZRKPackageSet& set, const char* name) {
    // The header starts with no node, and `Find` fills it in only on success. A null name returns
    // before `Find` is called.
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    if (!name || set.Find(name, header) != ZRK_ERR_OK) {
        return nullptr;
    }
    return header.GetNode();
}

}  // namespace

ZRKSelectionContext::ZRKSelectionContext() : installed(0), available(1) {}

// Loads the installed database from the system through `Reset`, because no database was lent.
ZRKSelection::ZRKSelection(ZRKVerifyHook verify)
    : context_(new ZRKSelectionContext), verify_(std::move(verify)), lender_(nullptr) {
    Reset();
}

// Swaps the lender's contents into the context, so the lender is left holding the context's empty
// database until `GiveBack` swaps them back. `Reset` is not called here.
ZRKSelection::ZRKSelection(ZRKDatabase& installed, ZRKVerifyHook verify)
    : context_(new ZRKSelectionContext), verify_(std::move(verify)), lender_(&installed) {
    context_->installed.Exchange(installed);
}

ZRKSelection::~ZRKSelection() {
    // The sets borrow entries of the trees: emptied before a tree goes back.
    context_->selected.Clear();
    context_->obsolete.Clear();
    // Runs after the sets are emptied, so no set still points into the tree being handed back.
    GiveBack();
    delete context_;
}

// A second swap returns the lender's original contents. Clearing `lender_` makes any later call do
// nothing, so the swap happens at most once.
void ZRKSelection::GiveBack() {
    if (!lender_) {
        return;
    }
    context_->installed.Exchange(*lender_);
    lender_ = nullptr;
}

// With no hook installed, every installed package counts as verified.
int32_t ZRKSelection::VerifyInstalled(const char* name) {
    if (!verify_) {
        return ZRK_ERR_OK;
    }
    return verify_(name);
}

// Starts a new selection. The reinstall list is kept. With a lender, the borrowed installed
// database is left as it is and only the available database is emptied. Without one, the installed
// database is reloaded from the system.
int32_t ZRKSelection::Reset() {
    ZRKSelectionContext& c = *context_;
    // The sets borrow entries of the databases: empty them first.
    c.selected.Clear();
    c.obsolete.Clear();
    c.pending.Clear();
    if (lender_) {
        c.available.Clear();
        return ZRK_ERR_OK;
    }
    ZRKInstalledDatabase database;
    c.installed.Clear();
    // If the load fails, the installed database stays empty, the available database is still
    // cleared, and the error is returned.
    int32_t result = database.Get();
    if (result == ZRK_ERR_OK) {
        result = c.installed.AddAll(database);
    }
    c.available.Clear();
    return result;
}

// Builds the set the system would hold afterwards: the selected entries first, then each installed
// entry whose name is neither obsolete nor already present. A selected version therefore replaces
// the installed one. Example: installed A 1.0 and B 2.0, selected A 1.1, obsolete B gives just {A
// 1.1}.
int32_t ZRKSelection::BuildResultingSet(ZRKPackageSet& result) {
    ZRKSelectionContext& c = *context_;
    int32_t rc = result.Clear();
    if (rc != ZRK_ERR_OK) {
        return rc;
    }
    if (c.selected.Count() > 0) {
        rc = result.AddSet(c.selected);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
    }
    ZRKDatabaseIterator it(c.installed);
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    while (it.Next(header)) {
        const char* name = header.GetName();
        // Installed entries without a name are left out, because they cannot be checked against
        // the sets by name.
        if (!name || SetMember(c.obsolete, name) || SetMember(result, name)) {
            continue;
        }
        rc = result.Add(header);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
    }
    return ZRK_ERR_OK;
}

// Decides whether a version offered for `name` goes into `selected`. A result of 0 does not always
// mean the set changed: an equal version that is already chosen, or a patch for another installed
// version, also returns 0. `verify` asks the hook to confirm an installed copy of the same version
// before that copy is accepted as done.
int32_t ZRKSelection::SelectPackage(const char* name, const char* version, int verify) {
    ZRKSelectionContext& c = *context_;
    if (!name) {
        return ZRK_ERR_ARGUMENT;
    }
    // A name marked for removal cannot be picked again in the same selection.
    if (SetMember(c.obsolete, name)) {
        return ZRK_ERR_CONFLICT;
    }
    ZRKHeaderObject offered(static_cast<XmlNode*>(nullptr));
    // A null `version` is passed on as it is; `FindVersion` decides what it matches.
    int32_t rc = c.available.FindVersion(name, version, offered, 0);
    if (rc != ZRK_ERR_OK) {
        return rc;
    }
    const char* offeredVersion = offered.GetVersion();
    bool offeredPatch = offered.IsPatch();

    ZRKHeaderObject chosen(static_cast<XmlNode*>(nullptr));
    ZRKHeaderObject installed(static_cast<XmlNode*>(nullptr));
    // Compares against a version already chosen in this selection before looking at the installed
    // one.
    if (c.selected.Find(name, chosen) == ZRK_ERR_OK) {
        int order = CompareVersions(offeredVersion, chosen.GetVersion(), 0, 0);
        if (order < 0) {
            return ZRK_ERR_DOWNGRADE;
        }
        // Same version as chosen, and it either is no patch or the chosen entry is already a
        // patch: nothing to add.
        if (order == 0 && (!offeredPatch || chosen.IsPatch())) {
            return ZRK_ERR_OK;
        }
        // The comparison with the first flag set to 1 decides whether the patch belongs to the
        // chosen version. A patch for another version is reported as already installed.
        if (offeredPatch && CompareVersions(offeredVersion, chosen.GetVersion(), 1, 0) != 0) {
            return ZRK_ERR_ALREADYINSTALLED;
        }
        // A newer full package replaces the chosen one. It is removed here and added at the end.
        if (!offeredPatch) {
            rc = c.selected.Remove(name);
            if (rc != ZRK_ERR_OK) {
                return rc;
            }
        }
        // A patch that matches the chosen package is refused by the set (23).
    } else if (c.installed.Find(name, installed) == ZRK_ERR_OK) {
        // Not chosen yet but installed: an older offer is refused as a downgrade, and a newer full
        // package falls through to be added.
        int order = CompareVersions(offeredVersion, installed.GetVersion(), 0, 0);
        if (order < 0) {
            return ZRK_ERR_DOWNGRADE;
        }
        if (order == 0) {
            // When the hook confirms the installed copy, verification is dropped. When the hook
            // fails, `verify` stays set and the same version is selected again.
            if (verify && VerifyInstalled(name) == ZRK_ERR_OK) {
                verify = 0;
            }
            if (!verify && (!offeredPatch || installed.IsPatch())) {
                // Records the name once in `pending` when its installed copy still has scripts to
                // run. A failed `Add` is reported as out of memory.
                if (installed.AreScriptsPending() && c.pending.Find(name) < 0 && c.pending.Add(name) != LIB_OK) {
                    return ZRK_ERR_MEMORY;
                }
                return ZRK_ERR_ALREADYINSTALLED;
            }
        }
        // A patch whose base is not the installed version is left out but still answers 0, which
        // is why `SelectDependencies` compares set members rather than trusting the result code.
        if (offeredPatch && CompareVersions(offeredVersion, installed.GetVersion(), 1, 0) != 0) {
            // A patch for another version.
            return ZRK_ERR_OK;
        }
    }
    // Reached for a name neither chosen nor installed, for a newer version, for a patch that
    // matches, and when a failed verification asks for a repeat install.
    return c.selected.Add(offered);
}

// Works in two passes. First every file is added to the available database, and all of them are
// reported if any fail. Then each file's package is selected with verification. Dependencies are
// resolved only when both passes succeed.
int32_t ZRKSelection::CheckInstall(const StringList& files, const StringList* names, ZRKResultList& results,
                                   ProgressInterface* progress) {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("CheckInstall()...\n");
    int32_t result = ZRK_ERR_OK;
    // The entry each package file became, to be read again below without
    // reading the file again (null for a bundle).
    std::vector<XmlNode*> entries(static_cast<size_t>(files.Count()), nullptr);
    for (int i = 0; i < files.Count(); ++i) {
        const char* file = files.Item(i);
        int32_t rc = c.available.AddPackageFile(file, &entries[static_cast<size_t>(i)]);
        if (rc != ZRK_ERR_OK) {
            result = rc;
            AddResult(results, rc, nullptr, nullptr, file, nullptr, 0);
        }
    }
    // One unreadable file stops everything before any selection happens, so the selection is never
    // built from a partial file list.
    if (result != ZRK_ERR_OK) {
        SELECT_LOG("CheckInstall() Done %d\n", result);
        return result;
    }

    for (int i = 0; i < files.Count(); ++i) {
        const char* file = files.Item(i);
        XmlNode* entry = entries[static_cast<size_t>(i)];
        // A file that left no entry (a bundle) has its header read from the file again. The
        // `unique_ptr` frees that copy at the end of each iteration.
        ZRKHeaderObject borrowed(entry);
        std::unique_ptr<ZRKHeaderObject> read;
        if (!entry) {
            read.reset(new ZRKHeaderObject(file));
        }
        ZRKHeaderObject& header = entry ? borrowed : *read;
        // A bad header is recorded and sets the result, but the loop goes on so the remaining
        // files are still reported.
        if (!header.IsOk()) {
            result = header.Get();
            AddResult(results, result, nullptr, nullptr, file, nullptr, 0);
            continue;
        }
        // A progress callback that returns false stops the loop with `ZRK_ERR_ABORTED`.
        if (progress && !progress->Advance(1)) {
            AddResult(results, ZRK_ERR_ABORTED, nullptr, nullptr, nullptr, nullptr, 0);
            result = ZRK_ERR_ABORTED;
            break;
        }
        const char* name = header.GetName();
        const char* version = header.GetVersion();
        int32_t v = SelectPackage(name, version, 1);
        // A non-patch package whose name is in `names` and that was selected without error ends
        // the check with `ZRK_ERR_REINSTALL` for that file.
        if (names && name && names->Find(name) >= 0 && v == ZRK_ERR_OK && !header.IsPatch()) {
            result = ZRK_ERR_REINSTALL;
            AddResult(results, ZRK_ERR_REINSTALL, name, version, file, header.GetDescription(nullptr), 0);
            break;
        }
        // An already installed package is not reported. A downgrade is reported but does not make
        // the check fail.
        if (v != ZRK_ERR_OK && v != ZRK_ERR_ALREADYINSTALLED) {
            AddResult(results, v, name, version, file, header.GetDescription(nullptr), 0);
            if (v != ZRK_ERR_DOWNGRADE) {
                result = v;
            }
        }
    }
    if (result == ZRK_ERR_OK) {
        result = SelectDependencies(results, nullptr);
    }
    SELECT_LOG("CheckInstall() Done %d\n", result);
    return result;
}

// Repeats three steps: mark obsolete packages, rebuild the resulting set, check its dependencies.
// Each pass selects the packages named by unmet dependency records. The loop ends when all
// dependencies are met, on a conflict or other failure, or after a pass that changed nothing.
// `*selectedSomething` becomes 1 only when `selected` really changed.
int32_t ZRKSelection::SelectDependencies(ZRKResultList& results, int* selectedSomething) {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("SelectDependencies()...\n");
    if (selectedSomething) {
        *selectedSomething = 0;
    }
    int32_t result = ZRK_ERR_OK;
    for (;;) {
        // Obsolete marking runs first on every pass, so packages selected in the previous pass can
        // replace their predecessors before the next check.
        int32_t rc = MarkObsoletePackages();
        if (rc != ZRK_ERR_OK) {
            SELECT_LOG("SelectDependencies() Done.\n");
            return rc;
        }
        ZRKPackageSet resulting;
        rc = BuildResultingSet(resulting);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
        ZRKResultList missing(1);
        rc = resulting.CheckAllDependencies(missing);
        if (rc == ZRK_ERR_OK) {
            break;
        }
        // Only `ZRK_ERR_DEPENDENCY` can be resolved by selecting more packages; any other check
        // failure is returned unchanged.
        if (rc != ZRK_ERR_DEPENDENCY) {
            return rc;
        }

        // Selecting can answer 0 without changing the selected set (the
        // version is chosen already, or a patch for another version is
        // offered); a pass in which nothing changed ends the repetition.
        bool changed = false;
        // Starts as `ZRK_ERR_DEPENDENCY`, so a bad record at the head of the list still reports a
        // dependency failure.
        int32_t previous = ZRK_ERR_DEPENDENCY;
        for (int i = 0; i < missing.Count(); ++i) {
            ZRKResult* record = missing.Item(i);
            if (record->code != ZRK_ERR_DEPENDENCY) {
                // A dependency without a name: the check cannot go on. After a
                // selection that succeeded the outcome is still a failure.
                return previous == ZRK_ERR_OK ? ZRK_ERR_DEPENDENCY : previous;
            }
            const char* name = record->name.GetPointer();
            // The set member found before and after selecting is compared by pointer. An unchanged
            // pointer means `SelectPackage` answered 0 without adding anything.
            XmlNode* before = SetMember(c.selected, name);
            int32_t v = SelectPackage(name, record->version.GetPointer(), 0);
            previous = v;
            if (v == ZRK_ERR_OK) {
                if (SetMember(c.selected, name) != before) {
                    changed = true;
                    if (selectedSomething) {
                        *selectedSomething = 1;
                    }
                }
            } else if (v == ZRK_ERR_CONFLICT) {
                AddResult(results, ZRK_ERR_CONFLICT, name, record->version.GetPointer(), record->subject.GetPointer(),
                          record->description.GetPointer(), record->size);
                result = ZRK_ERR_CONFLICT;
                break;
            } else {
                // Other failures are copied through, and the rest of the list is still tried
                // before the loop ends.
                results.Add(*record);
                result = ZRK_ERR_DEPENDENCY;
            }
        }
        if (result != ZRK_ERR_OK) {
            break;
        }
        // No change means repeating would give the same result, so every unmet record of this pass
        // is reported.
        if (!changed) {
            for (int i = 0; i < missing.Count(); ++i) {
                results.Add(missing.Item(i));
            }
            result = ZRK_ERR_DEPENDENCY;
            break;
        }
    }
    SELECT_LOG("SelectDependencies() Done.\n");
    return result;
}

// Moves a package from selected to obsolete. The call is idempotent. The installed entry is
// preferred, and the available one is used only when the name is not installed. A name found in
// neither database returns the available database's error, usually `ZRK_ERR_NOTFOUND`.
int32_t ZRKSelection::MarkObsolete(const char* name) {
    ZRKSelectionContext& c = *context_;
    if (!name) {
        return ZRK_ERR_ARGUMENT;
    }
    if (SetMember(c.obsolete, name)) {
        return ZRK_ERR_OK;
    }
    if (SetMember(c.selected, name)) {
        int32_t rc = c.selected.Remove(name);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
    }
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    if (c.installed.Find(name, header) != ZRK_ERR_OK) {
        int32_t rc = c.available.Find(name, header);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
    }
    return c.obsolete.Add(header);
}

// Predecessors are handled first. The language pack check then builds its own resulting set, so it
// already leaves out the packages just marked obsolete.
int32_t ZRKSelection::MarkObsoletePackages() {
    int32_t rc = MarkObsoleteByPredecessors();
    if (rc != ZRK_ERR_OK) {
        return rc;
    }
    return MarkStaleLanguagePacks();
}

// Calls visit(resulting, member, result) with each member of the set the
// selection would leave installed; the set's building failure, or the last
// failure visit stored in result.
template <class Visit>
int32_t ZRKSelection::ForEachResulting(Visit visit) {
    // The set is local and is not changed by `visit`. Marking members obsolete during the walk
    // changes only `obsolete`, so every member of this snapshot is still visited.
    ZRKPackageSet resulting;
    int32_t result = BuildResultingSet(resulting);
    if (result != ZRK_ERR_OK) {
        return result;
    }
    ZRKPackageSetIterator it(resulting, ZRK_SET_ALL);
    ZRKHeaderObject member(static_cast<XmlNode*>(nullptr));
    while (it.Next(member)) {
        visit(resulting, member, result);
    }
    return result;
}

int32_t ZRKSelection::MarkObsoleteByPredecessors() {
    // Marks every predecessor named by a member of the resulting set as obsolete. A predecessor
    // that exists in neither database is skipped without error.
    return ForEachResulting([&](ZRKPackageSet&, ZRKHeaderObject& member, int32_t& result) {
        StringList predecessors;
        int32_t rc = member.GetPredecessors(predecessors);
        // A member whose predecessors cannot be read sets the result, and that member is skipped.
        if (rc != ZRK_ERR_OK) {
            result = rc;
            return;
        }
        for (int i = 0; i < predecessors.Count(); ++i) {
            const char* predecessor = predecessors.Item(i);
            rc = MarkObsolete(predecessor);
            if (rc == ZRK_ERR_OK) {
                SELECT_LOG("Package %s obsolete (predecessor of %s %s)\n", predecessor, member.GetName(),
                           member.GetVersion());
            } else if (rc != ZRK_ERR_NOTFOUND) {
                result = rc;
            }
        }
    });
}

int32_t ZRKSelection::MarkStaleLanguagePacks() {
    // A member counts as a stale language pack when any of its language records names a package
    // that is absent from the resulting set or present in another version. Example: a pack
    // recorded for app 2.0, while the resulting set holds app 2.1, compares as unequal, so the
    // pack is marked obsolete.
    return ForEachResulting([&](ZRKPackageSet& resulting, ZRKHeaderObject& member, int32_t& result) {
        ZRKLanguageList languages;
        int32_t rc = member.GetLanguages(languages);
        // The error is kept, but the loop still runs over whatever records were read.
        if (rc != ZRK_ERR_OK) {
            result = rc;
        }
        bool stale = false;
        for (int i = 0; i < languages.Count(); ++i) {
            ZRKLanguage* language = languages.Item(i);
            ZRKHeaderObject served(static_cast<XmlNode*>(nullptr));
            rc = resulting.Find(language->Name.GetPointer(), served);
            // A lookup error is recorded and that record is skipped, so the error alone does not
            // make the member stale.
            if (rc != ZRK_ERR_OK && rc != ZRK_ERR_NOTFOUND) {
                SELECT_LOG("Error %d encountered checking for package %s\n", rc, language->Name.GetPointer());
                result = rc;
                continue;
            }
            if (rc == ZRK_ERR_NOTFOUND ||
                CompareVersions(language->Version.GetPointer(), served.GetVersion(), 0, 0) != 0) {
                SELECT_LOG("Language pack %s obsolete (%s for %s %s)\n", member.GetName(),
                           language->Langtag.GetPointer(), language->Name.GetPointer(), language->Version.GetPointer());
                stale = true;
            }
        }
        if (stale) {
            rc = MarkObsolete(member.GetName());
            if (rc != ZRK_ERR_OK && rc != ZRK_ERR_NOTFOUND) {
                result = rc;
            }
        }
    });
}

// Walks the available database in two phases. Until a bundle is found, each new ".zrx" file is
// read, and its header is compared by name (case-insensitive) and, when given, by version. After a
// match, every later entry from the same file is selected. Each rejected file name is remembered,
// so no bundle file is read twice. Returns `ZRK_ERR_NOTFOUND` when no bundle matches.
int32_t ZRKSelection::SelectBundle(const char* name, const char* version, ZRKResultList& results) {
    ZRKSelectionContext& c = *context_;
    if (!name) {
        return ZRK_ERR_ARGUMENT;
    }
    int32_t result = ZRK_ERR_NOTFOUND;
    StringList lookedAt;
    String bundleFile;
    bool found = false;
    ZRKDatabaseIterator it(c.available);
    ZRKHeaderObject package(static_cast<XmlNode*>(nullptr));
    while (it.Next(package)) {
        const char* filename = package.GetFilename();
        bool take = false;
        if (!found) {
            // Entries from files that are not bundles, and bundles already rejected, are passed
            // over before the file is opened.
            if (!EndsWithNoCase(filename, ".zrx") || lookedAt.FindNoCase(filename) >= 0) {
                continue;
            }
            ZRKHeaderObject bundle(filename);
            const char* bundleName = bundle.IsOk() ? bundle.GetName() : nullptr;
            if (bundleName && win::_stricmp(bundleName, name) == 0 &&
                (!version || CompareVersions(version, bundle.GetVersion(), 0, 1) == 0)) {
                found = true;
                bundleFile = filename;
                result = ZRK_ERR_OK;
                take = true;
            } else {
                lookedAt.Add(filename);
            }
        } else {
            take = SameTextNoCase(filename, bundleFile.GetPointer());
        }
        if (take) {
            int32_t rc = SelectPackage(package.GetName(), package.GetVersion(), 0);
            // A member that cannot be selected is only recorded; the call still succeeds once the
            // bundle is found.
            if (rc != ZRK_ERR_OK) {
                AddResult(results, rc, package.GetName(), package.GetVersion(), nullptr, nullptr, 0);
            }
        }
    }
    return result;
}

// Selects each selectable available package, provided its version equals the one the available
// database returns for its name. Other versions of that name are skipped. An already installed
// package or a downgrade is not a failure. A dependency failure replaces any earlier result.
int32_t ZRKSelection::SelectNew(ZRKResultList& results) {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("SelectNew()...\n");
    int32_t result = ZRK_ERR_OK;
    ZRKDatabaseIterator it(c.available);
    ZRKHeaderObject package(static_cast<XmlNode*>(nullptr));
    while (it.Next(package)) {
        if (!package.IsSelectable()) {
            continue;
        }
        ZRKHeaderObject newest(static_cast<XmlNode*>(nullptr));
        if (c.available.Find(package.GetName(), newest) != ZRK_ERR_OK ||
            CompareVersions(package.GetVersion(), newest.GetVersion(), 0, 0) != 0) {
            continue;
        }
        int32_t v = SelectPackage(package.GetName(), package.GetVersion(), 0);
        if (v != ZRK_ERR_OK && v != ZRK_ERR_ALREADYINSTALLED && v != ZRK_ERR_DOWNGRADE) {
            result = v;
        }
    }
    int32_t rc = SelectDependencies(results, nullptr);
    if (rc != ZRK_ERR_OK) {
        result = rc;
    }
    SELECT_LOG("SelectNew() Done %d\n", result);
    return result;
}

// For each installed package, looks for an offered package in the available database. A patch
// built for another version is replaced by the patch for the installed version, when there is one.
// The offer is selected when it is a patch or a newer version. A lookup or selection failure
// returns at once, and dependencies are then not resolved.
int32_t ZRKSelection::SelectUpgrades(ZRKResultList& results) {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("SelectUpgrades()...\n");
    ZRKDatabaseIterator it(c.installed);
    ZRKHeaderObject installed(static_cast<XmlNode*>(nullptr));
    while (it.Next(installed)) {
        const char* name = installed.GetName();
        ZRKHeaderObject offered(static_cast<XmlNode*>(nullptr));
        int32_t rc = c.available.Find(name, offered);
        if (rc == ZRK_ERR_NOTFOUND) {
            continue;
        }
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
        if (offered.IsPatch() && CompareVersions(offered.GetVersion(), installed.GetVersion(), 1, 0) != 0) {
            rc = c.available.FindVersion(name, installed.GetVersion(), offered, 1);
            if (rc == ZRK_ERR_NOTFOUND) {
                continue;
            }
            if (rc != ZRK_ERR_OK) {
                return rc;
            }
        }
        // Patches are passed on regardless of version order; `SelectPackage` decides whether they
        // apply.
        if (offered.IsPatch() || CompareVersions(offered.GetVersion(), installed.GetVersion(), 0, 0) > 0) {
            int32_t v = SelectPackage(offered.GetName(), offered.GetVersion(), 0);
            if (v != ZRK_ERR_OK && v != ZRK_ERR_ALREADYINSTALLED && v != ZRK_ERR_DOWNGRADE) {
                return v;
            }
        }
    }
    int32_t result = SelectDependencies(results, nullptr);
    SELECT_LOG("SelectUpgrades() Done %d\n", result);
    return result;
}

// For each device: a package in the available database is selected; otherwise one already
// installed is reported as `ZRK_ERR_ALREADYINSTALLED`; otherwise `ZRK_ERR_NODEVICE`. The result is
// the last such outcome, and a dependency failure replaces it.
int32_t ZRKSelection::SelectDeviceSupport(const StringList& devices, ZRKResultList& results) {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("SelectDeviceSupport()...\n");
    int32_t result = ZRK_ERR_OK;
    for (int i = 0; i < devices.Count(); ++i) {
        const char* device = devices.Item(i);
        ZRKHeaderObject package(static_cast<XmlNode*>(nullptr));
        if (c.available.FindByDevice(device, package) == ZRK_ERR_OK) {
            int32_t v = SelectPackage(package.GetName(), package.GetVersion(), 0);
            if (v != ZRK_ERR_OK && v != ZRK_ERR_ALREADYINSTALLED) {
                AddResult(results, v, package.GetName(), package.GetVersion(), device, package.GetDescription(nullptr),
                          0);
                result = v;
            }
        } else if (c.installed.FindByDevice(device, package) == ZRK_ERR_OK) {
            AddResult(results, ZRK_ERR_ALREADYINSTALLED, package.GetName(), package.GetVersion(), device,
                      package.GetDescription(nullptr), 0);
            result = ZRK_ERR_ALREADYINSTALLED;
        } else {
            AddResult(results, ZRK_ERR_NODEVICE, nullptr, nullptr, device, nullptr, 0);
            result = ZRK_ERR_NODEVICE;
        }
    }
    int32_t rc = SelectDependencies(results, nullptr);
    if (rc != ZRK_ERR_OK) {
        result = rc;
    }
    SELECT_LOG("SelectDeviceSupport() Done %d\n", result);
    return result;
}

// For every localizable member of the resulting set and every requested tag, selects the language
// pack from the available database when the resulting set has none. A tag that cannot be served is
// reported as `ZRK_ERR_NOLANGUAGE`. The walk repeats while dependency resolution selects
// something, because newly selected packages may themselves need packs.
int32_t ZRKSelection::SelectLanguageSupport(const StringList& languages, ZRKResultList& results) {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("SelectLanguageSupport()...\n");
    bool languageMissing = false;
    for (;;) {
        ZRKPackageSet resulting;
        int32_t rc = BuildResultingSet(resulting);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
        ZRKPackageSetIterator it(resulting, ZRK_SET_ALL);
        ZRKHeaderObject member(static_cast<XmlNode*>(nullptr));
        while (it.Next(member)) {
            if (!member.IsLocalizable()) {
                continue;
            }
            for (int i = 0; i < languages.Count(); ++i) {
                const char* tag = languages.Item(i);
                ZRKHeaderObject pack(static_cast<XmlNode*>(nullptr));
                rc = resulting.FindLanguagePackOwner(member.GetName(), member.GetVersion(), tag, pack);
                if (rc == ZRK_ERR_OK) {
                    continue;
                }
                if (rc != ZRK_ERR_NOTFOUND) {
                    return rc;
                }
                rc = c.available.FindLanguagePackOwner(member.GetName(), member.GetVersion(), tag, pack);
                // Any answer other than 0, including already installed, counts as a tag that
                // cannot be served.
                if (rc != ZRK_ERR_OK || SelectPackage(pack.GetName(), pack.GetVersion(), 0) != ZRK_ERR_OK) {
                    AddResult(results, ZRK_ERR_NOLANGUAGE, member.GetName(), member.GetVersion(), tag,
                              member.GetDescription(nullptr), 0);
                    languageMissing = true;
                }
            }
        }
        int selectedSomething = 0;
        rc = SelectDependencies(results, &selectedSomething);
        if (rc != ZRK_ERR_OK) {
            return rc;
        }
        if (!selectedSomething) {
            break;
        }
    }
    if (languageMissing) {
        SELECT_LOG("SelectLanguageSupport() Done NOLANGUAGE\n");
        return ZRK_ERR_NOLANGUAGE;
    }
    SELECT_LOG("SelectLanguageSupport() Done OK\n");
    return ZRK_ERR_OK;
}

// Marks obsolete each member of the resulting set whose language records all carry tags in
// `languages`, and lists their names in `names`. Members with no language records are left alone.
// A member that cannot be marked is reported as a conflict.
int32_t ZRKSelection::SelectLanguageSupport(const StringList& languages, StringList& names, ZRKResultList& results) {
    SELECT_LOG("SelectLanguageSupport()...\n");
    ZRKPackageSet resulting;
    int32_t rc = BuildResultingSet(resulting);
    if (rc != ZRK_ERR_OK) {
        return rc;
    }
    names.Clear();
    bool conflict = false;
    ZRKPackageSetIterator it(resulting, ZRK_SET_ALL);
    ZRKHeaderObject member(static_cast<XmlNode*>(nullptr));
    while (it.Next(member)) {
        ZRKLanguageList records;
        // The return code is not checked; a member whose records cannot be read ends up with zero
        // records and is skipped.
        member.GetLanguages(records);
        if (records.Count() == 0) {
            continue;
        }
        bool allListed = true;
        for (int i = 0; i < records.Count() && allListed; ++i) {
            allListed = languages.Find(records.Item(i)->Langtag.GetPointer()) >= 0;
        }
        if (!allListed) {
            continue;
        }
        const char* name = member.GetName();
        rc = MarkObsolete(name);
        // The name is listed even when marking fails, so `names` holds every member that matched.
        names.Add(name);
        if (rc != ZRK_ERR_OK && rc != ZRK_ERR_NOTFOUND) {
            AddResult(results, ZRK_ERR_CONFLICT, name, member.GetVersion(), nullptr, member.GetDescription(nullptr), 0);
            conflict = true;
        }
    }
    if (conflict) {
        SELECT_LOG("SelectLanguageSupport() Done CONFLICT\n");
        return ZRK_ERR_CONFLICT;
    }
    SELECT_LOG("SelectLanguageSupport() Done OK\n");
    return ZRK_ERR_OK;
}

// Removes available packages whose dependencies are met neither by the available nor by the
// installed database. Removing one package can break another, so whole passes repeat until a pass
// removes nothing. Other check errors are remembered, and those packages are kept.
int32_t ZRKSelection::PruneAvailableByMissingDependencies() {
    ZRKSelectionContext& c = *context_;
    SELECT_LOG("PruneAvailableByMissingDependencies()...\n");
    int32_t result = ZRK_ERR_OK;
    bool removed;
    do {
        removed = false;
        ZRKDatabaseIterator it(c.available);
        ZRKHeaderObject package(static_cast<XmlNode*>(nullptr));
        while (it.Next(package)) {
            ZRKResultList scratch;
            int32_t rc = c.available.CheckDependencies(package, scratch, &c.installed);
            if (rc == ZRK_ERR_OK) {
                continue;
            }
            if (rc != ZRK_ERR_DEPENDENCY) {
                result = rc;
                continue;
            }
            // The sets must not keep an entry that goes away.
            const char* name = package.GetName();
            // Only the exact entry that is going away is dropped from a set; another version with
            // the same name stays.
            if (name && SetMember(c.selected, name) == package.GetNode()) {
                c.selected.Remove(name);
            }
            if (name && SetMember(c.obsolete, name) == package.GetNode()) {
                c.obsolete.Remove(name);
            }
            rc = c.available.RemoveHeader(package);
            if (rc != ZRK_ERR_OK) {
                result = rc;
            } else {
                removed = true;
            }
        }
    } while (removed);
    SELECT_LOG("PruneAvailableByMissingDependencies() Done %d...\n", result);
    return result;
}

// Lists one record per selected entry: 0 for a new package, or `ZRK_ERR_PATCH`,
// `ZRK_ERR_REINSTALL` or `ZRK_ERR_UPGRADE` when the name is installed. Each obsolete entry that is
// installed is then listed as `ZRK_ERR_OBSOLETE` or `ZRK_ERR_REINSTALL`. With `groupBundles`, all
// entries from one ".zrx" file collapse into a single `ZRK_ERR_BUNDLE` record.
int32_t ZRKSelection::BuildActionList(ZRKResultList& actions, int selectableOnly, int groupBundles,
                                      const StringList* languages) {
    ZRKSelectionContext& c = *context_;
    ZRKPackageSetIterator it(c.selected, ZRK_SET_ALL);
    ZRKHeaderObject package(static_cast<XmlNode*>(nullptr));
    while (it.Next(package)) {
        const char* name = package.GetName();
        ZRKHeaderObject installed(static_cast<XmlNode*>(nullptr));
        int32_t action = ZRK_ERR_OK;
        if (c.installed.Find(name, installed) == ZRK_ERR_OK) {
            if (package.IsPatch()) {
                action = ZRK_ERR_PATCH;
            } else {
                action = c.reinstall.Find(name) >= 0 ? ZRK_ERR_REINSTALL : ZRK_ERR_UPGRADE;
            }
        }
        // Only new packages are filtered by `selectableOnly`; upgrades, patches and reinstalls are
        // always listed.
        if (selectableOnly && action == ZRK_ERR_OK && !package.IsSelectable()) {
            continue;
        }
        const char* filename = package.GetFilename();
        if (groupBundles && EndsWithNoCase(filename, ".zrx")) {
            bool listed = false;
            // Records are matched by subject, which holds the bundle's file name, so each bundle
            // appears once.
            for (int i = 0; i < actions.Count() && !listed; ++i) {
                listed = SameTextNoCase(actions.Item(i)->subject.GetPointer(), filename);
            }
            if (listed) {
                continue;
            }
            ZRKHeaderObject bundle(filename);
            if (!bundle.IsOk()) {
                // An unreadable bundle stops the listing with its error, and the records added so
                // far stay in `actions`.
                return bundle.Get();
            }
            AddResult(actions, ZRK_ERR_BUNDLE, bundle.GetName(), bundle.GetVersion(), filename,
                      bundle.GetDescription(languages), package.GetFileSize());
            continue;
        }
        AddResult(actions, action, name, package.GetVersion(), filename, package.GetDescription(languages),
                  package.GetFileSize());
    }

    ZRKPackageSetIterator obsolete(c.obsolete, ZRK_SET_ALL);
    while (obsolete.Next(package)) {
        const char* name = package.GetName();
        ZRKHeaderObject installed(static_cast<XmlNode*>(nullptr));
        // Obsolete entries that were taken from the available database (not installed) need no
        // removal and are skipped.
        if (c.installed.Find(name, installed) != ZRK_ERR_OK) {
            continue;
        }
        int32_t action = c.reinstall.Find(name) >= 0 ? ZRK_ERR_REINSTALL : ZRK_ERR_OBSOLETE;
        AddResult(actions, action, name, package.GetVersion(), package.GetFilename(), package.GetDescription(nullptr),
                  package.GetFileSize());
    }
    return ZRK_ERR_OK;
}

// `ZRK_ERR_PLATFORM` from adding the file is reported to the caller as success.
int32_t ZRKSelection::AddAvailable(const char* path) {
    if (!path) {
        return ZRK_ERR_ARGUMENT;
    }
    int32_t rc = context_->available.AddPackageFile(path);
    return rc == ZRK_ERR_PLATFORM ? ZRK_ERR_OK : rc;
}

int32_t ZRKSelection::AddAvailableHeaderSet(const char* path) {
    if (!path) {
        return ZRK_ERR_ARGUMENT;
    }
    // The file is gzip-compressed: the raw descriptor is wrapped by `gzdopen`. Once that succeeds,
    // `gzclose` releases the descriptor. Before that, it has to be closed here.
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) {
        return ZRK_ERR_IO;
    }
    win::gzFile stream = win::gzdopen(fd, "rb");
    if (!stream) {
        win::_close(fd);
        return ZRK_ERR_IO;
    }
    ZRKDatabase headers(0);
    int32_t result = headers.ReadStream(stream);
    win::gzclose(stream);
    if (result != ZRK_ERR_OK) {
        return result;
    }
    ZRKDatabaseIterator it(headers);
    ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
    while (it.Next(header)) {
        int32_t rc = context_->available.Add(header);
        // Platform mismatches are ignored, and other failures are kept while the remaining headers
        // are still added.
        if (rc != ZRK_ERR_OK && rc != ZRK_ERR_PLATFORM) {
            result = rc;
        }
    }
    return result;
}

// Replaces the installed database with the one read from `path`. A read failure leaves the current
// installed database untouched.
int32_t ZRKSelection::ReadInstalled(const char* path) {
    ZRKSelectionContext& c = *context_;
    if (!path) {
        return ZRK_ERR_ARGUMENT;
    }
    int fd = win::_open(path, win::_O_RDONLY | win::_O_BINARY);
    if (fd < 0) {
        return ZRK_ERR_IO;
    }
    ZRKDatabase headers(0);
    int32_t rc = headers.Read(fd);
    win::_close(fd);
    if (rc != ZRK_ERR_OK) {
        return rc;
    }
    // The obsolete set may hold entries of the tree that is replaced.
    StringList stale;
    ZRKPackageSetIterator it(c.obsolete, ZRK_SET_ALL);
    ZRKHeaderObject member(static_cast<XmlNode*>(nullptr));
    while (it.Next(member)) {
        if (member.GetNode() && member.GetNode()->Parent() == c.installed.GetRoot()) {
            stale.Add(member.GetName());
        }
    }
    // Names are collected first and removed afterwards, so the set is not changed while it is
    // being iterated.
    for (int i = 0; i < stale.Count(); ++i) {
        c.obsolete.Remove(stale.Item(i));
    }
    // The lender gets its own contents back before the clear, so `Clear` empties only the
    // context's database and not the lender's data.
    GiveBack();
    c.installed.Clear();
    return c.installed.AddAll(headers);
}

// `BuildActionList` looks names up in this copy to turn an upgrade or an obsolete removal into a
// reinstall.
int32_t ZRKSelection::SetReinstallList(const StringList& names) {
    context_->reinstall = names;
    return ZRK_ERR_OK;
}

// Gathers the distinct language tags of every package in both databases and inserts them in sorted
// order into `sorted`, which is not cleared first. Null tags are skipped, and the map keeps each
// tag once.
int32_t ZRKSelection::ListLanguages(StringList& sorted) {
    ZRKSelectionContext& c = *context_;
    StringMap seen(97, 0.75f);
    ZRKDatabase* databases[] = {&c.installed, &c.available};
    for (ZRKDatabase* database : databases) {
        ZRKDatabaseIterator it(*database);
        ZRKHeaderObject header(static_cast<XmlNode*>(nullptr));
        while (it.Next(header)) {
            ZRKLanguageList records;
            header.GetLanguages(records);
            for (int i = 0; i < records.Count(); ++i) {
                const char* tag = records.Item(i)->Langtag.GetPointer();
                if (tag && !seen.Find(tag)) {
                    seen.Insert(tag, tag);
                }
            }
        }
    }
    StringMapIterator it(seen, HASH_ITER_KEYS);
    while (const char* tag = it.NextKey(nullptr)) {
        sorted.InsertSorted(const_cast<char*>(tag));
    }
    return ZRK_ERR_OK;
}

// A platform that reports no name gives `ZRK_ERR_INTERNAL`, and `out` is left unchanged.
int32_t ZRKSelection::GetPlatform(String& out) {
    const char* platform = GetZRKPlatform()->GetPlatform();
    if (!platform) {
        SELECT_LOG("ZRK_ERR_INTERNAL\n");
        return ZRK_ERR_INTERNAL;
    }
    out = platform;
    return ZRK_ERR_OK;
}

// Returns whatever the platform object's `Match` returns for `pattern`.
int ZRKSelection::MatchPlatform(const char* pattern) { return GetZRKPlatform()->Match(pattern); }
