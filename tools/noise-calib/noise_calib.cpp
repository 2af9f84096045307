// noise-calib: the night engine's noise lists from a sensor's own frames.
//
// For each ISO of the list it takes a static burst of flat grey squares from
// the fixture sensor (fixtures::SensorNoiseAt stands in for a real sensor's
// read and shot noise), measures the luma and chroma noise inside the
// squares, and writes the parameter file: the template's text with the ISO
// list, nISONum and the noise lists nYNoiseList_*, nUNoiseList_*,
// nVNoiseList_* replaced (each value the measured sigma in 8-bit levels
// times 1024, times --scale), and the denoiser's brightness curve
// nCurveGainList_0..8 (luma 0, 32, ..., 256) measured on flat squares at
// those levels: 128 times the luma noise there over the noise the lists
// hold, averaged over the ISOs. Every other line stays as the template has it.
//
//   noise-calib --template IN.cfg --out OUT.cfg [--iso 800,1200,...]
//               [--size WxH] [--frames N] [--scale S] [--seed N]
//
// Without --iso the template's own ISO list is measured. Exit status 0 when
// the file was written, 2 for a wrong command line or template (one line on
// standard error), 1 when the output could not be written (it is then left
// as it was). --help (or -h) prints the options and their defaults.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/burst.h"
#include "platform/files/whole_file.h"
#include "tools/common/param_text.h"
#include "tools/common/tool_start.h"

namespace {

constexpr int kMaxIsos = 8;  // entries of the engine's ISO-keyed lists

const char* const kHelp =
    "noise-calib: measures the luma and chroma noise per ISO on flat, static bursts of the fixture sensor and\n"
    "writes the night engine's noise lists (nISOList_*, nYNoiseList_*, nUNoiseList_*, nVNoiseList_*, nISONum)\n"
    "and the denoiser's brightness curve (nCurveGainList_0..8) into a copy of a parameter file; every other\n"
    "line stays as the template has it.\n"
    "\n"
    "usage: noise-calib --template IN.cfg --out OUT.cfg [options]\n"
    "  --template IN.cfg  the parameter file to start from (required)\n"
    "  --out OUT.cfg      the file to write (required; written whole, or left as it was)\n"
    "  --iso A,B,...      the ISOs to measure, ascending, at most 8 (default: the template's nISOList)\n"
    "  --size WxH         the bursts' frame size, even, 96 to 8192 (default 640x480)\n"
    "  --frames N         frames per burst, 1 to 16 (default 4)\n"
    "  --scale S          factor on every noise value, above 0, at most 16 (default 1.0)\n"
    "  --seed N           seed of the bursts (default 11)\n"
    "  --help, -h         this text\n"
    "exit status: 0 written, 1 the output could not be written, 2 a wrong command line or template";

// One line on standard error; the exit status of a wrong command line.
int Usage(const char* why) {
  std::fprintf(stderr, "noise-calib: %s\n", why);
  return 2;
}

struct Noise {
  double y = 0, u = 0, v = 0;
};

// Standard deviation of one plane's samples over [x0, x1) x [y0, y1) with
// the given sample step and offset (2 and 0 / 1 for the interleaved chroma).
double Spread(const uint8_t* plane, int pitch, int x0, int y0, int x1, int y1, int step, int offset) {
  double s = 0, s2 = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double v = plane[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * step + offset];
      s += v, s2 += v * v, n += 1;
    }
  const double mean = s / n;
  return std::sqrt(std::max(0.0, s2 / n - mean * mean));
}

