// Package selection: what an install transaction installs and what it makes
// obsolete, chosen by name and version, bundle, device, language, as new
// packages or upgrades, closed under dependencies, predecessors and language
// packs, and turned into the transaction's action list.
#pragma once

#include <cstdint>
#include <functional>

#include "common/baseobject.h"
#include "common/lists.h"
#include "common/progress.h"
#include "common/strings.h"
#include "federation/zrk/zrklib/zrkconfig.h"
#include "federation/zrk/zrklib/zrkdatabase.h"
#include "federation/zrk/zrklib/zrkheader.h"
#include "federation/zrk/zrklib/zrkpackageset.h"
#include "federation/zrk/zrklib/zrkresult.h"

// Verifies the installed package of the given name as the package manager's
// verification does (files against their recorded modes and digests, then the
// PostVerify script when they are intact; a missing package is not reported):
// 0 when the package is intact, else the failure's code. The manager supplies
// it; the selection takes it to decide whether an installed package of the
// offered version must be installed again.
using ZRKVerifyHook = std::function<int32_t(const char* name)>;

// The four collections of a selection and the names whose upgrade counts as
// a reinstall.
struct ZRKSelectionContext {
    ZRKSelectionContext();

    ZRKDatabase installed;   // copy of the installed packages, no platform check
    ZRKPackageSet selected;  // chosen for installation, one per Name
    ZRKPackageSet obsolete;  // to be removed or not to be installed, one per Name
    ZRKDatabase available;   // offered by package files, platform check on
    StringList reinstall;    // names whose upgrade is a reinstall (34)
    // Installed packages that were offered at their installed version and
    // answered 13 while their install scripts are pending (the mark of an
    // install killed or failed after its commit): the transaction runs
    // their scripts. Each name once, in the order met.
    StringList pending;
};

// Results are ZRK codes unless stated. The sets borrow elements of the two
// databases; they are emptied before those change wholesale.
class ZRKSelection : public BaseObject {
public:
    // Builds the context and loads the installed packages (Reset). Without a
    // verify hook an installed package of the offered version counts as
    // intact.
    explicit ZRKSelection(ZRKVerifyHook verify = ZRKVerifyHook());
    // Builds the context on the entries of a loaded installed database, which
    // lends them (holding none meanwhile) and gets them back unchanged when
    // the selection ends: for a caller that loaded kxtzrk.db under the
    // package manager's lock and still holds it, so that the entries are
    // what Reset would read.
    ZRKSelection(ZRKDatabase& installed, ZRKVerifyHook verify);
    ~ZRKSelection() override;
    ZRKSelection(const ZRKSelection&) = delete;
    ZRKSelection& operator=(const ZRKSelection&) = delete;

    // Empties selected, obsolete, available and pending, and reloads
    // installed from kxtzrk.db (keeps the lent entries): 0, or the load's
    // failure code (installed is then empty).
    int32_t Reset();

    // Adds the files to available and selects each file's package; closes
    // the choice under dependencies. names: packages whose selection at an
    // unchanged state means a reinstall (34). progress advances once per file.
    int32_t CheckInstall(const StringList& files, const StringList* names, ZRKResultList& results,
                         ProgressInterface* progress);

    // Chooses the newest available package of the name matching the version
    // (null: any). 2 null name; 33 obsolete; 7 none offered; 15 a newer one is
    // chosen or installed; 13 already installed and intact (its name goes to
    // pending when its install scripts are); 23 from the set when a patch
    // joins its package; 1 when pending cannot take the name; else 0.
    int32_t SelectPackage(const char* name, const char* version, int verify);
    int32_t SelectBundle(const char* name, const char* version, ZRKResultList& results);
    int32_t SelectNew(ZRKResultList& results);
    int32_t SelectUpgrades(ZRKResultList& results);
    int32_t SelectDeviceSupport(const StringList& devices, ZRKResultList& results);
    int32_t SelectLanguageSupport(const StringList& languages, ZRKResultList& results);
    // Removal form: makes obsolete every language pack all of whose languages
    // are in the list; their names go to names.
    int32_t SelectLanguageSupport(const StringList& languages, StringList& names, ZRKResultList& results);
    // selectedSomething (may be null) is set when a package was added.
    int32_t SelectDependencies(ZRKResultList& results, int* selectedSomething = nullptr);

    // Action records {0 new | 14 upgrade | 35 patch | 34 reinstall | 36 bundle,
    // Name, Version, file, Description, FileSize} in the selected set's
    // iteration order, then {32 | 34, ...} per installed obsolete package.
    // languages (may be null) chooses the description's language.
    int32_t BuildActionList(ZRKResultList& actions, int selectableOnly, int groupBundles, const StringList* languages);

    int32_t PruneAvailableByMissingDependencies();
    int32_t MarkObsolete(const char* name);
    int32_t MarkObsoletePackages();
    int32_t MarkObsoleteByPredecessors();
    int32_t MarkStaleLanguagePacks();
    // Selected members, then installed packages (database order) whose Name
    // is neither obsolete nor already in the set.
    int32_t BuildResultingSet(ZRKPackageSet& result);
    template <class Visit>
    int32_t ForEachResulting(Visit visit);

    int32_t AddAvailable(const char* path);
    int32_t AddAvailableHeaderSet(const char* path);
    int32_t ReadInstalled(const char* path);
    int32_t SetReinstallList(const StringList& names);
    // Every distinct Langtag of installed and available packages, inserted
    // into the list in its sort order: 0.
    int32_t ListLanguages(StringList& sorted);
    // The running platform's text: 0, or 31.
    int32_t GetPlatform(String& out);
    // 1 when the pattern matches the running platform, else 0.
    int MatchPlatform(const char* pattern);

    ZRKSelectionContext& Context() { return *context_; }

private:
    int32_t VerifyInstalled(const char* name);
    // Returns lent entries to their database (installed is empty then).
    void GiveBack();

    ZRKSelectionContext* context_;
    ZRKVerifyHook verify_;
    ZRKDatabase* lender_;  // the database whose entries installed holds, or null
};
