#include "imaging/filters/filter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/files/whole_file.h"

int CFilterParameterList::m_tOutputFormat = 0;

namespace {

// Copies at most `cap - 1` characters of src into dst and terminates it.
void CopyBounded(char* dst, const char* src, size_t cap) {
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < cap && src[n] != '\0') {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = '\0';
}

bool IsScanSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// kNotAName: a word no name can equal, because it is longer than a name or
// holds a NUL byte.
enum class WordResult { kOk, kNone, kNotAName };

// Reads one white-space separated word from the file, skipping white space
// before and after it (the behaviour of the scan format "\n%s\n"). The word
// is at most CFilterParameterList::kMaxNameLength characters; a longer one
// is reported as kNotAName with its first 63 characters in `word` (64 bytes).
// A NUL byte ends the word's text but not the word: the characters after it
// up to the white space are still read, and the word is kNotAName (so that
// "CF\0X" is not taken for the name CF).
WordResult ReadFileWord(FILE* file, char* word) {
  const int kMax = CFilterParameterList::kMaxNameLength;
  word[0] = '\0';
  int c = fgetc(file);
  while (c != EOF && IsScanSpace(c)) c = fgetc(file);
  if (c == EOF) return WordResult::kNone;
  int n = 0;
  bool usable = true;
  bool ended = false;
  while (c != EOF && !IsScanSpace(c)) {
    if (c == '\0') {
      ended = true;
      usable = false;
    } else if (ended) {
      // after a NUL: read, not kept
    } else if (n < kMax) {
      word[n++] = static_cast<char>(c);
    } else {
      usable = false;
    }
    c = fgetc(file);
  }
  word[n] = '\0';
  while (c != EOF && IsScanSpace(c)) c = fgetc(file);
  if (c != EOF) ungetc(c, file);
  return usable ? WordResult::kOk : WordResult::kNotAName;
}

// Reads one line of parameter text, up to and including its line feed. Its
// text goes into `line` (kMaxFileLineLength + 1 bytes): the characters before
// the first NUL byte, which ends the text. `length` is the line's real
// length, every character before the line feed NULs included, so that a NUL
// cannot hide an over-long line. False at the end of the file.
bool ReadFileLine(FILE* file, char* line, size_t* length) {
  const size_t kMax = CFilterParameterList::kMaxFileLineLength;
  size_t n = 0, kept = 0;
  bool ended = false;
  int c;
  while ((c = fgetc(file)) != EOF && c != '\n') {
    if (c == '\0') ended = true;
    if (!ended && kept < kMax) line[kept++] = static_cast<char>(c);
    ++n;
  }
  line[kept] = '\0';
  *length = n;
  return c != EOF || n > 0;
}

// Parses a signed decimal number the way "%d" does (leading white space, an
// optional sign, at least one digit). False when there is no number or it
// does not fit into 32 bits.
bool ParseDecimal(const char* s, int& value) {
  while (IsScanSpace(static_cast<unsigned char>(*s))) ++s;
  const char* digits = s;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Parses a hexadecimal number the way "%x" does (leading white space, an
// optional sign and "0x" prefix). The 32-bit pattern is taken as the int
// value, so a value written as H%08X of a negative number reads back as that
// number. False when there is no number or it needs more than 32 bits.
bool ParseHex(const char* s, int& value) {
  while (IsScanSpace(static_cast<unsigned char>(*s))) ++s;
  const char* p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    const char c = p[2];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) p += 2;
  }
  unsigned long long v = 0;
  int ndigits = 0;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') {
      d = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      d = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      d = *p - 'A' + 10;
    } else {
      break;
    }
    v = v * 16 + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) return false;
    ++ndigits;
  }
  if (ndigits == 0) return false;
  unsigned u = static_cast<unsigned>(v);
  if (negative) u = 0u - u;
  std::memcpy(&value, &u, sizeof value);
  return true;
}

enum class SplitResult { kOk, kBad, kKeyTooLong };

