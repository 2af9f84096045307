// Filter framework: a filter is a named object whose integer parameters are
// registered, each bound to one of the filter's own int fields and to an
// inclusive range, and read from / written to the engines' parameter text.
// A flow is a filter that also holds an ordered list of sub-filters; its
// parameter text is its own block followed by the blocks of its sub-filters.
//
// Parameter text: blocks of
//   <empty line>
//   <filter name>
//   <key>=<value>;\trange=[<min>,<max>]      one line per registered key
//
// The file reader (LoadParameterFile / LoadParamFromFile) accepts the
// decimal and the hexadecimal ("H..."/"h...") value forms, takes the keys of a
// block in any order and clamps an out-of-range value after a message. The
// string reader (LoadParameterFromString) accepts only decimal values, ends
// a block at a blank line and refuses an out-of-range value.
#pragma once

#include <cstdio>

// One registered parameter.
struct tagFilterParameterItem {
  char szName[64];                // key, NUL-terminated, at most 63 characters
  int* pValue;                    // the owning filter's field
  int nMin;                       // inclusive range
  int nMax;
  tagFilterParameterItem* pNext;  // registration order
};

class CFilterParameterList {
 public:
  // Longest key, block-name word and parameter line the readers take.
  static constexpr int kMaxNameLength = 63;
  static constexpr int kMaxFileLineLength = 255;
  static constexpr int kMaxStringLineLength = 1023;
  static constexpr int kMaxWhiteSpaceRun = 255;

  CFilterParameterList();
  ~CFilterParameterList();
  CFilterParameterList(const CFilterParameterList&) = delete;
  CFilterParameterList& operator=(const CFilterParameterList&) = delete;

  // Appends one item bound to *value with the range [min, max]. The name is
  // copied (at most 63 characters). False only when the item cannot be
  // allocated.
  bool Add(const char* name, int* value, int min, int max);
  // n items named "%s_%d" (name, index 0..n-1) bound to values[0..n-1].
  bool AddVector(const char* name, int* values, int n, int min, int max);
  // AddVector with the name "%s_%d" (name, row): keys "<name>_<row>_<i>".
  bool AddMatrixRow(const char* name, int* values, int row, int n, int min, int max);
  // Registers nothing; kept for callers that declare string keys.
  bool AddStr(const char* name, const char* value);

  // The first item whose name equals `name` exactly, or null.
  tagFilterParameterItem* FindItem(const char* name);
  // Deletes every item.
  void Clear();

  // Splits "key=value..." into key and value (decimal, or hexadecimal after
  // 'H'/'h'). False without '=', for a key over 63 characters or when no
  // number follows. `name` must hold 64 characters.
  bool GetNameValue(const char* line, char* name, int& value);
  // Reads Count() lines of "key=value" from the file (file reader rules).
  bool LoadFromFile(FILE* file);
  // Writes one line per item in the form chosen by m_tOutputFormat.
  bool SaveToFile(FILE* file);

  // String reader for one block's keys, starting at text + pos. On success
  // pos is advanced past what was used. `filterName` is used in messages.
  bool LoadFromString(const char* text, int& pos, const char* filterName);

  int Count() const { return m_nCount; }
  tagFilterParameterItem* Head() const { return m_pHead; }

  // Number form of the writer: 0 decimal, 1 two hex digits, 2 four hex
  // digits, anything else eight hex digits.
  static int m_tOutputFormat;

 private:
  tagFilterParameterItem* m_pHead;
  tagFilterParameterItem* m_pTail;
  int m_nCount;
};

// Base of every configurable stage. Filters are members of their engine
// object and are never deleted through a CFilter pointer.
class CFilter {
 public:
  static constexpr int kNameSize = 256;

  CFilter();
  CFilter(const CFilter&) = delete;
  CFilter& operator=(const CFilter&) = delete;

  // Recomputes values derived from the parameters; empty here.
  virtual void UpdateInternalParameter();
  // Registers the parameters; empty here.
  virtual void InitParamList();
  // Sets the name and whatever else the stage needs.
  virtual void CreateFilter() = 0;
  // CreateFilter(), then InitParamList().
  virtual void Initialize();
  // Reads this filter's keys from the file (after its name line was read),
  // then UpdateInternalParameter() on success.
  virtual bool LoadParamFromFile(FILE* file);
  // Writes "\n<name>\n" and one line per key.
  virtual bool SaveParamToFile(FILE* file);
  // Opens the file ("rt"), checks the first word against the name and calls
  // LoadParamFromFile.
  virtual bool LoadParameterFile(const char* path);
  // Opens the file ("wt") and calls SaveParamToFile.
  virtual bool SaveParameterFile(const char* path);
  // Reads this filter's block from parameter text; *consumed (when non-null)
  // receives the number of characters used.
  virtual bool LoadParameterFromString(const char* text, int* consumed);

  const char* GetFilterName() const { return m_szFilterName; }
  // Copies the name (truncated to 255 characters).
  void SetFilterName(const char* name);
  CFilterParameterList* GetParameterList() { return &m_ParamList; }

 protected:
  ~CFilter();

 public:
  char m_szFilterName[kNameSize];
  CFilterParameterList m_ParamList;
};

struct tagFilterNode {
  CFilter* pFilter;
  tagFilterNode* pNext;
};

// A filter with an ordered list of sub-filters, which it does not own.
class CMultiFilterProcessFlow : public CFilter {
 public:
  CMultiFilterProcessFlow();

  // CreateFilter(), CreateFilterList(), InitParamList().
  void Initialize() override;
  // Own keys, then one block per sub-filter (in any order).
  bool LoadParamFromFile(FILE* file) override;
  // Own block, then every sub-filter's block in list order (depth first).
  bool SaveParamToFile(FILE* file) override;
  // Own block, then the sub-filters' blocks in list order.
  bool LoadParameterFromString(const char* text, int* consumed) override;
  // Adds the sub-filters.
  virtual void CreateFilterList() = 0;

  // Appends a sub-filter; a non-null suffix is first appended to its name
  // (the name stays within 255 characters). Returns the new count, or -1
  // when the node cannot be allocated.
  int AddFilter(CFilter* filter, const char* suffix);
  // The first sub-filter whose name equals `name`, or null.
  CFilter* FindItem(const char* name);
  // Deletes the nodes (not the filters).
  void Clear();

  int GetFilterCount() const { return m_nFilterCount; }
  tagFilterNode* GetFilterHead() const { return m_pFilterHead; }

 protected:
  ~CMultiFilterProcessFlow();

 public:
  tagFilterNode* m_pFilterHead;
  tagFilterNode* m_pFilterTail;
  int m_nFilterCount;
};
