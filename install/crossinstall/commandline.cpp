/*
 * Parses argv into at most nine slots. Each option opens a slot, and the value arguments after it
 * fill that slot. When the arguments are used up, Validate checks every option name against the
 * valid and value-taking lists. currentSlot_ and slotClosed_ decide whether the next option takes
 * a new slot or the slot a value already moved to. errorFlag_ stops the parse early.
 * ChooseOperation and ChooseMode look through the parsed options through FirstOf.
 */
#include "install/crossinstall/commandline.h"

#include <cstring>

#include "platform/winstring.h"

CommandLine::CommandLine(int argc, char** argv, const DynStringList& validOptions, const DynStringList& valueOptions)
    : valueCount_(0),
      optionCount_(0),
      errorFlag_(0),
      programName_(argc > 0 && argv ? argv[0] : nullptr),
      currentSlot_(0),
      slotClosed_(1) {
    validOptions_ = validOptions;
    valueOptions_ = valueOptions;
    Parse(argc, argv);
}

CommandLine::~CommandLine() = default;

bool CommandLine::AppendPieces(const char* text) {
    if (currentSlot_ >= kSlots) {
        errorFlag_ = 1;
        return false;
    }
    slots_[currentSlot_].Split(text, ";");
    return true;
}

void CommandLine::AddOption(const char* text) {
    // An open slot (an option with no value yet) is left behind for the new option; after a value
    // currentSlot_ has already moved on. Example: "-s -t" puts s in slot 0 and t in slot 1; "-l en
    // -t" puts l and en in slot 0 and t in slot 1.
    if (!slotClosed_) ++currentSlot_;
    if (!AppendPieces(text)) return;
    ++optionCount_;
    slotClosed_ = 0;
}

int CommandLine::AddValue(char** argv, int argc, int first) {
    const char* arg = argv[first];
    if (arg == nullptr || arg[0] == '\0') return first;
    String value(arg);
    int last = first;
    // Arguments are taken until one starting with "-", so "-d C:\Program Files" gives the one
    // value "C:\Program Files". AppendPieces then cuts it at ";", so "a;b" becomes two items.
    while (last + 1 < argc && argv[last + 1] != nullptr && argv[last + 1][0] != '-') {
        ++last;
        value.Append(" ");
        value.Append(argv[last]);
    }
    // A value in front of every option would be read as an option.
    if (optionCount_ == 0) errorFlag_ = 1;
    if (!AppendPieces(value)) return last;
    slotClosed_ = 1;
    ++currentSlot_;
    ++valueCount_;
    return last;
}

void CommandLine::Parse(int argc, char** argv) {
    if (!argv) return;
    // Parsing stops at the first error, but Validate still runs on what was collected.
    for (int i = 1; i < argc && !errorFlag_; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) break;
        if (arg[0] == '-') {
            if (arg[1] != '\0') {
                AddOption(arg + 1);
            } else if (i + 1 < argc && argv[i + 1] != nullptr) {
                ++i;
                AddOption(argv[i]);
            } else {
                // A lone "-" at the end names no option.
                errorFlag_ = 1;
            }
        } else {
            i = AddValue(argv, argc, i);
        }
    }
    Validate();
}

void CommandLine::Validate() {
    // Only the slots that options filled are checked. An option in the value list needs at least a
    // name and one piece; the first failing slot sets the error flag and ends the check.
    for (int i = 0; i < optionCount_ && i < kSlots; ++i) {
        const char* name = slots_[i].Item(0);
        if (name == nullptr || validOptions_.Find(name) < 0 ||
            (valueOptions_.Find(name) >= 0 && slots_[i].Length() < 2)) {
            errorFlag_ = 1;
            return;
        }
    }
}

const char* CommandLine::GetOption(int slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    return slots_[slot].Item(0);
}

const char* CommandLine::GetArg(int slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    return slots_[slot].Item(1);
}

static int FirstOf(const CommandLine* cmd, const char* const* names, int count) {
    if (!cmd) return -1;
    for (int i = 0; i < cmd->GetOptionCount() && i < CommandLine::kSlots; ++i) {
        const char* name = cmd->GetOption(i);
        if (!name) continue;
        for (int k = 0; k < count; ++k)
            if (win::_stricmp(name, names[k]) == 0) return k;
    }
    return -1;
}

SetupOperation ChooseOperation(const CommandLine* cmd) {
    static const char* const names[] = {"r", "h"};
    switch (FirstOf(cmd, names, 2)) {
    case 0: return SETUP_UNINSTALL;
    case 1: return SETUP_HELP;
    default: return SETUP_INSTALL;
    }
}

FrontEndMode ChooseMode(const CommandLine* cmd) {
    static const char* const names[] = {"s", "t", "b"};
    switch (FirstOf(cmd, names, 3)) {
    case 0: return MODE_SILENT;
    case 1: return MODE_TEXT;
    case 2: return MODE_BUNDLE;
    default: return MODE_GRAPHICAL;
    }
}
