// Runs the registered benchmarks repeated `repetitions` times (the command
// line may still ask for more) and hands back each one's median time, for the
// ratio tables the benchmarks print after the usual report.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

class median_keeper : public benchmark::ConsoleReporter {
 public:
   void ReportRuns(const std::vector<Run> &runs) override {
      for (const Run &run : runs)
         if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            medians.emplace_back(run.run_name.function_name, run.GetAdjustedRealTime());
      ConsoleReporter::ReportRuns(runs);
   }
   std::vector<std::pair<std::string, double>> medians;
};

inline void initialize_repeated(int argc, char **argv, int repetitions) {
   std::vector<char *> args(argv, argv + argc);
   std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
   char aggregates[] = "--benchmark_report_aggregates_only=true";
   args.insert(args.begin() + 1, {repeat.data(), aggregates});
   int count = static_cast<int>(args.size());
   benchmark::Initialize(&count, args.data());
}
