/*
 * Builds the dialog that asks what to do about new host keys on many servers: a text at the top, a
 * bar of three buttons, and a two-column list of server and fingerprint filled from ARows. Each
 * button ends the dialog through done() with its own TAnswer code, so the caller reads the choice
 * from the dialog's result.
 */
#include "gui/fleet/uFrmFleetTrust.h"

#include "core/base/uStrings.h"
#include "gui/kit/uFrmCommon.h"
#include "gui/kit/uLayout.h"
#include "gui/kit/uUI.h"

#include <QPushButton>
#include <QTreeWidget>

TfrmFleetTrust::TfrmFleetTrust(QWidget* AParent, const std::vector<std::pair<QString, QString>>& ARows)
    : QDialog(AParent)
{
    setObjectName(UIName("frmFleetTrust"));
    setWindowTitle(UIStr(SFleetTrustCaption));
    setFont(UIDefaultFont());
    resize(UIPx(760), UIPx(360));
    // The three buttons side by side, and a few rows of the list.
    setMinimumSize(UIPx(540), UIPx(240));
    UITopText(this, UIStr(SFleetTrustText), 52);

    QWidget* bar = UIButtonBar(this);
    BtnTrustAll = UIButton(bar, Gap, 8, 180, 32, UIStr(SFleetBtnTrustAll));
    BtnTrustAll->setObjectName(UIName("BtnTrustAll"));
    BtnReview = UIButton(bar, 196, 8, 180, 32, UIStr(SFleetBtnReview));
    BtnReview->setObjectName(UIName("BtnReview"));
    BtnSkip = UIButton(bar, 384, 8, 140, 32, UIStr(SFleetBtnSkip));
    BtnSkip->setObjectName(UIName("BtnSkip"));
    // done() ends the modal loop with the given code; taTrustAll and taSkip equal Accepted and
    // Rejected, and taReview is 2.
    connect(BtnTrustAll, &QPushButton::clicked, this, [this] { done(taTrustAll); });
    connect(BtnReview, &QPushButton::clicked, this, [this] { done(taReview); });
    connect(BtnSkip, &QPushButton::clicked, this, [this] { done(taSkip); });
    // Trusting is never the answer Enter gives.
    BtnSkip->setDefault(true);

    LvKeys = UIListView(this);
    LvKeys->setObjectName(UIName("LvKeys"));
    UIAddColumn(LvKeys, UIStr(SFleetColServer), 300);
    UIAddColumn(LvKeys, UIStr(SFleetColFingerprint), 420);
    // Each pair becomes one row, in ARows' order; the item is created with LvKeys as its tree,
    // which holds and frees it.
    for (const auto& [server, fingerprint] : ARows)
        new QTreeWidgetItem(LvKeys, QStringList{server, fingerprint});
    UIDock(LvKeys, alClient);
}
