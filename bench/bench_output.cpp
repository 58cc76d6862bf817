// One poll tick's worth of command output into a full output pane: the main window's batch append against the
// usual Qt way, a QPlainTextEdit with a block limit fed line by line. Runs alternate; medians are compared.
#include "gui/kit/uUI.h"
#include "gui/main/uFrmMain.h"

#include "BenchFigures.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int TickLines = 1000;
constexpr int Rounds = 9;

TOutputLines Batch(int AFirst)
{
    TOutputLines lines;
    for (int i = 0; i < TickLines; ++i)
        lines.Add(std::to_string(AFirst + i) + "  drwxr-xr-x  2 deploy deploy  4096 Dec 13 14:02 release-" +
                  std::to_string(i % 97));
    return lines;
}

TfrmMain* GWindow = nullptr;
QPlainTextEdit* GPeer = nullptr;

void BM_OutTickWindow(benchmark::State& AState)
{
    int first = 0;
    for (auto _ : AState) {
        GWindow->AppendOutLines(Batch(first));
        QApplication::processEvents();
        first += TickLines;
    }
}

void BM_OutTickAppendPlainText(benchmark::State& AState)
{
    int first = 0;
    for (auto _ : AState) {
        for (const std::string& line : Batch(first).ToStrings())
            GPeer->appendPlainText(QString::fromStdString(line));
        QApplication::processEvents();
        first += TickLines;
    }
}

// Keeps every run's time per benchmark name, for medians over runs that alternated.
class TRunCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& AReports) override
    {
        ConsoleReporter::ReportRuns(AReports);
        for (const auto& run : AReports)
            if (run.run_type == Run::RT_Iteration)
                // Registered with milliseconds as their unit.
                FTimesMs[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }

    double MedianMs(const std::string& AName)
    {
        std::vector<double>& times = FTimesMs[AName];
        if (times.empty())
            return -1;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> FTimesMs;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Both panes start full, the same size, font and wrapping, and are on screen so painting counts.
    TfrmMain window(std::make_unique<TAppConfig>());
    window.show();
    QPlainTextEdit peer;
    peer.setReadOnly(true);
    peer.setUndoRedoEnabled(false);
    peer.setMaximumBlockCount(OutMaxLines);
    peer.setLineWrapMode(QPlainTextEdit::NoWrap);
    peer.setFont(UIFixedFont());
    peer.resize(window.MemOut->size());
    peer.show();
    GWindow = &window;
    GPeer = &peer;
    for (int i = 0; i < 3; ++i) {
        window.AppendOutLines(Batch(i * TickLines));
        for (const std::string& line : Batch(i * TickLines).ToStrings())
            peer.appendPlainText(QString::fromStdString(line));
    }
    QApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < Rounds; ++round) {
        benchmark::RegisterBenchmark("BM_OutTickWindow", BM_OutTickWindow)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OutTickAppendPlainText", BM_OutTickAppendPlainText)
            ->Unit(benchmark::kMillisecond);
    }
    TRunCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.MedianMs("BM_OutTickWindow");
    const double peerMs = reporter.MedianMs("BM_OutTickAppendPlainText");
    PrintFigure("gui_out_tick_1000_lines", ours, "ms", 2);
    PrintFigure("gui_out_tick_vs_appendplaintext", peerMs > 0 ? ours / peerMs : -1, "x", 2);
    return 0;
}
