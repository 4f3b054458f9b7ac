// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace Settings {

// The folder that holds the console's and the client's files when they do
// not live beside the executable: $XDG_CONFIG_HOME/vantor-admin, by default
// ~/.config/vantor-admin. Computed anew at each call, never created here.
QString configFolder();

// Where an installed console kept admin.ini before: "Vantor Admin" in the
// same place. Read while the new folder holds no admin.ini, never written.
QString oldConfigFolder();

// Makes `folder` for a file about to be saved in it: its parents as usual,
// the folder itself for its owner alone, since the client keeps password
// files there. True when it exists afterwards.
bool makeConfigFolder(const QString &folder);

// A file named in a configuration file (password_file), one rule for the
// client's servers.toml and the relay's relay.toml: "~" and "~/..." are the
// home folder ($HOME), as a shell reads them; any other relative name is
// taken from the configuration's own folder, not from wherever the program
// was started.
QString configuredFilePath(const QString &name, const QString &configFolder);

}  // namespace Settings