// Key before the first '=', value after it (hexadecimal after 'H'/'h').
SplitResult SplitNameValue(const char* line, char* name, int& value) {
  name[0] = '\0';
  if (line == nullptr) return SplitResult::kBad;
  const char* eq = std::strchr(line, '=');
  if (eq == nullptr) return SplitResult::kBad;
  const size_t keyLength = static_cast<size_t>(eq - line);
  if (keyLength > static_cast<size_t>(CFilterParameterList::kMaxNameLength)) {
    CopyBounded(name, line, CFilterParameterList::kMaxNameLength + 1);
    return SplitResult::kKeyTooLong;
  }
  std::memcpy(name, line, keyLength);
  name[keyLength] = '\0';
  const char* v = eq + 1;
  bool ok;
  if (*v == 'H' || *v == 'h') {
    ok = ParseHex(v + 1, value);
  } else {
    ok = ParseDecimal(v, value);
  }
  return ok ? SplitResult::kOk : SplitResult::kBad;
}

void PrintOutOfRange(const tagFilterParameterItem* item, int value) {
  printf("%s value %d is out of range [%d,%d]!!!\n", item->szName, value, item->nMin, item->nMax);
}

void PrintLoadFail(const char* filterName) {
  printf("Filter %s loading parameter fail!!!\n", filterName);
}