// Root-mean-square noise of the flat squares of `levels` over every frame
// of a static burst at `iso` (each square on its own when `each` is given).
Noise Measure(int iso, int width, int height, int frames, uint64_t seed,
              const std::vector<double>& levels = {40, 70, 110, 160}, std::vector<double>* each = nullptr) {
  fixtures::BurstOptions o;
  o.width = width;
  o.height = height;
  o.frames = frames;
  o.seed = seed;
  o.iso = iso;
  o.shake = 0;
  o.roll = 0;
  o.moving.clear();
  o.patch = 0;
  o.flat_levels = levels;
  o.flat_size = std::min<int>(96, width / (levels.size() + 2)) & ~1;
  o.aligned = false;
  const fixtures::Burst b = fixtures::MakeBurst(o);
  constexpr int kMargin = 4;  // the squares' edges blur into the texture around them
  double y2 = 0, u2 = 0, v2 = 0, n = 0;
  if (each != nullptr) each->assign(levels.size(), 0.0);
  for (const fixtures::BurstFrame& f : b.frames) {
    const uint8_t* luma = f.yuv.data();
    const uint8_t* chroma = luma + static_cast<size_t>(b.width) * b.height;
    for (size_t i = 0; i < b.flats.size(); ++i) {
      const fixtures::Rect& r = b.flats[i];
      const double sy = Spread(luma, b.width, r.x0 + kMargin, r.y0 + kMargin, r.x1 - kMargin, r.y1 - kMargin, 1, 0);
      if (each != nullptr) (*each)[i] += sy * sy / b.frames.size();
      const int cx0 = (r.x0 + kMargin) / 2, cy0 = (r.y0 + kMargin) / 2;
      const int cx1 = (r.x1 - kMargin) / 2, cy1 = (r.y1 - kMargin) / 2;
      const double su = Spread(chroma, b.width, cx0, cy0, cx1, cy1, 2, 0);
      const double sv = Spread(chroma, b.width, cx0, cy0, cx1, cy1, 2, 1);
      y2 += sy * sy, u2 += su * su, v2 += sv * sv, n += 1;
    }
  }
  if (each != nullptr)
    for (double& e : *each) e = std::sqrt(e);
  return {std::sqrt(y2 / n), std::sqrt(u2 / n), std::sqrt(v2 / n)};
}

// Luma levels of the brightness curve's nine points (32 apart); the ends
// are measured just inside the code range, where the noise is not clipped
// away.
constexpr int kCurvePoints = 9;
std::vector<double> CurveLevels() {
  std::vector<double> v;
  for (int k = 0; k < kCurvePoints; ++k) v.push_back(std::min(240.0, std::max(16.0, 32.0 * k)));
  return v;
}

bool ReadTemplate(const char* path, tools::ParamText* t) {
  std::string text;
  if (!tools::ReadParamFile(path, &text)) return false;
  t->Parse(text);
  return true;
}

}  // namespace

