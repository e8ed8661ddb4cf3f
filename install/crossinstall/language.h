// Languages the setup media may carry a catalogue for. The choice itself is
// made by Installation (ChooseLanguage and its helpers).
#pragma once

// The twenty supported language codes, ";"-separated.
#define SETUP_LANGUAGES "cs;da;de;en;es;fi;fr;hu;it;ja;ko;nl;no;pl;pt;ru;sv;tr;zh-cn;zh-tw"

// The code of an English language name (compared without regard to case);
// "en" for any other name.
const char* LanguageCodeOfName(const char* name);
