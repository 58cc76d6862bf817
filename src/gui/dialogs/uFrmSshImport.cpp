/*
 * Imports hosts from the user's OpenSSH config. Run parses the file and shows the parsed hosts as
 * a checklist with the parser's warnings underneath. It then passes the ticked hosts to
 * ImportSSHConfigHosts, saves the configuration and reports the result. Row i of the host list is
 * built from FHosts[i] and the list is never reordered, which lets Chosen map ticked rows back to
 * hosts by index.
 */
#include "gui/dialogs/uFrmSshImport.h"

#include "core/base/uStrFormat.h"
#include "core/base/uStrings.h"
#include "core/config/uAppConfig.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uUI.h"

#include <QListWidget>
#include <QPushButton>

namespace {

// Puts ASep between the items, adding it only when the text so far is non-empty: {"a", "b"} gives
// "a, b", an empty vector gives "", and a leading empty item adds no separator.
std::string Joined(const std::vector<std::string>& AItems, const char* ASep)
{
    std::string out;
    for (const auto& item : AItems)
        out += (out.empty() ? "" : ASep) + item;
    return out;
}

// Builds one list row with these parts in order: alias, user (ADefaultUser when the host names
// none), host name, port, and then either the agent note or the key file. A jump host note
// follows, or the ProxyCommand note only when there is no jump host, and last come any further
// identity files.
std::string RowText(const TSSHConfigHost& AHost, const std::string& ADefaultUser)
{
    std::string auth = AHost.IdentityFile.empty() ? std::string(SImportRowAgent)
                                                  : StrFormat(SImportRowKey, AHost.IdentityFile.c_str());
    std::string row =
        StrFormat(SImportRow, AHost.Alias.c_str(), (AHost.User.empty() ? ADefaultUser : AHost.User).c_str(),
                  AHost.HostName.c_str(), AHost.Port, auth.c_str());
    if (!AHost.ProxyJump.empty())
        row += StrFormat(SImportRowJump, AHost.ProxyJump.c_str());
    else if (!AHost.ProxyCommand.empty())
        row += StrFormat(SImportRowProxy, "ProxyCommand", AHost.ProxyCommand.c_str());
    if (!AHost.OtherIdentityFiles.empty())
        row += StrFormat(SImportRowOtherKeys, Joined(AHost.OtherIdentityFiles, ", ").c_str());
    return row;
}

} // namespace

TfrmSshImport::TfrmSshImport(QWidget* AOwner, const std::vector<TSSHConfigHost>& AHosts,
                             const std::vector<std::string>& ASkipped)
    : QDialog(AOwner), FHosts(AHosts)
{
    setWindowTitle(UIStr(SImportCaption));
    setFont(UIDefaultFont());
    setFixedSize(UIPx(520), UIPx(400));
    UIHeader(this, 12, 10, 400, UIStr(SImportHeader));
    UILabel(this, 12, 44, 496, UIStr(SImportHint), false);
    LstHosts = new QListWidget(this);
    LstHosts->setObjectName(QStringLiteral("LstHosts"));
    // When there are warnings the host list shrinks from 272 to 176 (ending at 244), so the
    // warnings label at 250 and their list at 270..340 fit above the buttons at 356.
    LstHosts->setGeometry(UIPx(12), UIPx(68), UIPx(496), UIPx(ASkipped.empty() ? 272 : 176));
    const std::string defaultUser = LocalUserName();
    for (const auto& host : FHosts) {
        auto* item = new QListWidgetItem(QString::fromStdString(RowText(host, defaultUser)), LstHosts);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A ProxyCommand cannot be imported: the host would be reached directly, so the user decides.
        item->setCheckState(host.ProxyCommand.empty() ? Qt::Checked : Qt::Unchecked);
    }
    // What the file holds that the import leaves out, with its line.
    LstSkipped = new QListWidget(this);
    LstSkipped->setObjectName(QStringLiteral("LstSkipped"));
    for (const auto& line : ASkipped)
        new QListWidgetItem(QString::fromStdString(line), LstSkipped);
    if (!ASkipped.empty()) {
        UILabel(this, 12, 250, 496, UIStr(SImportWarnings), false);
        LstSkipped->setGeometry(UIPx(12), UIPx(270), UIPx(496), UIPx(70));
    } else
        LstSkipped->hide();
    QPushButton* ok = UIButton(this, 308, 356, 96, 32, UIStr(SMsgDlgOK), this, &QDialog::accept);
    ok->setObjectName(QStringLiteral("BtnOk"));
    ok->setDefault(true);
    QPushButton* cancel = UIButton(this, 412, 356, 96, 32, UIStr(SMsgDlgCancel), this, &QDialog::reject);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
}

std::vector<TSSHConfigHost> TfrmSshImport::Chosen() const
{
    std::vector<TSSHConfigHost> chosen;
    for (int i = 0; i < LstHosts->count(); ++i)
        if (LstHosts->item(i)->checkState() == Qt::Checked)
            chosen.push_back(FHosts[static_cast<size_t>(i)]);
    return chosen;
}

bool TfrmSshImport::Run(QWidget* AOwner, TAppConfig& AConfig, const std::string& AHome)
{
    const std::string file = SSHConfigFileIn(AHome);
    std::vector<TSSHConfigHost> hosts;
    std::vector<std::string> warnings;
    std::string error;
    // A file that cannot be parsed shows the error, and nothing is added.
    if (!ParseSSHConfigFile(file, AHome, hosts, warnings, error)) {
        UIShowWarning(AOwner, QString::fromStdString(error));
        return false;
    }
    // A file with no hosts is reported by its path, and the dialog is not shown.
    if (hosts.empty()) {
        UIShowInfo(AOwner, QString::fromStdString(StrFormat(SImportNoHosts, file.c_str())));
        return false;
    }
    TfrmSshImport dialog(AOwner, hosts, warnings);
    if (UIExecDialog(dialog) != QDialog::Accepted)
        return false;
    std::vector<std::string> skipped;
    int added = ImportSSHConfigHosts(AConfig, dialog.Chosen(), LocalUserName(), skipped, hosts);
    // The profiles stay in memory when they cannot be written; the user learns that they were not.
    if (added > 0 && !UISaveConfig(AOwner, AConfig))
        return true;
    // The report always states the count. The names the import skipped and the parser's warnings,
    // one per line, follow only when present, so a run that added nothing is still reported.
    std::string report = StrFormat(SImportAdded, added);
    if (!skipped.empty())
        report += "\n" + StrFormat(SImportSkipped, Joined(skipped, ", ").c_str());
    if (!warnings.empty())
        report += std::string("\n") + SImportWarnings + "\n" + Joined(warnings, "\n");
    UIShowInfo(AOwner, QString::fromStdString(report));
    return added > 0;
}
