// Stitches a sweep through libpanostitch's C interface the way the native
// methods drive it (every frame attached, then the last one once more with
// the finishing state, which crops the mosaic) and writes the cropped mosaic.
// The sweep is generated, or a person's own frames (--frames, in capture
// order), or cut from one picture (--cut). Each frame's result is printed
// with its warning bits spelled out; the finish says whether the capture
// came to a mosaic, and only then is it written (a failed one with
// --keep-partial, under a name that says so). The engine's own lines (the
// warp's band positions) go to pano-run.log beside the output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/sweep.h"
#include "panorama/pano_interface.h"
#include "tools/common/picture_files.h"
#include "tools/common/semi_planar_bmp.h"
#include "tools/common/tool_start.h"
#include "tools/camera-host/console.h"

namespace {

const char* const kUsage =
    "pano-run: stitches a sweep into a panorama through libpanostitch's C interface, as the native\n"
    "methods drive it, and writes the cropped mosaic\n"
    "usage: pano-run OUTPUT.(bmp|ppm|yuv) [options]\n"
    "  --direction D        0 left to right, 1 right to left, 2 top to bottom, 3 bottom to top (default 2)\n"
    "  --frames F1 ... Fn   the sweep's frames in capture order, 24-bit BMP or raw NV21 (.yuv) of --size\n"
    "                       (default: none, a generated sweep)\n"
    "  --cut PICTURE        a sweep of --size frames cut from one picture (24-bit BMP) along the direction,\n"
    "                       centred across it (default: none)\n"
    "  --size WxH           frame size: of raw frames, of the cut or generated sweep (default 320x240)\n"
    "  --step N             pixels from frame to frame of a cut or generated sweep (default: the largest\n"
    "                       step the engine takes without \"moved too fast\", see below)\n"
    "  --sweep-frames N     frames of a generated sweep (default 30)\n"
    "  --keep-partial       write the mosaic of a sweep that failed too, as OUTPUT.partial.EXT (default off)\n"
    "  --verbose            the engine's own lines on the terminal as well as in pano-run.log (default off)\n"
    "  -h, --help           this text\n"
    "The step the engine expects from frame to frame along the pan: more than 10 pixels on a vertical sweep\n"
    "(at least a hundredth of the frame's smaller side on a horizontal one) and no more than a tenth of\n"
    "the frame along the pan, less the 2 pixels of the even rounding of a frame's place: at most 22 rows\n"
    "for 320x240 frames swept vertically, 46 for 640x480, 106 for 1920x1080; 30, 62 and 190 columns\n"
    "swept horizontally. A larger step is reported \"moved too fast\".\n"
    "The exit status is 0 when the sweep came to a mosaic, 1 when it failed (one line says why), 2 for\n"
    "wrong options or input. A .yuv output is the raw NV21 mosaic (its size is printed); the engine's own\n"
    "lines go to pano-run.log in OUTPUT's directory.";

struct Args {
  std::string out;
  int direction = 2;
  std::vector<std::string> frames;
  std::string cut;
  int width = 0, height = 0;
  int step = 0;
  int sweep_frames = 30;
  bool keep_partial = false;
  bool verbose = false;
};

bool Refuse(const std::string& why) {
  std::fprintf(stderr, "pano-run: %s\n", why.c_str());
  return false;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

bool Count(const char* text, int lo, int hi, int* out) {
  long v = 0;
  if (!tools::ParseWhole(text, lo, hi, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    const bool more = i + 1 < argc;
    if (s == "--direction" && more) {
      if (!Count(argv[++i], 0, 3, &a->direction)) return Refuse("--direction takes 0, 1, 2 or 3");
    } else if (s == "--frames") {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) a->frames.push_back(argv[++i]);
      if (a->frames.size() < 2) return Refuse("--frames takes the sweep's frames, at least two");
    } else if (s == "--cut" && more) {
      a->cut = argv[++i];
    } else if (s == "--size" && more) {
      if (!tools::ParseSize(argv[++i], &a->width, &a->height) || ((a->width | a->height) & 1) || a->width < 16 ||
          a->height < 16)
        return Refuse("--size takes WxH, even sizes of 16 or more");
    } else if (s == "--step" && more) {
      if (!Count(argv[++i], 1, 1 << 20, &a->step)) return Refuse("--step takes a positive number of pixels");
    } else if (s == "--sweep-frames" && more) {
      if (!Count(argv[++i], 1, 1000, &a->sweep_frames)) return Refuse("--sweep-frames takes 1 to 1000");
    } else if (s == "--keep-partial") {
      a->keep_partial = true;
    } else if (s == "--verbose") {
      a->verbose = true;
    } else if (s.compare(0, 2, "--") != 0 && a->out.empty()) {
      a->out = s;
    } else {
      return Refuse("unknown or incomplete option '" + s + "' (pano-run --help lists the options)");
    }
  }
  if (a->out.empty()) return Refuse("no output file (pano-run --help lists the options)");
  if (!EndsWith(a->out, ".bmp") && !EndsWith(a->out, ".ppm") && !EndsWith(a->out, ".yuv"))
    return Refuse("the output must end in .bmp, .ppm or .yuv");
  if (!a->frames.empty() && !a->cut.empty()) return Refuse("--frames and --cut are two sweeps: take one");
  if (!a->cut.empty() && a->width == 0) return Refuse("--cut needs the frame size (--size WxH)");
  return true;
}

// Packed NV12 (from a BMP) to NV21: the chroma pairs swapped.
void ToNv21(std::vector<uint8_t>* bytes, int w, int h) {
  for (size_t k = static_cast<size_t>(w) * h; k + 1 < bytes->size(); k += 2) std::swap((*bytes)[k], (*bytes)[k + 1]);
}

// A person's frames: 24-bit BMPs (full-range colour, as camera frames) or raw
// NV21, all of one size.
bool ReadSweep(const Args& a, std::vector<std::vector<uint8_t>>* frames, int* w, int* h) {
  for (const auto& path : a.frames) {
    tools::Nv12Frame f;
    std::string why;
    if (!tools::ReadFrameFile(path, a.width, a.height, &f, &why)) return Refuse(why);
    if (f.from_bmp) ToNv21(&f.bytes, f.width, f.height);
    if (!frames->empty() && (f.width != *w || f.height != *h))
      return Refuse(path + ": " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                    ", the first frame is " + std::to_string(*w) + "x" + std::to_string(*h));
    *w = f.width;
    *h = f.height;
    frames->push_back(std::move(f.bytes));
  }
  return true;
}

// The largest step the engine takes along the pan without "moved too
// fast": a tenth of the frame, less the 2 pixels a frame's place moves by
// when rounded to even rows and columns, itself even.
int EngineStep(int along) { return std::max(2, (along / 10 - 2) & ~1); }

// Frames of w x h cut from the picture every `step` pixels along the
// direction, centred across it.
bool CutSweep(const Args& a, std::vector<std::vector<uint8_t>>* frames, int* w, int* h) {
  tools::Nv12Frame pic;
  std::string why;
  if (!tools::ReadFrameFile(a.cut, 0, 0, &pic, &why)) return Refuse(why);
  *w = a.width;
  *h = a.height;
  const bool vertical = a.direction >= 2;
  const int along = vertical ? pic.height - *h : pic.width - *w;
  const int across = vertical ? pic.width - *w : pic.height - *h;
  if (along < 0 || across < 0) return Refuse(a.cut + ": smaller than one frame of --size");
  // Even steps keep the chroma pairs whole.
  const int step = std::max(2, (a.step > 0 ? a.step : EngineStep(vertical ? *h : *w)) & ~1);
  const int x0 = vertical ? (across / 2) & ~1 : 0, y0 = vertical ? 0 : (across / 2) & ~1;
  for (int at = 0; at <= along; at += step) {
    const bool backwards = a.direction == 1 || a.direction == 3;
    const int pos = backwards ? ((along - at) & ~1) : at;
    const int fx = vertical ? x0 : pos, fy = vertical ? pos : y0;
    std::vector<uint8_t> f(static_cast<size_t>(*w) * *h * 3 / 2);
    for (int y = 0; y < *h; ++y)
      std::memcpy(&f[static_cast<size_t>(y) * *w], &pic.bytes[static_cast<size_t>(fy + y) * pic.width + fx], *w);
    const uint8_t* uv = pic.bytes.data() + static_cast<size_t>(pic.width) * pic.height;
    for (int y = 0; y < *h / 2; ++y)
      std::memcpy(&f[static_cast<size_t>(*w) * *h + static_cast<size_t>(y) * *w],
                  uv + static_cast<size_t>(fy / 2 + y) * pic.width + fx, *w);
    if (pic.from_bmp) ToNv21(&f, *w, *h);
    frames->push_back(std::move(f));
  }
  console::Say("cut %zu frames of %dx%d from %s (%dx%d), %d pixels apart", frames->size(), *w, *h, a.cut.c_str(),
               pic.width, pic.height, step);
  return frames->size() >= 2 || Refuse(a.cut + ": the picture holds fewer than two frames along the direction");
}

// "0x2084 (drift across the pan, moved too fast)".
std::string Spell(pxInt32 r) {
  static const struct {
    pxInt32 code;
    const char* text;
  } kCodes[] = {
      {0x1004, "too many failed placements in a row: frame not processed"},
      {0x100B, "the mosaic reached the end of the canvas"},
      {0x100C, "the sweep went backwards: frame not blended"},
      {0x100D, "a required argument is missing"},
      {0x1008, "the frame's size differs from the engine's"},
      {0x1009, "no packing buffer"},
  };
  // The warnings (0x20xx) are bits below 0x2000: 0x2084 is two of them.
  static const struct {
    pxInt32 bit;
    const char* text;
  } kWarnings[] = {
      {0x01, "drift across the pan, upwards"},
      {0x02, "drift across the pan, downwards"},
      {0x04, "drift across the pan, to the left"},
      {0x08, "drift across the pan, to the right"},
      {0x80, "moved too fast along the pan"},
  };
  if (r == 0) return "ok";
  for (const auto& c : kCodes)
    if (r == c.code) return c.text;
  if ((r & 0xFF00) == 0x2000) {
    std::string s;
    for (const auto& w : kWarnings)
      if (r & w.bit) s += (s.empty() ? "" : ", ") + std::string(w.text);
    if (!s.empty()) return "warning: " + s;
  }
  return "unknown result";
}

// "out.bmp" -> "out.partial.bmp": a failed sweep's mosaic, named so.
std::string PartialName(const std::string& out) {
  const size_t dot = out.rfind('.');
  return out.substr(0, dot) + ".partial" + out.substr(dot);
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why a finished capture is no mosaic, or empty when it is one (a result of
// 0 or of warnings only).
std::string Failure(pxInt32 r, size_t frames) {
  switch (r) {
    case 0x100C:
      return "the sweep went backwards (0x100c): its frames move against the direction, or stood still "
             "where their features could not place them";
    case 0x100B:
      return "the sweep ran past the end of the canvas (0x100b): the mosaic is cut there";
    case 0x1004:
      return "the mosaic covers less than the " + std::to_string(frames) +
             " frames handed over (0x1004): the last frames could not be placed by their features";
    default:
      break;
  }
  if ((r & 0xF000) == 0x1000) return "the engine failed: " + Spell(r);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (tools::HelpAsked(argc, argv)) {
    std::printf("%s\n", kUsage);
    return 0;
  }
  Args a;
  if (!Parse(argc, argv, &a)) return 2;
  std::vector<std::vector<uint8_t>> frames;
  int w = 0, h = 0;
  std::string what;
  if (!a.frames.empty()) {
    if (!ReadSweep(a, &frames, &w, &h)) return 2;
    what = std::to_string(frames.size()) + " frames of " + std::to_string(w) + "x" + std::to_string(h) +
           " from files";
  } else if (!a.cut.empty()) {
    if (!CutSweep(a, &frames, &w, &h)) return 2;
  } else {
    fixtures::SweepSpec spec;
    spec.direction = a.direction;
    spec.frames = a.sweep_frames;
    if (a.width > 0) {
      spec.width = a.width;
      spec.height = a.height;
    }
    const bool vertical = spec.direction >= 2;
    spec.step = a.step > 0 ? a.step : EngineStep(vertical ? spec.height : spec.width);
    // The scene's hard-edged rectangles: a start where none runs along the
    // first frame's leading edge, so the mosaic does not begin with a sliver
    // of one.
    spec.start = fixtures::Offset{400, 330};
    fixtures::Sweep sweep = fixtures::MakeSweep(spec);
    frames = std::move(sweep.frames);
    w = spec.width;
    h = spec.height;
    what = "generated sweep: " + std::to_string(frames.size()) + " frames of " + std::to_string(w) + "x" +
           std::to_string(h) + ", " + std::to_string(static_cast<int>(spec.step)) + " pixels apart";
  }
  // The engine's own lines (the warp's band positions) go to the log.
  const std::string log = Directory(a.out) + "/pano-run.log";
  if (!console::Begin(log, a.verbose)) {
    std::fprintf(stderr, "pano-run: cannot write %s\n", log.c_str());
    return 1;
  }
  if (!what.empty()) console::Say("%s", what.c_str());
  console::Say("direction %d (%s)", a.direction,
               a.direction == 0   ? "left to right"
               : a.direction == 1 ? "right to left"
               : a.direction == 2 ? "top to bottom"
                                  : "bottom to top");
  const bool vertical = a.direction >= 2;
  if (vertical)
    console::Say("the engine takes steps of more than 10 and at most %d rows for %dx%d frames", EngineStep(h), w, h);
  else
    console::Say("the engine takes steps of at least %d and at most %d columns for %dx%d frames",
                 std::min(w, h) / 100, EngineStep(w), w, h);

  // The creation parameters the native methods use for a frame size.
  pxPanoInitParam p{};
  p.s32Direction = a.direction;
  p.u32SrcSmallImageFormat = p.u32SrcFullImageFormat = p.u32ThumbnailFormat = PX_IMAGE_TYPE_NV21;
  p.s32SrcSmallImageWidth = p.s32SrcFullImageWidth = w;
  p.s32SrcSmallImageHeight = p.s32SrcFullImageHeight = h;
  p.s32FullResultLength = 50000;
  p.s32ThumbnailResultWidthH = p.s32ThumbnailResultWidthV = w / 8;
  p.s32ThumbnailResultHeightH = p.s32ThumbnailResultHeightV = h / 8;
  pxVoid* handle = nullptr;
  const pxInt32 created = pxPanoInit(&handle, &p);
  if (created != 0 || handle == nullptr) {
    console::End();
    std::fprintf(stderr, "pano-run: the engine could not be created for %dx%d frames (0x%04x)\n", w, h,
                 static_cast<unsigned>(created));
    return 1;
  }
  pxImageInfo small{}, mask{}, full{};
  pxRect update{};
  pxPoint offset{};
  pxInt32 progress = 0;
  auto process = [&](std::vector<uint8_t>& f, pxPanostate state) {
    pxImageInfo src{PX_IMAGE_TYPE_NV21, w, h, {f.data(), f.data() + static_cast<size_t>(w) * h, nullptr, nullptr},
                    {w, w, 0, 0}};
    RotateData rot{0, 0, 0};
    pxInt32 d = a.direction;
    return pxPanoProcess(handle, &src, &src, state, &small, &mask, &update, &full, &offset, &d, &progress, &rot);
  };
  for (size_t k = 0; k < frames.size(); ++k) {
    const pxInt32 r = process(frames[k], PX_PANO_STATE_ATTATCH);
    console::Say("frame %2zu: result 0x%04x %s, offset (%d, %d), progress %3d%%", k + 1, static_cast<unsigned>(r),
                 Spell(r).c_str(), offset.s32X, offset.s32Y, progress);
  }
  // The native methods finish with the last frame handed over once more;
  // the result is what the capture as a whole came to.
  const pxInt32 r = process(frames.back(), PX_PANO_STATE_FINISH);
  console::Say("finish:   result 0x%04x %s", static_cast<unsigned>(r), Spell(r).c_str());
  // A log that could not be written whole keeps the one before; the run
  // goes on to its mosaic, and its exit status tells.
  const bool logged = console::End();
  if (!logged) std::fprintf(stderr, "pano-run: cannot write %s\n", log.c_str());
  const std::string failed = Failure(r, frames.size());
  std::string out = a.out;
  if (!failed.empty()) {
    std::fprintf(stderr, "pano-run: no mosaic: %s\n", failed.c_str());
    if (!a.keep_partial) {
      pxPanoDeInit(&handle);
      return 1;
    }
    out = PartialName(a.out);
  }
  if (full.s32Width <= 0 || full.s32Height <= 0) {
    std::fprintf(stderr, "pano-run: empty mosaic\n");
    pxPanoDeInit(&handle);
    return 1;
  }
  const int mw = full.s32Width, mh = full.s32Height;
  std::vector<uint8_t> file;
  if (EndsWith(out, ".yuv")) {
    for (int y = 0; y < mh; ++y)
      file.insert(file.end(), full.pau8Plane[0] + static_cast<size_t>(y) * full.as32Pitch[0],
                  full.pau8Plane[0] + static_cast<size_t>(y) * full.as32Pitch[0] + mw);
    for (int y = 0; y < mh / 2; ++y)
      file.insert(file.end(), full.pau8Plane[1] + static_cast<size_t>(y) * full.as32Pitch[1],
                  full.pau8Plane[1] + static_cast<size_t>(y) * full.as32Pitch[1] + mw);
  } else {
    // Frames of a camera carry full-range colour.
    const std::vector<uint8_t> rgb = tools::SemiPlanarToRgb(full.pau8Plane[0], full.as32Pitch[0], full.pau8Plane[1],
                                                            full.as32Pitch[1], mw, mh, true, true);
    if (EndsWith(out, ".ppm")) {
      const std::string head = "P6\n" + std::to_string(mw) + " " + std::to_string(mh) + "\n255\n";
      file.assign(head.begin(), head.end());
      file.insert(file.end(), rgb.begin(), rgb.end());
    } else {
      file = tools::EncodeBmp(rgb, mw, mh);
    }
  }
  pxPanoDeInit(&handle);
  std::string why;
  if (!tools::WriteFile(out, file, &why)) {
    std::fprintf(stderr, "pano-run: cannot write %s\n", why.c_str());
    return 1;
  }
  std::printf("%s %dx%d written to %s\n", failed.empty() ? "mosaic" : "partial mosaic", mw, mh, out.c_str());
  return failed.empty() && logged ? 0 : 1;
}
