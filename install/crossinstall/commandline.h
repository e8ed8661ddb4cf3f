// The setup program's command line: options with their ";"-cut values, and
// the choice of operation and front end made from them.
#pragma once

#include "common/lists.h"
#include "common/strings.h"

// The option lists main hands to the command line.
#define SETUP_VALID_OPTIONS "s;t;r;l;e;c;d;m;p;o;u;f;n;b;h;a;selfx"
#define SETUP_VALUE_OPTIONS "e;l;d;m;p;o;u;a;selfx"

// Holds at most nine slots: item 0 of a slot is the option name, items 1 and
// on are the ";"-pieces of its value. A value may span several arguments
// (joined with one blank). Validation compares option names exactly; a
// command line that does not fit its slots, that starts with a value, or
// that ends in a lone "-" is invalid as well.
class CommandLine {
public:
    static const int kSlots = 9;

    CommandLine(int argc, char** argv, const DynStringList& validOptions, const DynStringList& valueOptions);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    void Parse(int argc, char** argv);
    void AddOption(const char* text);
    // Returns the index of the last argument used.
    int AddValue(char** argv, int argc, int first);
    void Validate();

    int HasError() const { return errorFlag_; }
    // Option name of the slot; null when absent.
    const char* GetOption(int slot) const;
    // First ";"-piece of the slot's value; null when the option has none.
    const char* GetArg(int slot) const;
    int GetOptionCount() const { return optionCount_; }
    int GetValueCount() const { return valueCount_; }
    const char* GetProgramName() const { return programName_; }

private:
    // Appends the ";"-pieces of text to the current slot; false (and the
    // error flag) when the slots are used up.
    bool AppendPieces(const char* text);

    int valueCount_;
    int optionCount_;
    int errorFlag_;
    String programName_;
    DynStringList slots_[kSlots];
    DynStringList validOptions_;
    DynStringList valueOptions_;

    int currentSlot_;
    int slotClosed_;
};

enum SetupOperation { SETUP_INSTALL = 0, SETUP_UNINSTALL = 1, SETUP_HELP = 2 };
enum FrontEndMode { MODE_SILENT = 0, MODE_TEXT = 1, MODE_BUNDLE = 2, MODE_GRAPHICAL = 3 };

// The earliest of r and h decides; install when neither is given.
SetupOperation ChooseOperation(const CommandLine* cmd);
// The earliest of s, t and b decides; graphical when none is given.
FrontEndMode ChooseMode(const CommandLine* cmd);
