// What a refused graphical run shows instead of its wizard: a warning box
// with the package manager's "busy" text, or why the lock could not be
// taken, through the dialog host.
#pragma once

class Installation;

// Shows the box with the texts of the catalogue that `texts` chose, making
// the application object when there is none; returns when it is answered.
// `text` (UTF-8) replaces the busy text when given.
void ShowSetupBusyBox(int& argc, char** argv, Installation& texts, const char* text = nullptr);
