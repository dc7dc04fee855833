// Cost of a logging statement: one whose level is above the logger's (only
// the level test runs), one that is written (line built, passed through
// ruvos_dbg_msg to the Android log stand-in, whose capture and echo are off
// by default), and a written frame dump.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

// A frame dump of a signal-strength answer's size (2,465 bytes), the frame
// hot in this core's cache.
void BM_LoggerFrameDump(benchmark::State& state) {
  brin::logging::logger_iface* logger =
      brin::logging::get_logger("Bench_Dump", brin::logging::LEVEL_DEBUG);
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37u);
  for (auto _ : state) {
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
             "msg = " << (brin::logging::hex_bytes{frame.data(), frame.size()}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoggerFrameDump)->Arg(2465);

}  // namespace
