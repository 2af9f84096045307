// The engines' plain parameter text as the tools edit it: one "key=value;..."
// line per key (with the class names of the filters on lines of their own),
// read as lines, values looked up and replaced, and written back with every
// other byte as it was.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files/whole_file.h"

namespace tools {

struct ParamText {
  std::vector<std::string> lines;
  bool ending_newline = true;

  // The line of `key` ("key=" at its start), or -1.
  int Find(const std::string& key) const {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].compare(0, key.size() + 1, key + "=") == 0) return static_cast<int>(i);
    return -1;
  }
  bool Get(const std::string& key, long* value) const {
    const int i = Find(key);
    if (i < 0) return false;
    *value = std::strtol(lines[i].c_str() + key.size() + 1, nullptr, 10);
    return true;
  }
  // Replaces the value, keeping what follows it (";\trange=[...]").
  bool Set(const std::string& key, long value) {
    const int i = Find(key);
    if (i < 0) return false;
    std::string& l = lines[i];
    const size_t start = key.size() + 1, end = l.find(';', start);
    l = l.substr(0, start) + std::to_string(value) + (end == std::string::npos ? "" : l.substr(end));
    return true;
  }

  void Parse(const std::string& text) {
    lines.clear();
    ending_newline = true;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string::npos) {
        ending_newline = false;
        eol = text.size();
      }
      lines.push_back(text.substr(pos, eol - pos));
      pos = eol + 1;
    }
  }
  std::string Text() const {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
      s += lines[i];
      if (i + 1 < lines.size() || ending_newline) s += '\n';
    }
    return s;
  }
};

// The whole text of a regular file of 1 byte to 1 MiB; false otherwise.
inline bool ReadParamFile(const char* path, std::string* text) {
  fuse_files::RegularFile f(path, "rb");
  if (f.get() == nullptr || f.length() <= 0 || f.length() > (1 << 20)) return false;
  text->assign(static_cast<size_t>(f.length()), '\0');
  return std::fread(&(*text)[0], 1, text->size(), f.get()) == text->size();
}

// An enciphered parameter file starts with the bytes 01 02 03 04; its text
// cannot be edited as lines.
inline bool IsEncipheredParamText(const std::string& text) {
  return text.size() >= 4 && text[0] == 1 && text[1] == 2 && text[2] == 3 && text[3] == 4;
}

}  // namespace tools
