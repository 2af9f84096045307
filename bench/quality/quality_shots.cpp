// The quality benchmark's shots (run by hand): photo-like night bursts and
// HDR brackets from the fixtures, taken through the night and HDR plug-ins
// as the camera host takes them (dlopen, factory, init with the parameter
// file under a device root, AddFrame with the sensor's ISO and exposure,
// Process into padded planes, uninit). For every set it writes the inputs,
// the ground truth and the engine's output as raw files with a meta.json,
// and times the render; bench/quality/quality_peer.py runs OpenCV on the
// same inputs and measures every output the same way.
//
//   bench_quality OUT [--sizes 2,12] [--only night|hdr] [--reps N]
//                 [--night-cfg FILE] [--hdr-cfg FILE] [--hdr-step S]
//                 [--isos 1600,6400,12800] [--night-set plain|lights|demo]
//                 [--hdr-sizes WxH,WxH,...]   (HDR sets at these sizes too)
//                 [--hdr-set moving|dusk|demo] [--dusk-spans 2,3,5] [--hdr-sigma S]
//                 [--hdr-ratio bracket|file]
//
// HDR sets: `moving` (the day scene, a 6-stop bracket by default, a subject
// moving by a tenth of the width per exposure); `dusk` (the dusk scene:
// for every span, in stops from the darkest to the brightest exposure, a
// static bracket with a small shake, and at the middle span a subject
// moving in front of the sky with its still twin, the same bracket with the
// subject at the reference's place in every exposure, for the halo and
// remnant measures); `demo` (the camera host's own fixture bracket).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/bracket.h"
#include "fixtures/burst.h"
#include "fixtures/plugin_frames.h"
#include "platform/android/host.h"
#include "platform/camhal/hdr_interface.h"
#include "platform/camhal/night_interface.h"
#include "platform/camhal/stdutils_control.h"
#include "tools/camera-host/console.h"
#include "tools/camera-host/engine_lines.h"
#include "tools/camera-host/engine_shot.h"
#include "tools/camera-host/night_burst.h"

