// What a refused graphical run shows instead of its wizard: a warning box
// with the package manager's "busy" text, through the dialog host.
#pragma once

class Installation;

// Shows the box with the texts of the catalogue that `texts` chose, making
// the application object when there is none; returns when it is answered.
void ShowSetupBusyBox(int& argc, char** argv, Installation& texts);
