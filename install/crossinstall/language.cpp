/*
 * Picks the run's language and message catalogue. A "t" option forces English and an "l" option
 * names a code; with neither, or when that code is not in SETUP_LANGUAGES, the operating system's
 * locale name is cut down to a language name and mapped to a code through the table.
 * ChooseCatalogue then builds the catalogue and readme names from that code and loads the
 * catalogue once. The methods share ccsLanguageCode, which SetLanguageCode always sets, to "en" on
 * refusal.
 */
#include "install/crossinstall/language.h"

#include <clocale>

#include "common/message.h"
#include "install/crossinstall/installation.h"
#include "platform/win.h"

namespace {

struct LanguageName {
    const char* name;
    const char* code;
};

// clang-format off
const LanguageName kLanguageNames[] = {
    {"Chinese-simplified", "zh-cn"}, {"Chinese-traditional", "zh-tw"}, {"Czech", "cs"},
    {"Danish", "da"},                {"Dutch", "nl"},                  {"English", "en"},
    {"Finnish", "fi"},               {"French", "fr"},                 {"German", "de"},
    {"Hungarian", "hu"},             {"Italian", "it"},                {"Japanese", "ja"},
    {"Korean", "ko"},                {"Norwegian", "no"},              {"Polish", "pl"},
    {"Portuguese", "pt"},            {"Russian", "ru"},                {"Spanish", "es"},
    {"Swedish", "sv"},               {"Turkish", "tr"},
};
// clang-format on

}  // namespace

// Matches the name against the table without regard to case, so "korean" gives "ko"; a null or
// unlisted name gives "en".
const char* LanguageCodeOfName(const char* name) {
    if (name != nullptr)
        for (const LanguageName& entry : kLanguageNames)
            if (win::_stricmp(name, entry.name) == 0) return entry.code;
    return "en";
}

// Returns ChooseCatalogue's result: 1 when the chosen language's catalogue exists, 0 when English
// was used instead.
int Installation::ChooseLanguage(CommandLine* cmd) {
    int supported = 0;
    if (FindInCmdLine(cmd, "t") >= 0) {
        supported = SetLanguage("en");
    } else {
        int l = FindInCmdLine(cmd, "l");
        if (l >= 0) {
            const char* value = cmd->GetArg(l);
            if (value == nullptr) {
                SetupAssert("ptrC->GetArg(i) != NULL", "installation", 335);
                supported = SetLanguage(nullptr);
            } else {
                supported = SetLanguage(value);
                if (!supported) LogPrintf("Non-fatal error;%s is an invalid locale;", value);
            }
        }
    }
    // Also reached when neither option is given, so the OS locale is the default; if that locale
    // is refused too, the code stays "en".
    if (!supported) {
        LogText("Using OS locale.\n");
        SetLanguage(nullptr);
    }
    return ChooseCatalogue();
}

int Installation::SetLanguage(const char* code) {
    if (code == nullptr) {
        ReadOsLanguage();
        String os(ccsLanguageCode);
        return SetLanguageCode(os);
    }
    return SetLanguageCode(code);
}

// An exact, case-sensitive look-up in SETUP_LANGUAGES: a listed code is kept and gives 1, anything
// else or null stores "en" and gives 0.
int Installation::SetLanguageCode(const char* code) {
    DynStringList codes;
    codes.Split(SETUP_LANGUAGES, ";");
    if (code != nullptr && codes.Find(code) >= 0) {
        ccsLanguageCode = code;
        return 1;
    }
    ccsLanguageCode = "en";
    return 0;
}

void Installation::ReadOsLanguage() {
    String name(win::setlocale(LC_ALL, ""));
    NormalizeLocaleName(name);
    // Stores the mapped code in ccsLanguageCode; SetLanguage then checks it against the supported
    // list.
    LanguageCodeOf(name);
}

// Keeps the text before the first underscore unless a special case matches; the country part keeps
// its underscore, so "Chinese_People's Republic of China" becomes "Chinese-simplified" and any
// other Chinese name becomes traditional. A name without an underscore stays as it is.
void Installation::NormalizeLocaleName(String& name) {
    int underscore = name.Find('_');
    if (underscore < 0) return;
    String language = name.Left(static_cast<uint32_t>(underscore));
    String country = name.Mid(static_cast<uint32_t>(underscore), name.Length());
    if (language.CompareNoCase("Chinese") == 0 && country.FindString("_People's Republic of China") >= 0)
        name = "Chinese-simplified";
    else if (language.CompareNoCase("Chinese") == 0)
        name = "Chinese-traditional";
    else if (language.CompareNoCase("Spanish - Traditional Sort") == 0)
        name = "Spanish";
    else if (name.FindString("Norwegian") >= 0)
        name = "Norwegian";
    else if (name.FindString("Taiwan") >= 0)
        name = "Chinese-traditional";
    else if (name.FindString("Hong Kong") >= 0)
        name = "Chinese-simplified";
    else
        name = language;
}

void Installation::LanguageCodeOf(const char* name) { ccsLanguageCode = LanguageCodeOfName(name); }

int Installation::ChooseCatalogue() {
    DynStringList codes;
    codes.Split(SETUP_LANGUAGES, ";");
    // Case-insensitive here, unlike SetLanguageCode, and the listed spelling names the files.
    int index = codes.FindNoCase(ccsLanguageCode);
    const char* code = index >= 0 ? codes.Item(index) : "en";
    String catalogue;
    catalogue.Printf("setup_%s.loc", code);
    ccsReadmeName.Printf("readme_%s.txt", code);
    ccpCatalogue = ccpSetupDirectory;
    ccpCatalogue.Append(catalogue);
    int found = 1;
    // For example, code "fr" with no setup_fr.loc falls back to setup_en.loc, while the readme
    // name set above stays readme_fr.txt.
    if (!ccpCatalogue.Exists()) {
        LogPrintf(
            "The language file: setup_%s.loc was not found by the installer.  "
            "Defaulting to setup_en.loc\n",
            static_cast<const char*>(ccsLanguageCode));
        ccpCatalogue = ccpSetupDirectory;
        ccpCatalogue.Append("setup_en.loc");
        found = 0;
    }
    // Read now, once: the run's texts then no longer depend on the file (a
    // removal deletes it, a later open may fail). A read that fails here is
    // tried again by the first look-up.
    MessageCatalogueLoad(GetCataloguePath());
    return found;
}
