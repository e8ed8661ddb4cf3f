// The setup's mark in its working folders, as the trees of the tests expect
// it. Needs the engine's header and the common library (its SHA-1).
#pragma once

#include <string>

#include "install/crossinstall/installation.h"
#include "support/treedigest.h"

// The tree with the setup's mark in the working folder `folder` ("safety/",
// "upgrade/"; "" for the tree's own top).
inline TreeDigests WithMark(TreeDigests tree, const std::string& folder = "") {
    tree[folder + kWorkFolderMark] = Sha1Of(kWorkFolderMarkText);
    return tree;
}
