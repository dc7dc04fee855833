// The end-to-end flood case: runs the flood program (flood_host.cpp, built
// next to this benchmark as embms_e2e_flood_host) in a process of its own and
// reports its figures as counters: ready_rss_kb, peak_rss_kb and growth_kb,
// accepted, refused and not_ready, answered_per_s during the flood,
// bounce_to_down_ms and bounce_to_ready_ms, and the burst of one bound
// (burst, burst_ms). The flood program's settings (EMBMS_E2E_FLOOD_*) pass
// through the environment.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr char kResultPrefix[] = "EMBMS_FLOOD_RESULT";
constexpr char kFloodProgram[] = "embms_e2e_flood_host";

void BM_E2eFlood(benchmark::State& state) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) {
    state.SkipWithError("cannot find this executable");
    return;
  }
  self[n] = '\0';
  std::string program(self);
  program = program.substr(0, program.rfind('/') + 1) + kFloodProgram;
  for (auto _ : state) {
    FILE* flood = popen(("'" + program + "'").c_str(), "r");
    if (flood == nullptr) {
      state.SkipWithError("cannot start the flood program");
      return;
    }
    std::string result;
    char line[4096];
    while (fgets(line, sizeof(line), flood) != nullptr) {
      if (strncmp(line, kResultPrefix, strlen(kResultPrefix)) == 0) result = line;
    }
    const int status = pclose(flood);
    if (result.empty()) {
      state.SkipWithError(("the flood program gave no figures (status " + std::to_string(status) +
                           "; out of memory under a cap?)")
                              .c_str());
      return;
    }
    std::istringstream fields(result.substr(strlen(kResultPrefix)));
    std::map<std::string, double> figures;
    std::string field;
    while (fields >> field) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) figures[field.substr(0, eq)] = atof(field.c_str() + eq + 1);
    }
    for (const auto& f : figures) state.counters[f.first] = f.second;
    state.counters["growth_kb"] = figures["peak_rss_kb"] - figures["ready_rss_kb"];
    state.SetIterationTime(figures["flood_s"]);
  }
}
BENCHMARK(BM_E2eFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
