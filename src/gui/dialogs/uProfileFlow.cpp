/*
 * Runs the connection dialog on a detached profile and writes it into AConfig only when the dialog
 * returns OK. The settings are then saved through UISaveConfig, whose result picks poSaved or
 * poNotSaved. New starts from ProposedProfile and adds a fresh entry. Edit works on a clone and
 * copies it back onto whatever entry holds the id once the dialog has closed.
 */
#include "gui/dialogs/uProfileFlow.h"

#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "core/profile/uFolderEdit.h"
#include "gui/dialogs/uFrmConnDlg.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <memory>

namespace {

TProfileOutcome SaveEdited(QWidget* AOwner, TAppConfig& AConfig)
{
    return UISaveConfig(AOwner, AConfig) ? poSaved : poNotSaved;
}

} // namespace

TProfileOutcome RunNewProfile(QWidget* AOwner, TAppConfig& AConfig, const std::string& AGroupId, std::string& AId)
{
    TSSHConnection draft = ProposedProfile(AConfig, AGroupId);
    // The number is one past the current count: with three profiles the draft's name gets 4.
    draft.Name = UIStr(SConnNewName).arg(AConfig.GetConnectionCount() + 1).toStdString();
    if (!TfrmConnDlg::Edit(AOwner, draft, &AConfig))
        return poCancelled;
    // The entry is added only after OK, so a cancelled dialog leaves AConfig as it was.
    TSSHConnection* added = AConfig.AddConnection();
    added->Assign(&draft);
    AId = added->Id;
    AConfig.ActiveConnectionId = AId;
    return SaveEdited(AOwner, AConfig);
}

TProfileOutcome RunEditProfile(QWidget* AOwner, TAppConfig& AConfig, const std::string& AId)
{
    const TSSHConnection* conn = AConfig.FindConnection(AId);
    if (!conn)
        return poCancelled;
    // The dialog edits the clone, so Cancel leaves the stored profile untouched.
    std::unique_ptr<TSSHConnection> copy = conn->Clone();
    if (!TfrmConnDlg::Edit(AOwner, *copy, &AConfig))
        return poCancelled;
    // Looked up again: the dialog ran a nested event loop.
    TSSHConnection* edited = AConfig.FindConnection(AId);
    if (!edited)
        return poCancelled;
    // The dialog edits no trusted key: one trusted while it was open stays.
    copy->Trusts = edited->Trusts;
    edited->Assign(copy.get());
    return SaveEdited(AOwner, AConfig);
}
