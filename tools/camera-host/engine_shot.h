// One shot through an engine's plug-in, as a camera HAL takes it: load the
// library, take the one object from its factory, init (a refused init ends
// the shot), AddFrame for every frame, Process into the host's own planes
// (timed), uninit, release. Every call runs under the object's lock and
// prints its result and the plug-in's lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/camhal/plugin_host.h"
#include "fixtures/plugin_records.h"
#include "tools/camera-host/host_common.h"

struct ShotResult {
  bool ok = false;
  double render_ms = 0;  // Process as the host timed it
  LogFigures figures;
};

// I: the plug-in's interface (init, AddFrame, Process, uninit). Frame 0
// carries iso and exposure.
template <class I>
ShotResult TakeShot(const PluginSpec& spec, std::vector<fixtures::PaddedFrame>& frames, fixtures::PaddedFrame& out,
                    int iso = 0, int exposure = 0) {
  ShotResult s;
  camhal::PluginLibrary lib;
  camhal::SharedPlugin<I> plugin;
  if (!LoadPlugin(spec, lib)) return s;
  if (!plugin.Create(lib, spec.factory)) {
    std::printf("  %s\n", lib.error().c_str());
    return s;
  }
  const bool inited = Report("init", plugin.Call([](I& p) { return p.init(); }), &s.figures) == 0;
  bool ok = inited;
  for (int i = 0; ok && i < static_cast<int>(frames.size()); ++i) {
    TSLImage d = fixtures::Descriptor(frames[i]);
    d.nISO = iso;
    d.nExposure = exposure;
    char call[32];
    std::snprintf(call, sizeof call, "AddFrame(%d)", i);
    ok = Report(call, plugin.Call([&](I& p) { return p.AddFrame(&d, i); })) == 0;
  }
  if (ok) {
    TSLImage od = fixtures::Descriptor(out);
    std::printf("  rendering...\n");
    const auto t0 = std::chrono::steady_clock::now();
    const int r = plugin.Call([&](I& p) { return p.Process(&od); });
    s.render_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ok = Report("Process", r, &s.figures) == 0;
  }
  if (inited) Report("uninit", plugin.Call([](I& p) { return p.uninit(); }));
  plugin.Release();
  s.ok = ok;
  return s;
}
