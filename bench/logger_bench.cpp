// Cost of a logging statement: one whose level is above the logger's (only
// the level test runs) and one that is written (line built, passed through
// ruvos_dbg_msg to the Android log stand-in, whose capture and echo are off
// by default).
#include <benchmark/benchmark.h>

#include "runtime/logging/logger.h"
#include "runtime/logging/logger_repository.h"

namespace {

void BM_LoggerStatementDisabled(benchmark::State& state) {
  brin::logging::logger_iface* logger =
      brin::logging::get_logger("Bench_Disabled", brin::logging::LEVEL_ERROR);
  int value = 0;
  for (auto _ : state) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Disable Constructor " << ++value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LoggerStatementDisabled);

void BM_LoggerStatementEnabled(benchmark::State& state) {
  brin::logging::logger_iface* logger =
      brin::logging::get_logger("Bench_Enabled", brin::logging::LEVEL_DEBUG);
  int value = 0;
  for (auto _ : state) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Disable Constructor " << ++value);
  }
}
BENCHMARK(BM_LoggerStatementEnabled);

}  // namespace
