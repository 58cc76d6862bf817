// New and Edit on a connection profile, the same from every window that offers them: the connection dialog on a
// draft, the profile stored only on OK, and the settings saved with a failure shown to the user.
#pragma once

#include <string>

class QWidget;
class TAppConfig;

enum TProfileOutcome
{
    poCancelled, // nothing changed
    poSaved,     // the profile is in the configuration and the settings file
    poNotSaved,  // the profile is in the configuration, the file could not be written (the user was told)
};

// Proposes a new profile in folder AGroupId (empty or unknown: the top level) with the next number in its name.
// On OK it is added to AConfig as the active profile, AId its id, and saved.
TProfileOutcome RunNewProfile(QWidget* AOwner, TAppConfig& AConfig, const std::string& AGroupId, std::string& AId);

// Edits the profile AId on a copy: on OK the profile takes the dialog's values (its trusted keys stay as they are
// then) and AConfig is saved. A profile gone by the time the dialog closes is left gone.
TProfileOutcome RunEditProfile(QWidget* AOwner, TAppConfig& AConfig, const std::string& AId);
