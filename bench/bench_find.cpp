// Finding servers among many, through the real windows:
// - find_keystroke_2000: a keystroke in the main window's find box to its updated, painted list, with 2000
//   profiles in 200 folders, alternating with the same keystrokes over 2 profiles, medians;
// - fleet_window_open_2000: the many-servers window built, shown and painted with 2000 profiles in 200 folders
//   (its folder tree), alternating with 2000 profiles at the top level (a flat list), medians.
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "gui/fleet/uFrmFleetRun.h"
#include "gui/kit/uUI.h"
#include "gui/main/uFindBox.h"
#include "gui/main/uFrmMain.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchFigures.h"
#include "BenchFolders.h"

namespace {

using TClock = std::chrono::steady_clock;

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n == 0 ? -1 : n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

double MsSince(TClock::time_point AStart)
{
    return std::chrono::duration<double, std::milli>(TClock::now() - AStart).count();
}

std::unique_ptr<TAppConfig> NewConfig(const TTempFolder& AFolder, const char* AName, int AProfiles, int AFolders)
{
    auto config = std::make_unique<TAppConfig>();
    config->FileName = AFolder.File(AName);
    FillFolders(*config, AProfiles, AFolders);
    return config;
}

// The main window with its find box open, its own timer stopped so nothing but the keystrokes runs.
std::unique_ptr<TfrmMain> OpenFindBox(std::unique_ptr<TAppConfig> AConfig)
{
    auto frm = std::make_unique<TfrmMain>(std::move(AConfig));
    if (auto* timer = frm->findChild<QTimer*>(QStringLiteral("FTimer")))
        timer->stop();
    frm->show();
    QApplication::processEvents();
    frm->MiFindConn->trigger();
    QApplication::processEvents();
    return frm;
}

// One key typed into the box, until its list has been painted again.
double Keystroke(TfrmMain& AFrm, int AKey, const QString& AText)
{
    QLineEdit* edit = AFrm.FindBox->EdFind;
    const auto start = TClock::now();
    QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier, AText);
    QApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, AKey, Qt::NoModifier, AText);
    QApplication::sendEvent(edit, &release);
    AFrm.FindBox->LstFound->viewport()->repaint();
    QApplication::processEvents();
    return MsSince(start);
}

// "web12" typed and taken back letter by letter: the list narrows, then widens to every profile again.
void TypeAndErase(TfrmMain& AFrm, std::vector<double>& ATimes)
{
    const QString word = QStringLiteral("web12");
    for (QChar c : word) {
        const int key = c.isDigit() ? Qt::Key_0 + (c.unicode() - '0') : Qt::Key_A + (c.toUpper().unicode() - 'A');
        ATimes.push_back(Keystroke(AFrm, key, QString(c)));
    }
    for (qsizetype i = 0; i < word.size(); ++i)
        ATimes.push_back(Keystroke(AFrm, Qt::Key_Backspace, QString()));
}

bool FindFigures()
{
    TTempFolder folder;
    auto many = OpenFindBox(NewConfig(folder, "many.json", 2000, 200));
    auto few = OpenFindBox(NewConfig(folder, "few.json", 2, 0));
    if (many->FindBox->FoundIds().size() != 2000 || few->FindBox->FoundIds().size() != 2) {
        std::fprintf(stderr, "bench_find: the find box does not list the profiles\n");
        return false;
    }
    constexpr int Runs = 21;
    std::vector<double> manyTimes, fewTimes;
    for (int i = 0; i < Runs; ++i) {
        TypeAndErase(*many, manyTimes);
        TypeAndErase(*few, fewTimes);
    }
    std::printf("find box keystroke to painted list, median of %zu: 2000 profiles in 200 folders %.2f ms, "
                "2 profiles %.2f ms\n",
                manyTimes.size(), Median(manyTimes), Median(fewTimes));
    PrintFigure("find_keystroke_2000", Median(manyTimes), "ms");
    return true;
}

// The many-servers window built, shown and painted, then closed.
double OpenFleet(TAppConfig& AConfig)
{
    const auto start = TClock::now();
    auto frm = std::make_unique<TfrmFleetRun>(nullptr, AConfig, QStringLiteral("uptime"));
    frm->show();
    frm->repaint();
    QApplication::processEvents();
    const double ms = MsSince(start);
    if (frm->ConnIds().size() != static_cast<size_t>(AConfig.GetConnectionCount()))
        return -1;
    frm.reset();
    QApplication::processEvents();
    return ms;
}

bool FleetFigures()
{
    TTempFolder folder;
    auto tree = NewConfig(folder, "tree.json", 2000, 200);
    auto flat = NewConfig(folder, "flat.json", 2000, 0);
    constexpr int Runs = 15;
    std::vector<double> treeTimes, flatTimes;
    for (int i = 0; i < Runs; ++i) {
        const double a = OpenFleet(*tree);
        const double b = OpenFleet(*flat);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "bench_find: the many-servers window does not list every profile\n");
            return false;
        }
        treeTimes.push_back(a);
        flatTimes.push_back(b);
    }
    std::printf("many-servers window open, median of %d: 2000 profiles in 200 folders %.1f ms, 2000 at the top "
                "level %.1f ms\n",
                Runs, Median(treeTimes), Median(flatTimes));
    PrintFigure("fleet_window_open_2000", Median(treeTimes), "ms", 1);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings folder of this process: nothing of the user's is read or written.
    TTempFolder settings;
    GConfigDirOverride = settings.Path();
    ConfigFilePathReset();
    QApplication app(argc, argv);
    ApplyDialogStrings();
    return FindFigures() && FleetFigures() ? 0 : 1;
}
