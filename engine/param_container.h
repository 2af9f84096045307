// The engines' parameter file: plain parameter text, or the same text
// enciphered behind a 36-byte header that starts with the marker
// 01 02 03 04. The body after the header is enciphered block by block with
// Using_DES under the built-in key; its last (length mod 8) bytes are stored
// as they are. After the filter blocks, within the last 128 bytes of the
// text, "cfg_version" and one separator give the file's version text, up to
// ';' or the end.
//
// Both engine libraries carry their own copy of this code and its key.
#pragma once

class CFilter;

// The built-in key of the parameter files: a NUL-terminated text whose
// first 8 characters enter the cipher. Its value comes from the build.
extern const char* DES_PARA_KEY;

// Single-DES in ECB mode over the first (length rounded down to a multiple
// of 8) bytes of `input`, written to `output` (which may be `input`: each
// block is read whole before it is written). The 64 bits of a block or key
// count from the least significant bit of the first byte, S-box outputs
// enter the round result least significant bit first, and the halves are
// not exchanged before the final permutation; so the cipher keeps every
// property of the standard one but its blocks differ. The key is the first
// min(keyLength, 24) bytes of `key`, of which bytes 0 to 7 are used (a
// shorter key is padded with zero bytes; bit 7 of each byte is dropped).
// `decipher` false enciphers, true deciphers. False, writing nothing, for a
// null buffer or key or fewer than 8 bytes.
//
// The key schedule and scratch are static: calls must not overlap.
bool Using_DES(char* output, char* input, long length, int keyLength, char const* key,
               bool decipher);

// True when data[len - 4] is the low 8 bits of the sum of data[0 .. len - 5].
// False for null data or len below 4.
bool CheckSum(unsigned char* data, int len);

namespace fuse_night {

// Size of an engine's config-version text buffer, terminator included.
constexpr int kCfgVersionSize = 64;
// Bytes of the container header and how far from the end the version entry
// is looked for.
constexpr int kContainerHeaderSize = 36;
constexpr int kVersionTailSize = 128;

// Reads the parameter file at `path` into `engine`: the enciphered form is
// deciphered and handed to the engine's string reader, the plain form goes
// to its file reader. The version entry found in the tail is copied into
// `cfgVersion` (kCfgVersionSize bytes); without one `cfgVersion` keeps its
// text. False when the path is null or cannot be opened, a marked file is
// too short to hold one enciphered block, a read comes up short, memory is
// short, or the engine refuses the text.
bool LoadParameterContainer(CFilter* engine, const char* path, char* cfgVersion);

// The version text of a tail of `length` bytes (read up to its first NUL):
// the characters after "cfg_version" and one separator, up to ';' or the end,
// at most 63 of them. False (prints "not found", `cfgVersion` untouched)
// when the tail holds no "cfg_version".
bool ReadConfigVersion(const char* tail, int length, char* cfgVersion);

}  // namespace fuse_night
