// Parameter text of one filter with 300 keys: the string reader, the file
// reader and the writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "imaging/filters/filter.h"

namespace {

// Times a filter's parameter list on 300 integers. CWideFilter registers the addresses of its own
// array elements; ParameterText saves known values through a scratch file and reads the text back,
// and both load benchmarks parse that same text. Preparation stays outside the timed loops, and
// throughput is reported in keys rather than calls.
constexpr int kKeys = 300;

class CWideFilter : public CFilter {
 public:
  void CreateFilter() override { SetFilterName("CWideFilter"); }
  void InitParamList() override {
    // 100 plain keys, a vector of 100 and two matrix rows of 50.
    for (int i = 0; i < 100; ++i) {
      char name[32];
      snprintf(name, sizeof name, "nParameter%03d", i);
      m_ParamList.Add(name, &values[i], -1000, 1000);
    }
    // With the plain keys in 0 to 99, the vector takes 100 to 199 and the rows 200 to 249 and 250
    // to 299, which fills kKeys exactly.
    m_ParamList.AddVector("nVectorList", &values[100], 100, -1000, 1000);
    m_ParamList.AddMatrixRow("nMatrix", &values[200], 0, 50, -1000, 1000);
    m_ParamList.AddMatrixRow("nMatrix", &values[250], 1, 50, -1000, 1000);
  }
  int values[kKeys] = {};
};

// An empty scratch file under /tmp, removed with the object.
class ScratchFile {
 public:
  ScratchFile() {
    // mkstemp writes the chosen name over the X's in path_, so the array must be writable. The
    // descriptor is closed because later users open the file by name.
    const int fd = mkstemp(path_);
    if (fd >= 0) close(fd);
  }
  ~ScratchFile() { std::remove(path_); }
  // A copy would remove the same file a second time, perhaps while the other object still uses it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const char* path() const { return path_; }

 private:
  char path_[32] = "/tmp/bench_filters_XXXXXX";
};

std::string ParameterText() {
  CWideFilter f;
  f.Initialize();
  // Spreads the values over the registered range -1000 to 1000: i = 0 gives -1000, i = 54 gives
  // 998, and i = 55 wraps to -966.
  for (int i = 0; i < kKeys; ++i) f.values[i] = (i * 37) % 2001 - 1000;
  ScratchFile scratch;
  f.SaveParameterFile(scratch.path());
  std::string text;
  FILE* file = fopen(scratch.path(), "rb");
  if (file == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  fclose(file);
  return text;
}

void BM_LoadParameterFromString300(benchmark::State& state) {
  const std::string text = ParameterText();
  CWideFilter f;
  f.Initialize();
  for (auto _ : state) {
    int consumed = 0;
    if (!f.LoadParameterFromString(text.c_str(), &consumed)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(consumed);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LoadParameterFromString300);

void BM_LoadParameterFile300(benchmark::State& state) {
  const std::string text = ParameterText();
  ScratchFile scratch;
  FILE* file = fopen(scratch.path(), "wb");
  if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size()) {
    state.SkipWithError("write failed");
  }
  // Closing flushes the buffered text, so the loader sees the whole file.
  if (file != nullptr) fclose(file);
  CWideFilter f;
  f.Initialize();
  for (auto _ : state) {
    if (!f.LoadParameterFile(scratch.path())) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LoadParameterFile300);

void BM_SaveParameterFile300(benchmark::State& state) {
  ScratchFile scratch;
  CWideFilter f;
  f.Initialize();
  for (auto _ : state) {
    if (!f.SaveParameterFile(scratch.path())) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_SaveParameterFile300);

}  // namespace

BENCHMARK_MAIN();
