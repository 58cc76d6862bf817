// "Move to folder...": the folder chosen among every folder that can take the items moved, or the top level.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class TAppConfig;

class TfrmMoveTo : public QDialog
{
public:
    // True with the chosen folder's id in AGroupId (empty: the top level) when the user confirmed. The folders
    // AMovedFolders and those below them are not offered: a folder cannot move into itself.
    static bool Pick(QWidget* AOwner, const TAppConfig& AConfig, const std::vector<std::string>& AMovedFolders,
                     std::string& AGroupId);

    TfrmMoveTo(QWidget* AOwner, const TAppConfig& AConfig, const std::vector<std::string>& AMovedFolders,
               const std::string& ACurrent);

    std::string Chosen() const;

private:
    QComboBox* FCmbFolder = nullptr;
};