// Reads the block name word of the string reader at text + pos: skips white
// space, then takes the following non-white-space run. On return pos is just
// after the word. False when the word is longer than 63 characters (`word`
// then holds its first 63).
bool ReadStringWord(const char* text, size_t& pos, char* word) {
  const int kMax = CFilterParameterList::kMaxNameLength;
  while (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n') ++pos;
  int n = 0;
  bool tooLong = false;
  while (text[pos] != '\0' && !IsScanSpace(static_cast<unsigned char>(text[pos]))) {
    if (n < kMax) {
      word[n++] = text[pos];
    } else {
      tooLong = true;
    }
    ++pos;
  }
  word[n] = '\0';
  return !tooLong;
}

// The string form of one filter's block; `pos` is the position reached.
bool LoadBlockFromString(CFilter* filter, const char* text, size_t& pos) {
  char word[CFilterParameterList::kMaxNameLength + 1];
  const bool fits = ReadStringWord(text, pos, word);
  if (!fits || std::strcmp(word, filter->m_szFilterName) != 0) {
    printf("Filter %s find non-matched name %s!!!\n", filter->m_szFilterName, word);
    return false;
  }
  int at = 0;
  if (pos > static_cast<size_t>(INT_MAX)) return false;
  at = static_cast<int>(pos);
  if (!filter->m_ParamList.LoadFromString(text, at, filter->m_szFilterName)) return false;
  pos = static_cast<size_t>(at);
  return true;
}

// The parameter items and the flow's filter nodes are singly linked lists
// kept with a tail pointer.

// Appends node at the tail of the list head .. tail.
template <class Node>
void AppendNode(Node*& head, Node*& tail, Node* node) {
  node->pNext = nullptr;
  if (tail == nullptr) {
    head = node;
  } else {
    tail->pNext = node;
  }
  tail = node;
}

// Deletes every node of the list head .. tail and leaves it empty.
template <class Node>
void DeleteNodes(Node*& head, Node*& tail) {
  Node* node = head;
  while (node != nullptr) {
    Node* next = node->pNext;
    delete node;
    node = next;
  }
  head = nullptr;
  tail = nullptr;
}

// The first node from head on whose nameOf(node) equals name; null for a null
// name or none.
template <class Node, class NameOf>
Node* FindNode(Node* head, const char* name, NameOf nameOf) {
  if (name == nullptr) return nullptr;
  for (Node* node = head; node != nullptr; node = node->pNext) {
    if (std::strcmp(nameOf(node), name) == 0) return node;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// CFilterParameterList

CFilterParameterList::CFilterParameterList() : m_pHead(nullptr), m_pTail(nullptr), m_nCount(0) {}

CFilterParameterList::~CFilterParameterList() { Clear(); }

bool CFilterParameterList::Add(const char* name, int* value, int min, int max) {
  tagFilterParameterItem* item = new (std::nothrow) tagFilterParameterItem;
  if (item == nullptr) return false;
  CopyBounded(item->szName, name, sizeof item->szName);
  item->pValue = value;
  item->nMin = min;
  item->nMax = max;
  AppendNode(m_pHead, m_pTail, item);
  ++m_nCount;
  return true;
}

bool CFilterParameterList::AddVector(const char* name, int* values, int n, int min, int max) {
  // Room for a 63-character base plus "_" and any int; Add keeps 63.
  char key[kMaxNameLength + 16];
  for (int i = 0; i < n; ++i) {
    snprintf(key, sizeof key, "%.63s_%d", name != nullptr ? name : "", i);
    if (!Add(key, values + i, min, max)) return false;
  }
  return true;
}

bool CFilterParameterList::AddMatrixRow(const char* name, int* values, int row, int n, int min,
                                        int max) {
  char rowName[kMaxNameLength + 16];
  snprintf(rowName, sizeof rowName, "%.63s_%d", name != nullptr ? name : "", row);
  return AddVector(rowName, values, n, min, max);
}

bool CFilterParameterList::AddStr(const char*, const char*) { return true; }

tagFilterParameterItem* CFilterParameterList::FindItem(const char* name) {
  return FindNode(m_pHead, name, [](const tagFilterParameterItem* item) { return item->szName; });
}

void CFilterParameterList::Clear() {
  DeleteNodes(m_pHead, m_pTail);
  m_nCount = 0;
}

bool CFilterParameterList::GetNameValue(const char* line, char* name, int& value) {
  return SplitNameValue(line, name, value) == SplitResult::kOk;
}

bool CFilterParameterList::LoadFromFile(FILE* file) {
  if (file == nullptr) return false;
  char line[kMaxFileLineLength + 1];
  char name[kMaxNameLength + 1];
  for (int i = 0; i < m_nCount; ++i) {
    size_t length = 0;
    if (!ReadFileLine(file, line, &length)) return false;  // end of file
    // A line of 256 or more characters lies outside the format.
    if (length > static_cast<size_t>(kMaxFileLineLength)) return false;
    int value = 0;
    const SplitResult split = SplitNameValue(line, name, value);
    if (split == SplitResult::kBad) return false;
    // No registered key is longer than a name can be.
    tagFilterParameterItem* item = split == SplitResult::kOk ? FindItem(name) : nullptr;
    if (item == nullptr) {
      printf("Unknown Parameter %s!!!\n", name);
      return false;
    }
    if (value < item->nMin || value > item->nMax) {
      PrintOutOfRange(item, value);
      value = value < item->nMin ? item->nMin : item->nMax;
    }
    *item->pValue = value;
  }
  return true;
}

bool CFilterParameterList::SaveToFile(FILE* file) {
  if (file == nullptr) return false;
  for (tagFilterParameterItem* item = m_pHead; item != nullptr; item = item->pNext) {
    int written;
    if (m_tOutputFormat == 0) {
      written = fprintf(file, "%s=%d;\trange=[%d,%d]\n", item->szName, *item->pValue,
                        item->nMin, item->nMax);
    } else {
      // Hexadecimal, zero-padded to 2, 4 or (any other format) 8 digits.
      const int digits = m_tOutputFormat == 1 ? 2 : m_tOutputFormat == 2 ? 4 : 8;
      written = fprintf(file, "%s=H%0*X;\trange=[%0*X,%0*X]\n", item->szName, digits,
                        static_cast<unsigned>(*item->pValue), digits,
                        static_cast<unsigned>(item->nMin), digits,
                        static_cast<unsigned>(item->nMax));
    }
    if (written <= 0) return false;
  }
  return true;
}

bool CFilterParameterList::LoadFromString(const char* text, int& pos, const char* filterName) {
  if (text == nullptr || pos < 0) return false;
  size_t p = static_cast<size_t>(pos);
  char key[kMaxNameLength + 1];
  for (int i = 0; i < m_nCount; ++i) {
    // The separator before a key: everything that is not a letter or '_'.
    // A blank line (two LFs or two CRs) ends the block.
    int lf = 0;
    int cr = 0;
    while (text[p] != '\0' && !IsAsciiLetter(text[p]) && text[p] != '_') {
      if (text[p] == '\n') ++lf;
      if (text[p] == '\r') ++cr;
      ++p;
    }
    if (lf >= 2 || cr >= 2) break;

    // The line up to the next CR or LF.
    const size_t lineStart = p;
    while (text[p] != '\0' && text[p] != '\r' && text[p] != '\n') ++p;
    const size_t lineLength = p - lineStart;
    if (lineLength > static_cast<size_t>(kMaxStringLineLength)) {
      // A line of 1024 or more characters lies outside the format.
      PrintLoadFail(filterName);
      return false;
    }

    // Key: up to the first space, '=' or line end.
    size_t k = lineStart;
    while (k < p && text[k] != ' ' && text[k] != '=') ++k;
    const size_t keyLength = k - lineStart;
    if (keyLength == 0) break;  // an empty key ends the block
    // A key longer than a name can be is reported by its first 63
    // characters; no registered key is that long.
    const bool fits = keyLength <= static_cast<size_t>(kMaxNameLength);
    const size_t kept = fits ? keyLength : static_cast<size_t>(kMaxNameLength);
    std::memcpy(key, text + lineStart, kept);
    key[kept] = '\0';
    tagFilterParameterItem* item = fits ? FindItem(key) : nullptr;
    if (item == nullptr) {
      printf("Can not find parameter name %s!!!\n", key);
      PrintLoadFail(filterName);
      return false;
    }

    // Spaces and '=' characters, then a signed decimal number; the rest of
    // the line (the range) is ignored.
    while (k < p && (text[k] == ' ' || text[k] == '=')) ++k;
    char number[kMaxStringLineLength + 1];
    std::memcpy(number, text + k, p - k);
    number[p - k] = '\0';
    int value = 0;
    if (!ParseDecimal(number, value)) {
      // A key without a usable number: refuse the text rather than store an
      // undefined value.
      PrintLoadFail(filterName);
      return false;
    }
    if (value < item->nMin || value > item->nMax) {
      PrintOutOfRange(item, value);
      PrintLoadFail(filterName);
      return false;
    }
    *item->pValue = value;
  }
  if (p > static_cast<size_t>(INT_MAX)) return false;
  pos = static_cast<int>(p);
  return true;
}

// ---------------------------------------------------------------------------
// CFilter

CFilter::CFilter() { std::memset(m_szFilterName, 0, sizeof m_szFilterName); }

CFilter::~CFilter() = default;

void CFilter::UpdateInternalParameter() {}

void CFilter::InitParamList() {}

void CFilter::Initialize() {
  CreateFilter();
  InitParamList();
}

void CFilter::SetFilterName(const char* name) {
  CopyBounded(m_szFilterName, name, sizeof m_szFilterName);
}

bool CFilter::LoadParamFromFile(FILE* file) {
  if (!m_ParamList.LoadFromFile(file)) return false;
  UpdateInternalParameter();
  return true;
}

bool CFilter::SaveParamToFile(FILE* file) {
  if (file == nullptr) return false;
  if (fprintf(file, "\n%s\n", m_szFilterName) <= 0) return false;
  return m_ParamList.SaveToFile(file);
}

bool CFilter::LoadParameterFile(const char* path) {
  if (path == nullptr) return false;
  // Parameter text comes from a regular file only (not a directory or FIFO).
  fuse_files::RegularFile in(path, "rt");
  FILE* file = in.get();
  if (file == nullptr) return false;
  char word[CFilterParameterList::kMaxNameLength + 1];
  const WordResult got = ReadFileWord(file, word);
  if (got == WordResult::kNone) return false;
  if (got != WordResult::kOk || std::strcmp(word, m_szFilterName) != 0) {
    printf("Can not match filter name %s!!!\n", word);
    return false;
  }
  return LoadParamFromFile(file);
}

bool CFilter::SaveParameterFile(const char* path) {
  if (path == nullptr) return false;
  // The text replaces the file only once all of it was written: a failed
  // write or flush leaves the previous file as it was.
  fuse_files::WholeFileWriter out(path, "wt");
  if (out.get() == nullptr) return false;
  if (!SaveParamToFile(out.get())) return false;
  return out.Commit();
}

bool CFilter::LoadParameterFromString(const char* text, int* consumed) {
  if (text == nullptr) return false;
  size_t pos = 0;
  if (!LoadBlockFromString(this, text, pos)) return false;
  if (consumed != nullptr) *consumed = static_cast<int>(pos);
  return true;
}

// ---------------------------------------------------------------------------
// CMultiFilterProcessFlow

CMultiFilterProcessFlow::CMultiFilterProcessFlow()
    : m_pFilterHead(nullptr), m_pFilterTail(nullptr), m_nFilterCount(0) {}

CMultiFilterProcessFlow::~CMultiFilterProcessFlow() { Clear(); }

void CMultiFilterProcessFlow::Initialize() {
  CreateFilter();
  CreateFilterList();
  InitParamList();
}

bool CMultiFilterProcessFlow::LoadParamFromFile(FILE* file) {
  // The flow's own keys; its UpdateInternalParameter is left to the flow.
  if (!m_ParamList.LoadFromFile(file)) return false;
  char word[CFilterParameterList::kMaxNameLength + 1];
  for (int i = 0; i < m_nFilterCount; ++i) {
    const WordResult got = ReadFileWord(file, word);
    if (got == WordResult::kNone) return false;
    CFilter* sub = got == WordResult::kOk ? FindItem(word) : nullptr;
    if (sub == nullptr) {
      printf("Can not find filter name %s!!!\n", word);
      return false;
    }
    if (!sub->LoadParamFromFile(file)) return false;
  }
  return true;
}

bool CMultiFilterProcessFlow::SaveParamToFile(FILE* file) {
  if (!CFilter::SaveParamToFile(file)) return false;
  for (tagFilterNode* node = m_pFilterHead; node != nullptr; node = node->pNext) {
    if (!node->pFilter->SaveParamToFile(file)) return false;
  }
  return true;
}

bool CMultiFilterProcessFlow::LoadParameterFromString(const char* text, int* consumed) {
  if (text == nullptr) return false;
  size_t pos = 0;
  if (!LoadBlockFromString(this, text, pos)) return false;
  for (tagFilterNode* node = m_pFilterHead; node != nullptr; node = node->pNext) {
    int used = 0;
    if (!node->pFilter->LoadParameterFromString(text + pos, &used)) return false;
    if (used < 0) return false;
    pos += static_cast<size_t>(used);
    if (pos > static_cast<size_t>(INT_MAX)) return false;
  }
  if (consumed != nullptr) *consumed = static_cast<int>(pos);
  return true;
}

int CMultiFilterProcessFlow::AddFilter(CFilter* filter, const char* suffix) {
  if (filter == nullptr) return -1;
  if (suffix != nullptr) {
    const size_t have = std::strlen(filter->m_szFilterName);
    const size_t add = std::strlen(suffix);
    // The name and its suffix must fit the 256-character name field.
    if (have + add >= sizeof filter->m_szFilterName) return -1;
  }
  tagFilterNode* node = new (std::nothrow) tagFilterNode;
  if (node == nullptr) return -1;
  if (suffix != nullptr) std::strcat(filter->m_szFilterName, suffix);
  node->pFilter = filter;
  AppendNode(m_pFilterHead, m_pFilterTail, node);
  return ++m_nFilterCount;
}

CFilter* CMultiFilterProcessFlow::FindItem(const char* name) {
  tagFilterNode* node = FindNode(
      m_pFilterHead, name, [](const tagFilterNode* n) { return n->pFilter->m_szFilterName; });
  return node != nullptr ? node->pFilter : nullptr;
}

void CMultiFilterProcessFlow::Clear() {
  DeleteNodes(m_pFilterHead, m_pFilterTail);
  m_nFilterCount = 0;
}
