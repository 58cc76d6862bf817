// The connection manager at size, 2000 profiles in 200 folders (20 folders at the top, 9 below each):
// - manage_open_2000: the window built and shown with its folder tree, against the same 2000 profiles without
//   folders (manage_open_2000_flat), alternating runs, medians;
// - bulk_edit_500: 500 selected profiles given one user through Bulk Edit, from the button to the tree rebuilt
//   after the save, medians.
#include "BenchFigures.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/dialogs/uFrmConnManage.h"
#include "gui/kit/uUI.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Profiles = 2000;
constexpr int TopFolders = 20;
constexpr int SubFolders = 9;
constexpr int Runs = 9;

// 2000 profiles, in 200 folders or none; the top folders give a user and a port, the profiles their own host.
void Fill(TAppConfig& AConfig, bool AFolders)
{
    std::vector<std::string> folders;
    for (int t = 0; AFolders && t < TopFolders; ++t) {
        TGroup* top = AConfig.AddGroup();
        top->Name = "site" + std::to_string(t);
        top->User = "ops";
        top->Port = 2200;
        top->Tags = {"site" + std::to_string(t)};
        folders.push_back(top->Id);
        for (int s = 0; s < SubFolders; ++s) {
            TGroup* sub = AConfig.AddGroup();
            sub->Name = "rack" + std::to_string(s);
            sub->ParentId = top->Id;
            folders.push_back(sub->Id);
        }
    }
    for (int i = 0; i < Profiles; ++i) {
        TSSHConnection* conn = AConfig.AddConnection();
        conn->Name = "host" + std::to_string(i);
        conn->Host = conn->Name + ".lan";
        if (AFolders) {
            conn->GroupId = folders[static_cast<size_t>(i) % folders.size()];
            conn->Port = 0;
        } else {
            conn->User = "ops";
        }
    }
}

double OpenMs(TAppConfig& AConfig)
{
    return BenchTimeMs([&] {
        TfrmConnManage window(nullptr, AConfig);
        window.show();
        QApplication::processEvents();
    });
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ApplyDialogStrings();
    TTempFolder dir;
    TAppConfig folders, flat;
    folders.FileName = dir.File("folders.json");
    flat.FileName = dir.File("flat.json");
    Fill(folders, true);
    Fill(flat, false);
    std::string error;
    if (!folders.Save(error) || !flat.Save(error)) {
        std::fprintf(stderr, "bench_manage: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> open, openFlat;
    for (int i = 0; i < Runs; ++i) {
        open.push_back(OpenMs(folders));
        openFlat.push_back(OpenMs(flat));
    }
    std::printf("Manage Connections, median of %d: 200 folders %.1f ms, flat %.1f ms\n", Runs, BenchMedian(open),
                BenchMedian(openFlat));

    // Every fourth profile selected, 500 in all; each run gives them a user of its own, so every run changes them.
    TfrmConnManage window(nullptr, folders);
    window.show();
    QApplication::processEvents();
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("LV"));
    auto* bulk = window.findChild<QPushButton*>(QStringLiteral("BtnBulkEdit"));
    std::vector<double> edit;
    for (int run = 0; run < Runs; ++run) {
        list->clearSelection();
        int selected = 0;
        for (QTreeWidgetItemIterator it(list); *it; ++it)
            if ((*it)->text(0).startsWith(QStringLiteral("host")) && (*it)->text(0).mid(4).toInt() % 4 == 0) {
                (*it)->setSelected(true);
                ++selected;
            }
        const std::string user = "deploy" + std::to_string(run);
        TUIScript script;
        script.PushDialog([&](QDialog& ADialog) {
            ADialog.findChild<QComboBox*>(QStringLiteral("CmbUserMode"))->setCurrentIndex(1);
            ADialog.findChild<QLineEdit*>(QStringLiteral("EdUser"))->setText(QString::fromStdString(user));
            ADialog.findChild<QPushButton*>(QStringLiteral("BtnOK"))->click();
            return ADialog.result();
        });
        edit.push_back(BenchTimeMs([&] { bulk->click(); }));
        int changed = 0;
        for (int i = 0; i < folders.GetConnectionCount(); ++i)
            changed += folders.GetConnection(i)->User == user ? 1 : 0;
        if (selected != 500 || changed != 500 || script.Boxes().size() != 0) {
            std::fprintf(stderr, "bench_manage: %d selected, %d changed, %zu boxes\n", selected, changed,
                         script.Boxes().size());
            return 1;
        }
    }
    PrintFigure("manage_open_2000", BenchMedian(open), "ms", 1);
    PrintFigure("manage_open_2000_flat", BenchMedian(openFlat), "ms", 1);
    PrintFigure("bulk_edit_500", BenchMedian(edit), "ms", 1);
    return 0;
}
