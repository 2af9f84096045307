// Test pieces of the template database: a builder of packed databases in
// every format the service reads (written from the format, not by the
// service), a scripted random source, and a snapshot of the storage.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/tee/tee_host.h"

namespace fp_db_test {

using Id = std::array<uint8_t, 32>;

inline Id MakeId(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t fill) {
  Id id;
  id.fill(fill);
  id[0] = b0;
  id[1] = b1;
  id[2] = b2;
  id[3] = b3;
  return id;
}

struct EntrySpec {
  Id fid{};
  uint64_t secure_user_id = 0;
  uint32_t template_size = 0;    // the recorded size
  std::vector<uint8_t> inline_template;  // formats below 17
  std::string name;              // format 17: packed with its terminator
};

struct DbSpec {
  uint8_t version = 0x11;
  uint32_t matcher_version = 602;
  uint64_t database_id = 0x0123456789abcdefull;
  bool has_set = true;
  uint32_t total_size = 0;
  uint32_t key = 0;
  Id set_id{};
  Id state_id{};
  // Five slots; a slot without a value is free.
  std::array<bool, 5> used{};
  std::array<EntrySpec, 5> entries{};
};

class Bytes {
 public:
  void U8(uint8_t v) { b_.push_back(v); }
  void U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<uint8_t>(v >> s));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Run(const uint8_t* p, size_t n) { b_.insert(b_.end(), p, p + n); }
  std::vector<uint8_t> b_;
};

// The packed bytes of the database a DbSpec describes, in its format.
inline std::vector<uint8_t> Pack(const DbSpec& s) {
  Bytes b;
  b.U32(0xABAD1DEA);
  b.U8(s.version);
  if (s.version >= 16) b.U32(s.matcher_version);
  if (s.version >= 3) b.U64(s.database_id);
  b.U32(s.has_set ? 1 : 0);
  b.U32(0xBEEFF00D);
  if (s.version >= 17) b.U32(s.total_size);
  if (s.has_set) {
    b.U32(s.key);
    b.U32(0xBADC0FFE);
    b.Run(s.set_id.data(), 32);
    if (s.version >= 4) b.Run(s.state_id.data(), 32);
    for (int i = 0; i < 5; ++i) {
      b.U32(s.used[i] ? 1 : 0);
      if (!s.used[i]) continue;
      const EntrySpec& e = s.entries[i];
      b.Run(e.fid.data(), 32);
      if (s.version >= 3) b.U64(e.secure_user_id);
      if (s.version < 17) {
        b.U32(static_cast<uint32_t>(e.inline_template.size()));
        b.Run(e.inline_template.data(), e.inline_template.size());
      } else {
        b.U32(e.template_size);
        b.U32(static_cast<uint32_t>(e.name.size() + 1));
        b.Run(reinterpret_cast<const uint8_t*>(e.name.c_str()), e.name.size() + 1);
      }
    }
  }
  b.U32(0xB105F00D);
  return b.b_;
}

// A template of `size` bytes whose content tells it apart (seeded).
inline std::vector<uint8_t> Template(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> t(size);
  uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& v : t) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<uint8_t>(x);
  }
  return t;
}

// The database of one fingerprint named 3a07c291 in format 17 (182 bytes)
// whose object holds `tpl`.
inline DbSpec OneFingerprint(uint32_t template_size) {
  DbSpec s;
  s.total_size = template_size;
  s.key = 0;
  s.set_id = MakeId(0x51, 0x51, 0x51, 0x51, 0x51);
  s.state_id = MakeId(0x57, 0x57, 0x57, 0x57, 0x57);
  s.used[0] = true;
  s.entries[0].fid = MakeId(0x3a, 0x07, 0xc2, 0x91, 0x66);
  s.entries[0].secure_user_id = 0x1122334455667788ull;
  s.entries[0].template_size = template_size;
  s.entries[0].name = "3a07c291";
  return s;
}

// Random bytes a test queues, then a fixed stream.
class ScriptedRandom {
 public:
  ScriptedRandom() {
    tee_host::SetRandomSource([this](void* p, uint32_t n) { Fill(static_cast<uint8_t*>(p), n); });
  }
  ~ScriptedRandom() { tee_host::SetRandomSource(nullptr); }
  void Queue(const uint8_t* p, size_t n) { queue_.insert(queue_.end(), p, p + n); }
  void Queue(const Id& id) { Queue(id.data(), id.size()); }
  void QueueU64(uint64_t v) { Queue(reinterpret_cast<const uint8_t*>(&v), sizeof v); }

 private:
  void Fill(uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      if (!queue_.empty()) {
        p[i] = queue_.front();
        queue_.pop_front();
      } else {
        state_ = state_ * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>(state_ >> 16);
      }
    }
  }
  std::deque<uint8_t> queue_;
  uint32_t state_ = 1;
};

// Every object file and its bytes.
inline std::map<std::string, std::string> StorageSnapshot() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tee_host::StorageDir(), ec)) {
    std::ifstream f(e.path(), std::ios::binary);
    out[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace fp_db_test