namespace {

const PluginSpec kNight = {"night", "libnightplug.so", FUSE_NIGHTPLUG_PATH, camhal::kNightFactory};
const PluginSpec kHdr = {"HDR", "libexpoplug.so", FUSE_EXPOPLUG_PATH, camhal::kHdrFactory};
constexpr int kPad = 64;
constexpr int kNightFrames = 7, kNightBase = 4, kExposureTime = 30;

struct Size {
  int mp, width, height;
};
const Size kSizes[] = {{2, 1920, 1080}, {12, 4000, 3000}};

struct Args {
  std::string out;
  std::vector<int> sizes = {2, 12};
  bool night = true, hdr = true;
  int reps = 0;  // 0: 3 at 2 MP, 1 at 12 MP
  std::string night_cfg = FUSE_NIGHT_CFG, hdr_cfg = FUSE_HDR_CFG;
  double hdr_step = 8;  // 3 exposures 3 stops apart: a 6-stop bracket
  std::vector<int> isos = {1600, 6400, 12800};
  std::string night_set = "plain";  // plain, lights, or the camera host's own burst (demo)
  std::vector<std::pair<int, int>> hdr_sizes;
  std::string hdr_set = "moving";
  std::vector<double> dusk_spans = {2, 3, 5};
  double hdr_sigma = 1.0;  // the brackets' noise, in linear levels
  bool file_ratio = false;  // keep the HDR file's exposure ratios whatever the bracket
};

std::vector<int> Ints(const char* s) {
  std::vector<int> v;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back(std::atoi(item.c_str()));
  return v;
}

bool Parse(int argc, char** argv, Args& a) {
  if (argc < 2 || argv[1][0] == '-') return false;
  a.out = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (k == "--sizes") a.sizes = Ints(v);
    else if (k == "--only") a.night = std::strcmp(v, "night") == 0, a.hdr = std::strcmp(v, "hdr") == 0;
    else if (k == "--reps") a.reps = std::atoi(v);
    else if (k == "--night-cfg") a.night_cfg = v;
    else if (k == "--hdr-cfg") a.hdr_cfg = v;
    else if (k == "--hdr-step") a.hdr_step = std::atof(v);
    else if (k == "--isos") a.isos = Ints(v);
    else if (k == "--night-set") {
      a.night_set = v;
      if (a.night_set != "plain" && a.night_set != "lights" && a.night_set != "demo") return false;
    } else if (k == "--hdr-set") {
      a.hdr_set = v;
      if (a.hdr_set != "moving" && a.hdr_set != "dusk" && a.hdr_set != "demo") return false;
    } else if (k == "--hdr-ratio") {
      if (std::strcmp(v, "file") != 0 && std::strcmp(v, "bracket") != 0) return false;
      a.file_ratio = std::strcmp(v, "file") == 0;
    } else if (k == "--hdr-sigma") {
      a.hdr_sigma = std::atof(v);
    } else if (k == "--dusk-spans") {
      a.dusk_spans.clear();
      for (int span : Ints(v)) a.dusk_spans.push_back(span);
    }
    else if (k == "--hdr-sizes") {
      std::stringstream in(v);
      std::string item;
      int w = 0, h = 0;
      while (std::getline(in, item, ','))
        if (std::sscanf(item.c_str(), "%dx%d", &w, &h) == 2 && w >= 64 && h >= 64) a.hdr_sizes.push_back({w, h});
        else return false;
    }
    else return false;
  }
  return true;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteBytes(const std::string& path, const uint8_t* p, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(p, 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& v) { return WriteBytes(path, v.data(), v.size()); }

// The frame's planes without their pads, as packed NV12.
std::vector<uint8_t> Packed(const fixtures::PaddedFrame& f) {
  std::vector<uint8_t> v(static_cast<size_t>(f.width) * f.height * 3 / 2);
  for (int y = 0; y < f.height; ++y)
    std::copy_n(f.y.begin() + static_cast<size_t>(y) * f.pitch, f.width, v.begin() + static_cast<size_t>(y) * f.width);
  uint8_t* uv = v.data() + static_cast<size_t>(f.width) * f.height;
  for (int y = 0; y < f.height / 2; ++y)
    std::copy_n(f.uv.begin() + static_cast<size_t>(y) * f.pitch, f.width, uv + static_cast<size_t>(y) * f.width);
  return v;
}

bool MakeDir(const std::string& p) { return std::system(("mkdir -p '" + p + "'").c_str()) == 0; }

// The parameter files the plug-ins open, under the benchmark's device root.
// The HDR file's exposure ratios (1/16 units) are set to the bracket's step,
// as a HAL picks the file made for the bracket it shoots (--hdr-ratio
// bracket, the default), or kept as the file has them (--hdr-ratio file: one
// file for every bracket).
bool WriteHdrFiles(const Args& a, const std::string& root, double step) {
  std::string hdr = ReadText(a.hdr_cfg);
  if (hdr.empty()) {
    std::fprintf(stderr, "bench_quality: cannot read %s\n", a.hdr_cfg.c_str());
    return false;
  }
  const int ratio = static_cast<int>(16 * step + 0.5);
  std::stringstream in(hdr), out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("nRatio_", 0) == 0 && !a.file_ratio)
      line = line.substr(0, line.find('=') + 1) + std::to_string(ratio) + line.substr(line.find(';'));
    out << line << "\n";
  }
  hdr = out.str();
  const std::string etc = root + "/vendor/etc";
  for (const char* name : {"tsl_hdr_back_64.cfg", "tsl_hdr_front_64.cfg"})
    if (!WriteBytes(etc + "/" + name, reinterpret_cast<const uint8_t*>(hdr.data()), hdr.size())) return false;
  return true;
}

