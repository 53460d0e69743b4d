// The main() of the benchmarks that drive the window's pages: an offscreen Qt application (unless
// a platform is chosen) around Google Benchmark's run.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>

#define TALVO_WINDOW_BENCHMARK_MAIN()                                                         \
  int main(int argc, char** argv) {                                                           \
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1); \
    QApplication app(argc, argv);                                                             \
    benchmark::Initialize(&argc, argv);                                                       \
    benchmark::RunSpecifiedBenchmarks();                                                      \
    benchmark::Shutdown();                                                                    \
    return 0;                                                                                 \
  }
