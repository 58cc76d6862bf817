// Load and save of the settings file at two sizes: a large fleet in folders with tags, and a usual setup.
#include "core/config/uAppConfig.h"

#include "BenchFigures.h"

#include <filesystem>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

std::string GDir;

// One folder per 10 profiles, two levels deep, with defaults and tags, and two tags on each profile.
void Fill(TAppConfig& AConfig, int AConnections, int ACommands)
{
    std::vector<std::string> folders;
    for (int i = 0; i < AConnections / 10; ++i) {
        auto* g = AConfig.AddGroup();
        g->Name = "Folder " + std::to_string(i);
        g->ParentId = i % 10 == 0 || folders.empty() ? std::string() : folders[static_cast<size_t>(i - i % 10)];
        g->User = "ops";
        g->Port = 2200;
        g->Tags = {"site" + std::to_string(i % 5)};
        folders.push_back(g->Id);
    }
    for (int i = 0; i < AConnections; ++i) {
        auto* c = AConfig.AddConnection();
        if (!folders.empty())
            c->GroupId = folders[static_cast<size_t>(i / 10) % folders.size()];
        c->Tags = {"web", "tier" + std::to_string(i % 3)};
        c->Name = "Server " + std::to_string(i);
        c->Host = "host" + std::to_string(i) + ".example.org";
        c->User = "admin";
        c->Password = "secret" + std::to_string(i);
        c->SavePassword = (i % 2) == 0;
        c->AddTrust("SHA256:Rk9vYmFyYmF6cXV4eHl6enlYWVpaWVhCQVJGT09CQVo" + std::to_string(i % 7));
    }
    for (int i = 0; i < ACommands; ++i) {
        auto* cmd = AConfig.AddCommand();
        cmd->Name = "Command " + std::to_string(i);
        cmd->Command = "systemctl status service" + std::to_string(i) + " | grep -i active";
    }
}

void LoadSave(benchmark::State& AState, int AConnections, int ACommands)
{
    GConfigDirOverride = GDir + "/" + std::to_string(AConnections);
    ConfigFilePathReset();
    {
        // Each repetition starts from a file of its own: a save merges with what is on disk, so seeding over the
        // last repetition's file would keep its items too.
        std::filesystem::remove_all(GConfigDirOverride);
        TAppConfig seed;
        Fill(seed, AConnections, ACommands);
        std::string error;
        if (!seed.Save(error))
            AState.SkipWithError(error.c_str());
    }
    TAppConfig config;
    std::string error;
    bool saved = true;
    for (auto _ : AState) {
        config.Load();
        saved = config.Save(error) && saved;
    }
    if (!saved)
        AState.SkipWithError(error.c_str());
    else if (config.GetConnectionCount() != AConnections)
        AState.SkipWithError("the configuration did not load back");
}

void BM_ConfigLoadSave10k(benchmark::State& AState)
{
    LoadSave(AState, 10000, 10000);
}
void BM_ConfigLoadSaveUsual(benchmark::State& AState)
{
    LoadSave(AState, 50, 200);
}

BENCHMARK(BM_ConfigLoadSave10k)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConfigLoadSaveUsual)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/orvanel-bench-XXXXXX";
    GDir = ::mkdtemp(tmpl);
    benchmark::Initialize(&argc, argv);
    TFigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(GDir);

    PrintFigure("config_load_save_10k", reporter.MedianMs("BM_ConfigLoadSave10k"), "ms", 1);
    PrintFigure("config_load_save_usual", reporter.MedianMs("BM_ConfigLoadSaveUsual"), "ms", 2);
    return 0;
}
