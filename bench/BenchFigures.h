// Collects the median of each benchmark's repetitions so a benchmark program can end with its figure lines.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class TFigureReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& AReports) override
    {
        ConsoleReporter::ReportRuns(AReports);
        for (const auto& run : AReports)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                FMedianMs[run.run_name.function_name] = run.GetAdjustedRealTime() * TimeFactorToMs(run.time_unit);
    }

    // Median wall time of a benchmark in milliseconds, -1 when it did not run.
    double MedianMs(const std::string& AName) const
    {
        auto it = FMedianMs.find(AName);
        return it == FMedianMs.end() ? -1 : it->second;
    }

private:
    static double TimeFactorToMs(benchmark::TimeUnit AUnit)
    {
        switch (AUnit) {
        case benchmark::kNanosecond:
            return 1e-6;
        case benchmark::kMicrosecond:
            return 1e-3;
        case benchmark::kMillisecond:
            return 1;
        case benchmark::kSecond:
            return 1e3;
        }
        return 1;
    }
    std::map<std::string, double> FMedianMs;
};

// The middle value (of an even count, the upper of the two in the middle).
inline double BenchMedian(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// Wall time of one call of AAction in milliseconds.
template <typename TAction> double BenchTimeMs(TAction AAction)
{
    const auto start = std::chrono::steady_clock::now();
    AAction();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One figure line in the form the bench summary collects: "name: value unit".
inline void PrintFigure(const char* AName, double AValue, const char* AUnit, int ADecimals = 2)
{
    std::printf("%s: %.*f %s\n", AName, ADecimals, AValue, AUnit);
    std::fflush(stdout);
}
