// One raw frame of a colour-filter-array sensor: one unsigned 16-bit sample
// per photosite (row-major, one channel) with the capture metadata and the
// colour tables derived from a small pattern code.
//
// Pattern codes 0..15 are 2x2 layouts (bit 0 column phase, bit 1 row phase)
// of the colour sets B,G,R (0..3), C,M,Y (4..7), B,W,R (8..11) and B,Y,R
// (12..15); codes 16..47 are 4x4 layouts of B, G, R and W. Codes of 48 and
// more describe nothing and leave the tables alone.
#pragma once

#include "imaging/images/image_data_array.h"

class CBGRImage;
class CMultiChannelImage;

class CCFAImage : public CImageDataArray<unsigned short> {
 public:
  CCFAImage();

  // Derives colour count, period, colour-index table, letters and both
  // colour matrices from a pattern code (the code field itself is not set).
  void SetupPattern(int code);

  // Copies size, metadata and samples and sets the tables up from src's code.
  bool Copy(CCFAImage* src);
  void HFlip();
  void VFlip();
  // Changes the bit depth (1..16): narrowing rounds, widening sets the new
  // low bits.
  void Normalize(int bits);

  // B,G / G,R mosaic (pattern code 0) of an 8-bit colour image, its size
  // rounded down to multiples of 4; bits in 8..16.
  bool GetCFADataFromImage(CBGRImage* image, int bits);
  bool LoadFromBMPFile(char* path, int bits);
  // 8-bit picture of the mosaic (gray, or colour from each 2x2 tile). The
  // caller owns the result (null on failure).
  CBGRImage* GetBMPFromCFAData(bool gray);
  bool SaveToBMPFile(char* path, bool gray);
  // Mosaic of the current pattern from a colour image; the pattern must have
  // been set up.
  bool SimulateFromColorBMPImage(CBGRImage* image, int bits);
  // Quarter-size 4-channel preview, one pixel per 4x4 block.
  bool Preview(CMultiChannelImage* out);

  // Raw files.
  bool SaveToOVTRAWFile(char* path);
  bool LoadFromOVTRAWFile(char* path);
  bool LoadFrom8BitRAWFile(char* path, int width, int height);
  bool SaveTo8BitRAWFile(char* path);
  bool LoadFrom16BitRAWFile(char* path, int width, int height, int bits, bool msbAligned,
                            bool littleEndian, int format);
  bool SaveTo16BitRAWFile(char* path, int outBits, bool msbAligned, bool littleEndian);

  // Lowers the white level to where the sensor actually saturates (run after
  // an OVT raw file is read).
  void CheckSaturateLevel();

  int m_nBitDepth;    // significant bits per sample
  int m_nWhiteLevel;  // largest valid sample
  int m_nBlackLevel;  // sensor pedestal
  int m_nCameraGain;
  int m_nWBGain[3];      // white-balance gains
  int m_nCamMatrix[9];   // camera colour matrix, row-major 3x3
  int m_nReserved;
  int m_nFlip;           // bit 0 horizontal mirror, bit 1 vertical mirror
  float m_fISO;
  float m_fShutter;
  float m_fAperture;
  float m_fFocalLength;
  char m_szMake[64];
  char m_szModel[64];
  int m_nLeftMargin;     // visible area inside the raw frame
  int m_nTopMargin;
  int m_nVisibleWidth;
  int m_nVisibleHeight;
  short m_nColors;              // 3 or 4
  unsigned short m_nPattern;    // colour-filter layout code
  int m_nPatternPeriod;         // 2 or 4 once set up, 0 before
  int m_nColorIndex[4][4];      // colour index at (row mod 4, column mod 4)
  char m_cColorLetters[4];      // one letter per colour index, no terminator
  int m_nBGR2Sensor[4][3];      // sensor colour c from B, G, R (scale 1024)
  int m_nSensor2BGR[3][4];      // B, G, R from the four sensor colours (scale 1024)
};
