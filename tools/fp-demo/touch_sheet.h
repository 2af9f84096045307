// The picture of a fingerprint session: every enrolment touch as the sensor
// captured it, then the probes, each enlarged, framed in the colour of its
// outcome and numbered above (touches 1, 2, ...; probes P1, P2, ...).
//
// Layout: touches in rows of kColumns, the probes in one row below them. A
// cell is a label band of kLabel rows, then the tile (frame kBorder pixels
// wide around the image, enlarged kScale times); cells and the picture's edge
// are kGap pixels apart.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fp_demo {

enum class Outcome {
  kAccepted,     // a touch the enrolment took
  kRefused,      // a touch the capture or the enrolment refused
  kRecognised,   // a probe matched the enrolled finger
  kRejected,     // a probe matched nothing
};

struct Tile {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;  // width x height, top row first
  Outcome outcome = Outcome::kAccepted;
};

class TouchSheet {
 public:
  static constexpr int kColumns = 8, kScale = 3, kBorder = 3, kLabel = 14, kGap = 8;

  // The picture's size for `touches` touches and `probes` probes of
  // width x height frames.
  static void Size(int touches, int probes, int width, int height, int* out_w, int* out_h);

  void AddTouch(Tile t) { touches_.push_back(std::move(t)); }
  void AddProbe(Tile t) { probes_.push_back(std::move(t)); }
  int Touches() const { return static_cast<int>(touches_.size()); }
  int Probes() const { return static_cast<int>(probes_.size()); }

  // RGB rows, top row first; every tile must have the first tile's size.
  // False when there is nothing to draw or the sizes differ.
  bool Render(std::vector<uint8_t>* rgb, int* w, int* h) const;

  // The frame colour of an outcome, R, G, B.
  static const uint8_t* Colour(Outcome o);

 private:
  std::vector<Tile> touches_, probes_;
};

}  // namespace fp_demo