bool SettleDevice(const Args& a, const std::string& root) {
  const std::string etc = root + "/vendor/etc";
  if (!MakeDir(etc) || !MakeDir(root + "/data/vendor/camera")) return false;
  const std::string night = ReadText(a.night_cfg);
  if (night.empty()) {
    std::fprintf(stderr, "bench_quality: cannot read %s\n", a.night_cfg.c_str());
    return false;
  }
  camhal::SetDeviceRoot(root);
  return WriteHdrFiles(a, root, a.hdr_step) &&
         WriteBytes(etc + "/tsl_night.cfg", reinterpret_cast<const uint8_t*>(night.data()), night.size());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

template <class I>
bool Shoot(const PluginSpec& spec, const std::vector<fixtures::PaddedFrame>& frames, int iso, int exposure,
           int reps, fixtures::PaddedFrame* out, std::vector<double>* ms, std::string* log) {
  for (int r = 0; r < reps; ++r) {
    std::vector<fixtures::PaddedFrame> in = frames;  // the engine may write its slots, not ours
    *out = fixtures::BlankFrame(frames[0].width, frames[0].height, kPad);
    console::Take();
    const ShotResult s = TakeShot<I>(spec, in, *out, iso, exposure);
    *log = console::Take();
    if (!s.ok) return false;
    ms->push_back(s.render_ms);
  }
  return true;
}

// One set's shots: the generator's frames as a HAL hands them (padded
// rows), the time the generator took, and the plug-in's output of the
// last of `reps` timed shots with the engine's lines.
struct SetShots {
  std::vector<fixtures::PaddedFrame> frames;
  double made_ms = 0;
  int reps = 1;
  fixtures::PaddedFrame out;
  std::vector<double> ms;
  std::string log;
};

template <class I, class Set, class Make>
bool TakeSet(const Args& a, const Size& sz, const PluginSpec& spec, int iso, int exposure, Make make, Set* set,
             SetShots* s) {
  const auto t0 = std::chrono::steady_clock::now();
  *set = make();
  s->made_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (const auto& f : set->frames) s->frames.push_back(fixtures::PadFrame(f.yuv, set->width, set->height, kPad));
  s->reps = a.reps > 0 ? a.reps : sz.mp <= 2 ? 3 : 1;
  return Shoot<I>(spec, s->frames, iso, exposure, s->reps, &s->out, &s->ms, &s->log);
}

bool NightSet(const Args& a, const Size& sz, int iso) {
  const bool demo = a.night_set == "demo";
  // The camera host's burst has the host's own size.
  if (demo && (sz.width != night_burst::kWidth || sz.height != night_burst::kHeight)) return true;
  char name[64];
  std::snprintf(name, sizeof name, "night_%s_%dmp_iso%d", a.night_set.c_str(), sz.mp, iso);
  const std::string dir = a.out + "/" + name;
  if (!MakeDir(dir)) return false;
  fixtures::BurstOptions o;
  if (demo) {
    o = night_burst::DemoBurst(iso);
  } else {
    o.width = sz.width;
    o.height = sz.height;
    o.frames = kNightFrames;
    o.seed = 47;
    o.iso = iso;
    o.photo = true;
    o.shake = 1.5 * sz.width / 1920.0;  // the same hand shake at every size
    o.dark = {4, 5, 6};
    o.dark_chain = true;
    o.patch = 0;
    o.moving = {};
    if (a.night_set == "lights") {
      o.brightness = 1.6;  // the sky and the lit windows clip in the base frames
      o.lights = 24;
    }
  }
  o.aligned = true;
  o.clean_frames = true;
  fixtures::Burst b;
  SetShots s;
  if (!TakeSet<IYuvnightImpl>(a, sz, kNight, iso, kExposureTime, [&] { return fixtures::MakeBurst(o); }, &b, &s)) {
    console::Say("%s: the night shot failed", name);
    return false;
  }
  const std::string road = engine_lines::NightRoad(s.log);
  const int main = engine_lines::ReadNightRun(s.log).main;
  bool ok = WriteBytes(dir + "/ours.nv12", Packed(s.out)) && WriteBytes(dir + "/clean.nv12", b.clean) &&
            WriteBytes(dir + "/clean_main.nv12", b.frames[main].clean);
  for (int k = 0; k < kNightBase; ++k) {
    ok = ok && WriteBytes(dir + "/frame" + std::to_string(k) + ".nv12", b.frames[k].yuv);
    ok = ok && WriteBytes(dir + "/aligned" + std::to_string(k) + ".y", b.frames[k].aligned.data(),
                          static_cast<size_t>(b.width) * b.height);
  }
  std::ofstream meta(dir + "/meta.json");
  meta << "{\"kind\": \"night\", \"set\": \"" << a.night_set << "\", \"mp\": " << sz.mp
       << ", \"width\": " << b.width << ", \"height\": " << b.height << ", \"iso\": " << iso
       << ", \"frames\": " << kNightBase << ", \"road\": \"" << road << "\", \"main\": " << main
       << ", \"ours_ms\": " << Median(s.ms) << ", \"reps\": " << s.reps << "}\n";
  meta.close();
  ok = ok && meta.good();
  std::ofstream(dir + "/engine.log") << s.log;
  console::Say("%s: made in %.0f ms; night shot %s, main frame %d, render %.0f ms (median of %d); %s", name, s.made_ms,
               road.c_str(), main, Median(s.ms), s.reps, ok ? "written" : "NOT WRITTEN");
  return ok;
}

// One HDR set: the bracket of `o` through the HDR plug-in, its frames,
// truth, ghost mask and output written under OUT/name.
bool HdrShotSet(const Args& a, const Size& sz, const char* name, const fixtures::BracketOptions& o,
                const std::string& extra) {
  const std::string dir = a.out + "/" + name;
  if (!MakeDir(dir)) return false;
  fixtures::Bracket b;
  SetShots s;
  if (!TakeSet<IHdrImpl>(a, sz, kHdr, 0, 0, [&] { return fixtures::MakeBracket(o); }, &b, &s)) {
    console::Say("%s: the HDR shot failed", name);
    return false;
  }
  std::string why;
  const bool fellBack = engine_lines::HdrFellBack(s.log, 0, &why);
  bool ok = WriteBytes(dir + "/ours.nv12", Packed(s.out)) && WriteBytes(dir + "/ghost.y", b.ghost) &&
            WriteBytes(dir + "/truth.bgr", b.frames[b.reference].truth);
  for (size_t k = 0; k < b.frames.size(); ++k) {
    ok = ok && WriteBytes(dir + "/frame" + std::to_string(k) + ".nv12", b.frames[k].yuv);
    ok = ok && WriteBytes(dir + "/frame" + std::to_string(k) + ".bgr", b.frames[k].bgr);
  }
  std::ofstream meta(dir + "/meta.json");
  meta << "{\"kind\": \"hdr\", \"mp\": " << sz.mp << ", \"width\": " << b.width << ", \"height\": " << b.height
       << ", \"step\": " << o.step << ", \"exposures\": " << b.frames.size() << ", \"reference\": "
       << b.reference << ", \"fused\": " << (fellBack ? "false" : "true") << ", \"why\": \"" << why
       << "\", \"ours_ms\": " << Median(s.ms) << ", \"reps\": " << s.reps << extra << ", \"objects\": [";
  for (size_t k = 0; k < b.frames.size(); ++k) {
    const auto& r = b.frames[k].object;
    meta << (k ? ", " : "") << "[" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << "]";
  }
  meta << "]}\n";
  meta.close();
  ok = ok && meta.good();
  std::ofstream(dir + "/engine.log") << s.log;
  console::Say("%s: made in %.0f ms; HDR shot %s, render %.0f ms (median of %d); %s", name, s.made_ms,
               fellBack ? ("FELL BACK: " + why).c_str() : "fused", Median(s.ms), s.reps,
               ok ? "written" : "NOT WRITTEN");
  return ok;
}

std::string SizeName(const Size& sz) {
  char name[32];
  if (sz.mp > 0)
    std::snprintf(name, sizeof name, "%dmp", sz.mp);
  else
    std::snprintf(name, sizeof name, "%dx%d", sz.width, sz.height);
  return name;
}

bool HdrSet(const Args& a, const Size& sz) {
  char name[64];
  std::snprintf(name, sizeof name, "hdr_%s_step%g", SizeName(sz).c_str(), a.hdr_step);
  const double scale = sz.width / 1600.0;
  fixtures::BracketOptions o;
  o.width = sz.width;
  o.height = sz.height;
  o.step = a.hdr_step;
  o.photo = true;
  o.seed = 47;
  o.shake = 4.0 * scale;
  o.object_size = 0.08;
  o.object_x = 0.30;
  o.object_y = 0.45;
  o.object_dx = 0.1 * sz.width;  // three places that do not overlap
  o.object_dy = 0.02 * sz.height;
  return WriteHdrFiles(a, a.out + "/device", a.hdr_step) && HdrShotSet(a, sz, name, o, ", \"scene\": \"day\"");
}

// The dusk sets: a static bracket per span, and at the middle span a
// subject moving in front of the sky with its still twin.
bool DuskSets(const Args& a, const Size& sz) {
  bool ok = true;
  const double scale = sz.width / 1920.0;
  for (size_t i = 0; i < a.dusk_spans.size(); ++i) {
    const double span = a.dusk_spans[i];
    const double step = std::exp2(span / 2);
    fixtures::BracketOptions o;
    o.width = sz.width;
    o.height = sz.height;
    o.step = step;
    o.photo = true;
    o.photo_layout = fixtures::PhotoLayout::kDusk;
    o.seed = 55;
    o.sigma = a.hdr_sigma;
    o.shake = 1.5 * scale;  // a small hand shake
    o.roll = 0.002;
    o.object_size = 0;
    if (!WriteHdrFiles(a, a.out + "/device", step)) return false;
    char name[96], extra[160];
    std::snprintf(name, sizeof name, "dusk_%s_span%g_static", SizeName(sz).c_str(), span);
    std::snprintf(extra, sizeof extra, ", \"scene\": \"dusk\", \"span\": %g, \"motion\": \"static\"", span);
    ok = HdrShotSet(a, sz, name, o, extra) && ok;
    if (i != a.dusk_spans.size() / 2) continue;
    // A textured mid-tone subject in front of the sky, moving by a twelfth
    // of the width per exposure, and the same subject held still; the camera
    // held still too, so that the twins differ only where the subject moved.
    o.shake = 0;
    o.roll = 0;
    o.perspective = 0;
    o.object_size = 0.06;
    o.object_x = 0.36;
    o.object_y = 0.22;
    o.object_level = 30;
    for (const bool still : {false, true}) {
      o.object_dx = still ? 0 : sz.width / 12.0;
      o.object_dy = still ? 0 : 0.01 * sz.height;
      const char* motion = still ? "still" : "moving";
      std::snprintf(name, sizeof name, "dusk_%s_span%g_%s", SizeName(sz).c_str(), span, motion);
      std::snprintf(extra, sizeof extra,
                    ", \"scene\": \"dusk\", \"span\": %g, \"motion\": \"%s\", \"twin\": \"dusk_%s_span%g_%s\"",
                    span, motion, SizeName(sz).c_str(), span, still ? "moving" : "still");
      ok = HdrShotSet(a, sz, name, o, extra) && ok;
    }
  }
  return ok;
}

// The camera host's own HDR shot: its fixture bracket at 1920x1080, 2
// stops between neighbours, the shipped ratio.
bool DemoSet(const Args& a) {
  fixtures::BracketOptions o;
  o.width = 1920;
  o.height = 1080;
  o.step = 4.0;
  return WriteHdrFiles(a, a.out + "/device", o.step) &&
         HdrShotSet(a, {2, o.width, o.height}, "demo_2mp", o, ", \"scene\": \"demo\"");
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!Parse(argc, argv, a)) {
    std::fprintf(stderr,
                 "usage: bench_quality OUT [--sizes 2,12] [--only night|hdr] [--reps N] [--night-cfg FILE] "
                 "[--hdr-cfg FILE] [--hdr-step S] [--isos 1600,6400,12800] [--night-set plain|lights|demo] "
                 "[--hdr-sizes WxH,...] [--hdr-set moving|dusk|demo] [--dusk-spans 2,3,5] [--hdr-sigma S] [--hdr-ratio bracket|file]\n");
    return 2;
  }
  if (!MakeDir(a.out) || !SettleDevice(a, a.out + "/device")) return 1;
  if (!console::Begin(a.out + "/bench_quality.log", false)) return 1;
  android_host::StartCapture();
  bool ok = true;
  for (const Size& sz : kSizes) {
    if (std::find(a.sizes.begin(), a.sizes.end(), sz.mp) == a.sizes.end()) continue;
    if (a.night)
      for (int iso : a.isos) ok = NightSet(a, sz, iso) && ok;
    if (a.hdr && a.hdr_set == "moving") ok = HdrSet(a, sz) && ok;
    if (a.hdr && a.hdr_set == "dusk") ok = DuskSets(a, sz) && ok;
  }
  for (const auto& wh : a.hdr_sizes)
    ok = (a.hdr_set == "dusk" ? DuskSets(a, {0, wh.first, wh.second}) : HdrSet(a, {0, wh.first, wh.second})) && ok;
  if (a.hdr && a.hdr_set == "demo") ok = DemoSet(a) && ok;
  android_host::StopCapture();
  console::End();
  return ok ? 0 : 1;
}
