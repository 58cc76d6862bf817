// The run history at size: one word searched across 100000 stored runs of 100 lines each, and the History
// window opened on that file. Ends with the figure lines history_search_100k and history_open_100k.
#include "BenchFigures.h"
#include "TempFolder.h"
#include "core/config/uAppConfig.h"
#include "core/history/uHistory.h"
#include "gui/history/uFrmHistory.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Runs = 100000;
constexpr int LinesPerRun = 100;

// Runs of 100 short lines; one run in a thousand holds the word searched for.
bool Fill(THistoryDb& ADb)
{
    const int64_t now = HistoryNowMs();
    std::string error;
    for (int batch = 0; batch < Runs / 1000; ++batch) {
        THistoryFleet fleet{0, now, "bench"};
        std::vector<THistoryRun> runs(1000);
        for (int i = 0; i < 1000; ++i) {
            const int n = batch * 1000 + i;
            THistoryRun& run = runs[static_cast<size_t>(i)];
            run.StartMs = run.EndMs = now - int64_t(Runs - n) * 1000;
            run.Profile = "host" + std::to_string(n % 200);
            run.Host = run.Profile + ".lan";
            run.Command = "df -h";
            run.HasExit = true;
            for (int l = 0; l < LinesPerRun; ++l)
                run.Output += "/dev/sd" + std::to_string(l) + " " + std::to_string((n * 7 + l) % 100) + "% /mnt\n";
            if (n % 1000 == 500)
                run.Output += "needle\n";
            run.OutputLines = LinesPerRun;
        }
        if (!ADb.AddFleet(fleet, runs, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The History window is opened without a display, as in the other window benchmarks.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TTempFolder dir;
    TAppConfig config;
    config.FileName = dir.File("pellmar.json");
    THistoryDb db(HistoryFilePath(config.FileName));
    if (!Fill(db))
        return 1;
    std::vector<double> search, open;
    for (int i = 0; i < 5; ++i) {
        THistoryFilter filter;
        filter.Text = "needle";
        std::vector<THistoryRun> found;
        std::string error;
        search.push_back(BenchTimeMs([&] { (void)db.Find(filter, found, error); }));
        if (found.size() != size_t(Runs / 1000)) {
            std::fprintf(stderr, "found %zu runs\n", found.size());
            return 1;
        }
        open.push_back(BenchTimeMs([&] {
            TfrmHistory frm(nullptr, config, db.Path());
            frm.show();
            QApplication::processEvents();
        }));
    }
    PrintFigure("history_search_100k", BenchMedian(search), "ms");
    PrintFigure("history_open_100k", BenchMedian(open), "ms");
    return 0;
}
