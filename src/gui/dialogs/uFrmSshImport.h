// "Import from ~/.ssh/config...": the hosts of the user's OpenSSH configuration with check boxes; the ticked
// ones become connection profiles.
#pragma once

#include "core/openssh/uSSHConfigFile.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class TAppConfig;

class TfrmSshImport : public QDialog
{
public:
    // Reads AHome/.ssh/config, lets the user choose, adds the chosen hosts to AConfig, saves it and reports what
    // was added and skipped. True when profiles were added.
    static bool Run(QWidget* AOwner, TAppConfig& AConfig, const std::string& AHome);

    // ASkipped: the lines of the file the import leaves out, shown below the hosts. Hosts reached through a jump
    // host or a proxy command start unticked.
    TfrmSshImport(QWidget* AOwner, const std::vector<TSSHConfigHost>& AHosts,
                  const std::vector<std::string>& ASkipped = {});
    // The hosts whose box is ticked, in list order.
    std::vector<TSSHConfigHost> Chosen() const;

private:
    std::vector<TSSHConfigHost> FHosts;
    QListWidget* LstHosts = nullptr;
    QListWidget* LstSkipped = nullptr;
};