// The measurement takes a while: find out first whether its result can be
// written at all (a directory that is missing or closed to us, or a
// directory standing where the file should go), so that a wrong --out fails
// at once. The write itself still goes through a temporary file and a rename.
static bool OutputPlace(const char* path, int* err) {
  std::string dir(path);
  const size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : dir.substr(0, slash);
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (tools::HelpAsked(argc, argv)) {
    std::printf("%s\n", kHelp);
    return 0;
  }
  const char* templatePath = nullptr;
  const char* outPath = nullptr;
  std::vector<long> isos;
  long width = 640, height = 480, frames = 4, seed = 11;
  double scale = 1.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--template" && more) {
      templatePath = argv[++i];
    } else if (a == "--out" && more) {
      outPath = argv[++i];
    } else if (a == "--iso" && more) {
      std::string list = argv[++i];
      size_t pos = 0;
      while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        long v = 0;
        if (!tools::ParseWhole(list.substr(pos, comma - pos).c_str(), 1, 2147483647, &v))
          return Usage("--iso takes ascending whole numbers separated by commas");
        if (!isos.empty() && v <= isos.back()) return Usage("--iso takes ascending whole numbers separated by commas");
        isos.push_back(v);
        pos = comma + 1;
      }
      if (isos.size() > kMaxIsos) return Usage("--iso takes at most 8 values");
    } else if (a == "--size" && more) {
      const char* s = argv[++i];
      const char* x = std::strchr(s, 'x');
      if (x == nullptr || !tools::ParseWhole(std::string(s, x).c_str(), 96, 8192, &width) ||
          !tools::ParseWhole(x + 1, 96, 8192, &height) || width % 2 || height % 2)
        return Usage("--size takes WxH, even, 96 to 8192");
    } else if (a == "--frames" && more) {
      if (!tools::ParseWhole(argv[++i], 1, 16, &frames)) return Usage("--frames takes 1 to 16");
    } else if (a == "--seed" && more) {
      if (!tools::ParseWhole(argv[++i], 0, 2147483647, &seed)) return Usage("--seed takes a whole number");
    } else if (a == "--scale" && more) {
      char* end = nullptr;
      scale = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(scale > 0) || scale > 16) return Usage("--scale takes a number above 0, at most 16");
    } else {
      const bool known = a == "--template" || a == "--out" || a == "--iso" || a == "--size" || a == "--frames" ||
                         a == "--seed" || a == "--scale";
      return Usage((known ? a + " needs a value" : "unknown option '" + a + "' (--help lists them)").c_str());
    }
  }
  if (templatePath == nullptr || outPath == nullptr) return Usage("--template and --out are needed");

  tools::ParamText t;
  if (!ReadTemplate(templatePath, &t)) return Usage((std::string("cannot read the template ") + templatePath).c_str());
  if (isos.empty()) {
    long count = 0;
    if (!t.Get("nISONum", &count) || count < 1 || count > kMaxIsos) return Usage("the template has no nISONum of 1 to 8");
    for (long k = 0; k < count; ++k) {
      long v = 0;
      if (!t.Get("nISOList_" + std::to_string(k), &v)) return Usage("the template lacks an nISOList entry");
      isos.push_back(v);
    }
  }
  // Every key the lists need must be in the template; entries past the
  // measured ISOs keep the last one's values, as the engine never reads them.
  for (int k = 0; k < kMaxIsos; ++k)
    for (const char* key : {"nISOList_", "nYNoiseList_", "nUNoiseList_", "nVNoiseList_"})
      if (t.Find(key + std::to_string(k)) < 0) return Usage("the template lacks a noise list entry");
  if (t.Find("nISONum") < 0) return Usage("the template has no nISONum");
  for (int k = 0; k < kCurvePoints; ++k)
    if (t.Find("nCurveGainList_" + std::to_string(k)) < 0) return Usage("the template lacks an nCurveGainList entry");

  int placeError = 0;
  if (!OutputPlace(outPath, &placeError)) {
    std::fprintf(stderr, "noise-calib: cannot write %s: %s\n", outPath, std::strerror(placeError));
    return 1;
  }

  auto level = [&](double sigma) { return std::max(1l, std::lround(sigma * 1024 * scale)); };
  std::printf("ISO      luma   U      V      (sigma, 8-bit levels)\n");
  Noise last;
  std::vector<double> ratio2(kCurvePoints, 0.0);
  for (int k = 0; k < kMaxIsos; ++k) {
    const size_t i = std::min<size_t>(k, isos.size() - 1);
    if (k < static_cast<int>(isos.size())) {
      last = Measure(static_cast<int>(isos[i]), static_cast<int>(width), static_cast<int>(height),
                     static_cast<int>(frames), static_cast<uint64_t>(seed));
      std::printf("%-8ld %-6.3f %-6.3f %-6.3f\n", isos[i], last.y, last.u, last.v);
      std::vector<double> at;
      Measure(static_cast<int>(isos[i]), static_cast<int>(width), static_cast<int>(height),
              static_cast<int>(frames), static_cast<uint64_t>(seed) + 1, CurveLevels(), &at);
      for (int c = 0; c < kCurvePoints; ++c) ratio2[c] += (at[c] / last.y) * (at[c] / last.y) / isos.size();
    }
    const std::string n = std::to_string(k);
    t.Set("nISOList_" + n, isos[i]);
    t.Set("nYNoiseList_" + n, level(last.y));
    t.Set("nUNoiseList_" + n, level(last.u));
    t.Set("nVNoiseList_" + n, level(last.v));
  }
  t.Set("nISONum", static_cast<long>(isos.size()));
  std::printf("brightness curve (luma: gain, 128 = the lists' noise):");
  for (int c = 0; c < kCurvePoints; ++c) {
    const long g = std::min(2047l, std::max(1l, std::lround(128 * std::sqrt(ratio2[c]))));
    t.Set("nCurveGainList_" + std::to_string(c), g);
    std::printf(" %d: %ld", 32 * c, g);
  }
  std::printf("\n");

  fuse_files::WholeFileWriter out(outPath, "wb");
  const int opened = errno;
  const std::string text = t.Text();
  bool ok = out.get() != nullptr && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
  if (!ok || !out.Commit()) {
    std::fprintf(stderr, "noise-calib: cannot write %s%s%s\n", outPath, out.get() == nullptr ? ": " : "",
                 out.get() == nullptr ? std::strerror(opened) : "");
    return 1;
  }
  std::printf("wrote %s\n", outPath);
  return 0;
}
