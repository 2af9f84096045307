// Parameter registration, the parameter text writer and both readers.
#include "imaging/filters/filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/cfa/temp_dir.h"
#include "tests/filters/pair_flow.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Exercises a filter's parameters from registration through writing to reading back. A test filter
// registers its own int fields, so the tests set those fields, save them as text through a scratch
// file, then load that text into a fresh filter and compare. Initialize has to run before a save
// or a load, because it sets the name and fills the parameter list that both rely on. The file
// reader and the string reader differ in clamping, hex values, block order and the update call, so
// many tests feed both the same text. Flow tests repeat this with filters nested in a list.
class CTestFilter : public CFilter {
 public:
  explicit CTestFilter(const char* name) : name_(name) {}
  void CreateFilter() override { SetFilterName(name_.c_str()); }
  void InitParamList() override {
    // The list keeps the address of each field, so a load writes straight into this object. The
    // order here is also the order in which the keys are written.
    m_ParamList.Add("nWinXNum", &nWinXNum, 1, 16);
    m_ParamList.Add("nWinYNum", &nWinYNum, 1, 16);
    m_ParamList.Add("nSaturateBoost", &nSaturateBoost, -256, 256);
  }
  // Counts calls, so a test can tell a successful file load (one call) from a failed load or a
  // string load (none).
  void UpdateInternalParameter() override { ++updates; }

  int nWinXNum = 8;
  int nWinYNum = 8;
  int nSaturateBoost = 0;
  int updates = 0;

 private:
  // Owns a copy because CreateFilter reads the name later, during Initialize. One test passes the
  // c_str() of a temporary string, which is gone by then.
  std::string name_;
};

// A flow with two child filters, a and b, named CSubA and CSubB. Its own counter is separate from
// theirs, which lets a test show whose update a load calls.
class CTestFlow : public CPairFlow<CTestFilter> {
 public:
  CTestFlow() : CPairFlow("CTestFlow", "CSubA", "CSubB") {}
  void UpdateInternalParameter() override { ++updates; }

  int updates = 0;
};

// A scratch file path, removed at the end of the test.
class TempFile {
 public:
  // mkstemp replaces the X characters in place and creates the file, so the path is copied only
  // afterwards. The descriptor is closed at once because the tests reopen the file by name. EXPECT
  // is used since ASSERT returns from the function, which a constructor does not allow.
  TempFile() {
    char tmpl[] = "/tmp/filter_test_XXXXXX";
    const int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    path_ = tmpl;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }
  // Mode "wb" truncates, so one TempFile can be rewritten several times within a test. The
  // explicit size lets text with NUL bytes through whole. A failed ASSERT leaves only this
  // function, not the calling test.
  void Write(const std::string& text) const {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Returns an empty string when the file cannot be opened. Binary mode and the counted append
  // keep every byte, so lengths can be compared with the reader's consumed count.
  std::string Read() const {
    std::string text;
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
  }

 private:
  std::string path_;
};

// The output format is a static shared by all parameter lists. Restoring it in the destructor
// keeps one test's format from leaking into the next, even when an ASSERT leaves the scope early.
class ScopedOutputFormat {
 public:
  explicit ScopedOutputFormat(int format) : saved_(CFilterParameterList::m_tOutputFormat) {
    CFilterParameterList::m_tOutputFormat = format;
  }
  ~ScopedOutputFormat() { CFilterParameterList::m_tOutputFormat = saved_; }

 private:
  int saved_;
};

// Follows the pNext links from the head, so the result shows the registration order as well as the
// names.
std::vector<std::string> Names(const CFilterParameterList& list) {
  std::vector<std::string> names;
  for (auto* item = list.Head(); item != nullptr; item = item->pNext) names.push_back(item->szName);
  return names;
}

// A vector element's key is the name plus its index, and a matrix row's key carries the row and
// then the column: row 2 with 3 columns gives nRatioMatrix_2_0 to nRatioMatrix_2_2.
TEST(ParameterList, VectorAndMatrixRowKeys) {
  CFilterParameterList list;
  int iso[8] = {};
  int row[3] = {};
  ASSERT_TRUE(list.AddVector("nISOList", iso, 8, 0, 100));
  ASSERT_TRUE(list.AddMatrixRow("nRatioMatrix", row, 2, 3, -5, 5));
  // A count of zero or below succeeds but adds no entry, and so does AddStr. The total is
  // therefore 8 + 3 = 11.
  EXPECT_TRUE(list.AddVector("nNone", iso, 0, 0, 1));
  EXPECT_TRUE(list.AddVector("nNone", iso, -3, 0, 1));
  EXPECT_TRUE(list.AddStr("szName", "value"));
  EXPECT_EQ(list.Count(), 11);
  EXPECT_EQ(Names(list),
            (std::vector<std::string>{"nISOList_0", "nISOList_1", "nISOList_2", "nISOList_3",
                                      "nISOList_4", "nISOList_5", "nISOList_6", "nISOList_7",
                                      "nRatioMatrix_2_0", "nRatioMatrix_2_1",
                                      "nRatioMatrix_2_2"}));
  // Each entry points at the caller's own element, not at a copy, so the arrays must outlive any
  // use of the list.
  EXPECT_EQ(list.FindItem("nISOList_5")->pValue, &iso[5]);
  EXPECT_EQ(list.FindItem("nRatioMatrix_2_1")->pValue, &row[1]);
  EXPECT_EQ(list.FindItem("nRatioMatrix_2_1")->nMin, -5);
  EXPECT_EQ(list.FindItem("nISOList"), nullptr);  // exact match only
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Head(), nullptr);
}

// Stored names hold at most 63 characters. A 200-character name is cut rather than refused, and
// the generated vector keys obey the same bound with their index suffix included.
TEST(ParameterList, LongNamesAreBounded) {
  CFilterParameterList list;
  int v[2] = {};
  const std::string longName(200, 'k');
  ASSERT_TRUE(list.Add(longName.c_str(), &v[0], 0, 1));
  EXPECT_EQ(std::string(list.Head()->szName), std::string(63, 'k'));
  ASSERT_TRUE(list.AddVector(longName.c_str(), v, 2, 0, 1));
  for (auto* item = list.Head(); item != nullptr; item = item->pNext) {
    EXPECT_EQ(std::string(item->szName).size(), 63u);
  }
}

TEST(ParameterText, WriterFormats) {
  struct Case {
    int format;
    const char* expected;
  };
  // Format 0 is decimal; 1, 2 and 3 are hex padded to 2, 4 and 8 digits, and -7 writes the same as
  // 3. The width is only a minimum: 256 at width 2 is still 100, and -256 takes its 32-bit pattern
  // FFFFFF00. Values carry an H prefix, range bounds do not.
  const Case cases[] = {
      {0, "nWinXNum=8;\trange=[1,16]\nnWinYNum=3;\trange=[1,16]\nnSaturateBoost=-256;\trange=[-256,256]\n"},
      {1, "nWinXNum=H08;\trange=[01,10]\nnWinYNum=H03;\trange=[01,10]\nnSaturateBoost=HFFFFFF00;\trange=[FFFFFF00,100]\n"},
      {2, "nWinXNum=H0008;\trange=[0001,0010]\nnWinYNum=H0003;\trange=[0001,0010]\nnSaturateBoost=HFFFFFF00;\trange=[FFFFFF00,0100]\n"},
      {3, "nWinXNum=H00000008;\trange=[00000001,00000010]\nnWinYNum=H00000003;\trange=[00000001,00000010]\nnSaturateBoost=HFFFFFF00;\trange=[FFFFFF00,00000100]\n"},
      {-7, "nWinXNum=H00000008;\trange=[00000001,00000010]\nnWinYNum=H00000003;\trange=[00000001,00000010]\nnSaturateBoost=HFFFFFF00;\trange=[FFFFFF00,00000100]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Stays in force until the end of the iteration, so the save below runs under this case's
    // format.
    ScopedOutputFormat format(c.format);
    CTestFilter f("CLocalAutoCurveFilter");
    f.Initialize();
    f.nWinYNum = 3;
    f.nSaturateBoost = -256;
    TempFile file;
    ASSERT_TRUE(f.SaveParameterFile(file.path()));
    // Every block starts with an empty line and the filter name, ahead of the parameter lines.
    EXPECT_EQ(file.Read(), std::string("\nCLocalAutoCurveFilter\n") + c.expected);
  }
  CFilterParameterList list;
  // A null path and a path that cannot be opened both make the save return false.
  EXPECT_FALSE(list.SaveToFile(nullptr));
  CTestFilter f("CX");
  EXPECT_FALSE(f.SaveParameterFile("/nonexistent-dir/params.txt"));
  // A write that fails only when the text is flushed at the close.
  f.Initialize();
  EXPECT_FALSE(f.SaveParameterFile("/dev/full"));
}

// Every format is read back by the file reader; only the decimal form by the
// string reader.
TEST(ParameterText, RoundTripInEveryFormat) {
  for (int format = 0; format < 4; ++format) {
    SCOPED_TRACE(format);
    TempFile file;
    {
      // The inner scope puts the old format back before anything is loaded. The file reader
      // therefore has to recognise hex from the H in the text, not from the static: 13 in format 1
      // is written as H0D.
      ScopedOutputFormat scoped(format);
      CTestFilter f("CLocalAutoCurveFilter");
      f.Initialize();
      f.nWinXNum = 13;
      f.nWinYNum = 1;
      f.nSaturateBoost = -200;
      ASSERT_TRUE(f.SaveParameterFile(file.path()));
    }
    CTestFilter fromFile("CLocalAutoCurveFilter");
    fromFile.Initialize();
    CaptureStdout();
    EXPECT_TRUE(fromFile.LoadParameterFile(file.path()));
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(fromFile.nWinXNum, 13);
    EXPECT_EQ(fromFile.nWinYNum, 1);
    EXPECT_EQ(fromFile.nSaturateBoost, -200);
    EXPECT_EQ(fromFile.updates, 1);

    CTestFilter fromString("CLocalAutoCurveFilter");
    fromString.Initialize();
    const std::string text = file.Read();
    // Starts at a value no successful read produces, so a count left unset would show up.
    int consumed = -1;
    CaptureStdout();
    const bool ok = fromString.LoadParameterFromString(text.c_str(), &consumed);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(fromString.updates, 0);  // the string reader leaves it to the caller
    if (format == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, "");
      EXPECT_EQ(fromString.nWinXNum, 13);
      EXPECT_EQ(fromString.nSaturateBoost, -200);
      // The third key completes the block, and the reader stops right after that line's text. The
      // final line feed is not counted, hence size minus one.
      EXPECT_EQ(consumed, static_cast<int>(text.size()) - 1);  // up to the last line end
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(out, "Filter CLocalAutoCurveFilter loading parameter fail!!!\n");
      // The first hex value already stops the string reader, so the default 8 remains.
      EXPECT_EQ(fromString.nWinXNum, 8);
    }
  }
}

// The same text goes through both readers. The file reader reports 20 and -300, stores the nearest
// bounds 16 and -256, and succeeds. The string reader stops at the first value out of range, so
// -300 is never reported.
TEST(ParameterText, FileReaderClampsStringReaderFails) {
  const std::string text =
      "\nCLocalAutoCurveFilter\nnWinYNum=2;\trange=[1,16]\nnWinXNum=20;\trange=[1,16]\n"
      "nSaturateBoost=-300;\trange=[-256,256]\n";
  TempFile file;
  file.Write(text);
  CTestFilter f("CLocalAutoCurveFilter");
  f.Initialize();
  CaptureStdout();
  EXPECT_TRUE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(GetCapturedStdout(),
            "nWinXNum value 20 is out of range [1,16]!!!\n"
            "nSaturateBoost value -300 is out of range [-256,256]!!!\n");
  EXPECT_EQ(f.nWinYNum, 2);
  EXPECT_EQ(f.nWinXNum, 16);
  EXPECT_EQ(f.nSaturateBoost, -256);

  CTestFilter s("CLocalAutoCurveFilter");
  s.Initialize();
  CaptureStdout();
  EXPECT_FALSE(s.LoadParameterFromString(text.c_str(), nullptr));
  EXPECT_EQ(GetCapturedStdout(),
            "nWinXNum value 20 is out of range [1,16]!!!\n"
            "Filter CLocalAutoCurveFilter loading parameter fail!!!\n");
  EXPECT_EQ(s.nWinYNum, 2);  // stored before the failure
  EXPECT_EQ(s.nWinXNum, 8);
}

TEST(ParameterText, SpacesAroundEquals) {
  const std::string text = "\nCF\nnWinXNum = 5;\trange=[1,16]\nnWinYNum=6\nnSaturateBoost=7\n";
  TempFile file;
  file.Write(text);
  CTestFilter f("CF");
  f.Initialize();
  CaptureStdout();
  // The file reader takes everything before '=' as the key, so "nWinXNum " with its trailing space
  // matches nothing. The string reader below accepts the same line.
  EXPECT_FALSE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(GetCapturedStdout(), "Unknown Parameter nWinXNum !!!\n");

  CTestFilter s("CF");
  s.Initialize();
  EXPECT_TRUE(s.LoadParameterFromString(text.c_str(), nullptr));
  EXPECT_EQ(s.nWinXNum, 5);
  EXPECT_EQ(s.nWinYNum, 6);
  EXPECT_EQ(s.nSaturateBoost, 7);
}

// Calls the line parser directly on an empty list, so no key lookup or clamping takes part. That
// is why +12 passes although the text after it says range=[0,1].
TEST(ParameterText, FileReaderValueForms) {
  struct Case {
    const char* line;
    bool ok;
    int value;
  };
  // An H in either case switches to base 16, where H1F is 1*16 + 15 = 31 and a 0x after it is
  // tolerated. Eight digits fill the 32 bits, so HFFFFFF00 becomes -256, while a ninth digit is
  // refused.
  const Case cases[] = {
      {"nSaturateBoost=-12", true, -12},
      {"nSaturateBoost=+12;\trange=[0,1]", true, 12},
      {"nSaturateBoost= 12", true, 12},
      {"nSaturateBoost=H1F", true, 31},
      {"nSaturateBoost=h1f", true, 31},
      {"nSaturateBoost=H0x10", true, 16},
      {"nSaturateBoost=HFFFFFF00", true, -256},
      {"nSaturateBoost=H100000000", false, 0},     // more than 32 bits
      {"nSaturateBoost=99999999999", false, 0},    // not an int
      {"nSaturateBoost=", false, 0},
      {"nSaturateBoost=abc", false, 0},
      {"nSaturateBoost=HZZ", false, 0},
      {"nSaturateBoost 12", false, 0},             // no '='
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CFilterParameterList list;
    // Room for the longest name, 63 characters, plus the terminating NUL.
    char name[64];
    int value = 0;
    EXPECT_EQ(list.GetNameValue(c.line, name, value), c.ok);
    if (c.ok) {
      EXPECT_STREQ(name, "nSaturateBoost");
      EXPECT_EQ(value, c.value);
    }
  }
}

// One filter is used throughout, so values stored by a failed load carry over, and the update
// count reaches 1 only with the final, successful load.
TEST(ParameterText, FileReaderRefusesWrongNameAndShortFile) {
  CTestFilter f("CF");
  f.Initialize();
  TempFile file;
  file.Write("\nCOther\nnWinXNum=1\nnWinYNum=1\nnSaturateBoost=1\n");
  CaptureStdout();
  EXPECT_FALSE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(GetCapturedStdout(), "Can not match filter name COther!!!\n");

  file.Write("   \n\n");
  EXPECT_FALSE(f.LoadParameterFile(file.path()));  // no word at all
  EXPECT_FALSE(f.LoadParameterFile("/nonexistent-dir/params.txt"));
  // Parameter text comes from regular files only: a directory is refused, a
  // FIFO without a writer neither hangs the reader nor changes a value.
  {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (char* p : dir.NotRegularFiles()) {
      // Reset for each path, so a change made by one refused load cannot hide behind another.
      f.nWinXNum = 5;
      EXPECT_FALSE(f.LoadParameterFile(p)) << p;
      EXPECT_EQ(f.nWinXNum, 5);
    }
  }

  // Fewer lines than keys: the values read stay, the load fails.
  file.Write("\nCF\nnWinYNum=3\n");
  // Three keys are registered but only one line follows the name. The 3 is stored before the lines
  // run out, and the update is not called.
  EXPECT_FALSE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(f.nWinYNum, 3);
  EXPECT_EQ(f.updates, 0);

  // A blank line inside a block is a line without '='.
  file.Write("\nCF\nnWinYNum=4\n\nnWinXNum=4\nnSaturateBoost=4\n");
  EXPECT_FALSE(f.LoadParameterFile(file.path()));

  // Keys in any order, a key twice counts twice.
  file.Write("\nCF\nnSaturateBoost=9\nnWinYNum=9\nnWinYNum=10\n");
  // The reader counts lines, not distinct keys: three lines satisfy three keys although nWinXNum
  // never appears. For the repeated key the later value, 10, wins.
  EXPECT_TRUE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(f.nSaturateBoost, 9);
  EXPECT_EQ(f.nWinYNum, 10);
  EXPECT_EQ(f.updates, 1);
}

// The string reader allows a block with fewer keys than registered, and the missing ones keep
// their values. The consumed count includes the blank line, so the next block's text starts
// exactly there, with LF and CRLF alike.
TEST(ParameterText, StringReaderBlockEndsAtBlankLine) {
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
    const std::string e(eol);
    const std::string block = e + "CF" + e + "nWinYNum=3;" + e + e;
    const std::string text = block + "CNext" + e;
    CTestFilter f("CF");
    f.Initialize();
    int consumed = 0;
    EXPECT_TRUE(f.LoadParameterFromString(text.c_str(), &consumed));
    EXPECT_EQ(f.nWinYNum, 3);
    EXPECT_EQ(f.nWinXNum, 8);
    EXPECT_EQ(f.nSaturateBoost, 0);
    EXPECT_EQ(consumed, static_cast<int>(block.size()));
  }
  // An empty key ends the block as well; so does the end of the text.
  CTestFilter f("CF");
  f.Initialize();
  // The line "=5" has an empty key and ends the block successfully, so nWinYNum=2 after it is not
  // read and the default 8 stays.
  EXPECT_TRUE(f.LoadParameterFromString("CF\nnWinXNum=2\n=5\nnWinYNum=2\n", nullptr));
  EXPECT_EQ(f.nWinXNum, 2);
  EXPECT_EQ(f.nWinYNum, 8);
  // White space before the name is skipped, and the last line needs no line feed.
  EXPECT_TRUE(f.LoadParameterFromString("  \t\r\nCF\nnWinYNum=5", nullptr));
  EXPECT_EQ(f.nWinYNum, 5);
}

TEST(ParameterText, StringReaderMessages) {
  struct Case {
    const char* text;
    const char* output;
  };
  // A wrong name gives a single message. Unknown keys and values out of range give their own
  // message followed by the general one, while a hex value or a missing '=' gives only the general
  // one. Empty text counts as an empty name that does not match.
  const Case cases[] = {
      {"\nCG\nnWinXNum=1\n", "Filter CF find non-matched name CG!!!\n"},
      {"", "Filter CF find non-matched name !!!\n"},
      {"\nCF\nnWinXNum=1\nnBogus=1\n",
       "Can not find parameter name nBogus!!!\nFilter CF loading parameter fail!!!\n"},
      {"\nCF\nnWinXNum=H05\n", "Filter CF loading parameter fail!!!\n"},
      {"\nCF\nnWinXNum\n", "Filter CF loading parameter fail!!!\n"},
      {"\nCF\nnWinXNum=0\n",
       "nWinXNum value 0 is out of range [1,16]!!!\nFilter CF loading parameter fail!!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CTestFilter f("CF");
    f.Initialize();
    CaptureStdout();
    EXPECT_FALSE(f.LoadParameterFromString(c.text, nullptr));
    EXPECT_EQ(GetCapturedStdout(), c.output);
  }
  CTestFilter f("CF");
  // Null text is refused even on a filter that was never initialized.
  EXPECT_FALSE(f.LoadParameterFromString(nullptr, nullptr));
}

// Words, keys and lines beyond the format's lengths are refused without
// touching memory beyond the readers' buffers.
TEST(ParameterText, OverlongInputIsRefused) {
  const std::string word(300, 'W');
  const std::string key(300, 'k');
  // Both messages show only the first 63 characters of an overlong word or key.
  const std::string w63(63, 'W');
  const std::string k63(63, 'k');
  CTestFilter f("CF");
  f.Initialize();
  TempFile file;

  file.Write("\n" + word + "\n");
  CaptureStdout();
  EXPECT_FALSE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(GetCapturedStdout(), "Can not match filter name " + w63 + "!!!\n");

  // At 102 characters this line is within the line limit, so it is the key's length that is tested
  // here.
  file.Write("\nCF\n" + key.substr(0, 100) + "=1\n");
  CaptureStdout();
  EXPECT_FALSE(f.LoadParameterFile(file.path()));
  EXPECT_EQ(GetCapturedStdout(), "Unknown Parameter " + k63 + "!!!\n");

  // The line has 11 + 400 = 411 characters. The excess is only spaces after the value, yet it
  // still makes the load fail.
  file.Write("\nCF\nnWinXNum=1;" + std::string(400, ' ') + "\nnWinYNum=1\nnSaturateBoost=1\n");
  EXPECT_FALSE(f.LoadParameterFile(file.path()));
  // A line of exactly 255 characters is still inside the format.
  const std::string line255 = "nWinXNum=1;" + std::string(255 - 11, ' ');
  file.Write("\nCF\n" + line255 + "\nnWinYNum=1\nnSaturateBoost=1\n");
  EXPECT_TRUE(f.LoadParameterFile(file.path()));

  CaptureStdout();
  EXPECT_FALSE(f.LoadParameterFromString(("\n" + word + "\n").c_str(), nullptr));
  EXPECT_EQ(GetCapturedStdout(), "Filter CF find non-matched name " + w63 + "!!!\n");

  CaptureStdout();
  EXPECT_FALSE(f.LoadParameterFromString(("\nCF\n" + key + "=1\n").c_str(), nullptr));
  EXPECT_EQ(GetCapturedStdout(),
            "Can not find parameter name " + k63 + "!!!\nFilter CF loading parameter fail!!!\n");

  CaptureStdout();
  EXPECT_FALSE(f.LoadParameterFromString(
      ("\nCF\nnWinXNum=1;" + std::string(2000, ' ') + "\n").c_str(), nullptr));
  EXPECT_EQ(GetCapturedStdout(), "Filter CF loading parameter fail!!!\n");
  // The string reader takes longer lines than the file reader: 11 + 1012 = 1023 characters pass,
  // while the 2011 above are refused.
  EXPECT_TRUE(f.LoadParameterFromString(
      ("\nCF\nnWinXNum=1;" + std::string(1023 - 11, ' ') + "\n").c_str(), nullptr));
}

// A NUL byte ends a line's text, but the line's length still counts every
// character up to its line feed against the 255-character limit; in the
// block's name word it makes a word no name equals.
TEST(ParameterText, NulBytesEndTheTextNotTheLine) {
  // Built by count, because a C string literal would end at the NUL when turned into a
  // std::string.
  const std::string nul(1, '\0');
  // 255 characters before the hidden part: without the real length, the rest
  // of the line would be read as the next key's line.
  const std::string hidden = "nWinXNum=3" + nul + std::string(244, ' ') + "nWinYNum=7\n";
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    int x, y;  // nWinXNum, nWinYNum after the load (8 and 8 before it)
  };
  // The pair with 243 and 244 filler characters marks the limit: 11 + 1 + 243 = 255 loads, one
  // more fails. A NUL within a key also hides the '=', so that line fails too.
  const Case cases[] = {
      {"over-long line hidden behind a NUL", "\nCF\n" + hidden + "nSaturateBoost=1\n", false, 8, 8},
      {"NUL ends a short line's text", "\nCF\nnWinXNum=3" + nul + "junk\nnWinYNum=4\nnSaturateBoost=1\n",
       true, 3, 4},
      {"NUL inside a key", "\nCF\nnWin" + nul + "XNum=3\nnWinYNum=4\nnSaturateBoost=1\n", false, 8, 8},
      {"255 characters with a NUL",
       "\nCF\nnWinXNum=2;" + nul + std::string(243, 'z') + "\nnWinYNum=5\nnSaturateBoost=1\n", true, 2, 5},
      {"256 characters with a NUL",
       "\nCF\nnWinXNum=2;" + nul + std::string(244, 'z') + "\nnWinYNum=5\nnSaturateBoost=1\n", false, 8, 8},
      {"NUL inside the name word", "\nCF" + nul + "X\nnWinXNum=3\nnWinYNum=4\nnSaturateBoost=1\n", false, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestFilter f("CF");
    f.Initialize();
    TempFile file;
    file.Write(c.text);
    CaptureStdout();
    EXPECT_EQ(f.LoadParameterFile(file.path()), c.ok);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(f.nWinXNum, c.x);
    EXPECT_EQ(f.nWinYNum, c.y);
    // Picks out the case whose name word contains the NUL. The message prints the word only up to
    // the NUL, so it shows CF although CF is the name expected.
    if (c.text.compare(0, 4, "\nCF" + nul) == 0) EXPECT_EQ(out, "Can not match filter name CF!!!\n");
  }
}

// AddFilter returns the new number of filters, or -1 when the name with its suffix is too long.
// The suffix renames the filter itself, so the old name no longer finds it, and a refusal leaves
// the name as it was.
TEST(FilterFlow, AddFilterSuffixIsBounded) {
  CTestFlow flow;
  flow.Initialize();
  EXPECT_EQ(flow.GetFilterCount(), 2);
  CTestFilter extra("CExtra");
  extra.Initialize();
  EXPECT_EQ(flow.AddFilter(&extra, "_2"), 3);
  EXPECT_STREQ(extra.GetFilterName(), "CExtra_2");
  EXPECT_EQ(flow.FindItem("CExtra_2"), &extra);
  EXPECT_EQ(flow.FindItem("CExtra"), nullptr);

  CTestFilter big(std::string(250, 'n').c_str());
  big.Initialize();
  EXPECT_EQ(flow.AddFilter(&big, "_suffix"), -1);  // 257 characters: refused
  EXPECT_EQ(std::string(big.GetFilterName()), std::string(250, 'n'));
  EXPECT_EQ(flow.AddFilter(&big, "_sfx"), 4);       // 254: fits
  EXPECT_EQ(flow.GetFilterCount(), 4);
  // Clear empties the list only: the filters here are local objects or members of the flow, which
  // the list does not own.
  flow.Clear();
  EXPECT_EQ(flow.GetFilterCount(), 0);
  EXPECT_EQ(flow.FindItem("CSubA"), nullptr);
}

// The flow's own block comes first, then one block per child in list order. The file reader looks
// up each child block by its name, so swapping the two blocks loads the same values.
TEST(FilterFlow, FileRoundTripDepthFirstAndAnyBlockOrder) {
  TempFile file;
  {
    CTestFlow flow;
    flow.Initialize();
    flow.bDumpDebugFile = 1;
    flow.a.nWinXNum = 2;
    flow.b.nWinXNum = 3;
    ASSERT_TRUE(flow.SaveParameterFile(file.path()));
  }
  const std::string written = file.Read();
  const std::string blockA =
      "\nCSubA\nnWinXNum=2;\trange=[1,16]\nnWinYNum=8;\trange=[1,16]\n"
      "nSaturateBoost=0;\trange=[-256,256]\n";
  const std::string blockB =
      "\nCSubB\nnWinXNum=3;\trange=[1,16]\nnWinYNum=8;\trange=[1,16]\n"
      "nSaturateBoost=0;\trange=[-256,256]\n";
  const std::string head = "\nCTestFlow\nbDumpDebugFile=1;\trange=[0,1]\n";
  EXPECT_EQ(written, head + blockA + blockB);

  for (const std::string& text : {head + blockA + blockB, head + blockB + blockA}) {
    CTestFlow flow;
    flow.Initialize();
    file.Write(text);
    EXPECT_TRUE(flow.LoadParameterFile(file.path()));
    EXPECT_EQ(flow.bDumpDebugFile, 1);
    EXPECT_EQ(flow.a.nWinXNum, 2);
    EXPECT_EQ(flow.b.nWinXNum, 3);
    EXPECT_EQ(flow.updates, 0);  // the flow's own is not called
    EXPECT_EQ(flow.a.updates, 1);
    EXPECT_EQ(flow.b.updates, 1);
  }

  CTestFlow flow;
  flow.Initialize();
  // The second block names no child of this flow, so the load fails with that name in the message.
  file.Write(head + blockA + "\nCSubC\n");
  CaptureStdout();
  EXPECT_FALSE(flow.LoadParameterFile(file.path()));
  EXPECT_EQ(GetCapturedStdout(), "Can not find filter name CSubC!!!\n");
  file.Write(head + blockA);  // second block missing
  EXPECT_FALSE(flow.LoadParameterFile(file.path()));
}

// The string reader walks the child list and expects each child's name in turn, so unlike the file
// reader it refuses swapped blocks.
TEST(FilterFlow, StringBlocksMustFollowListOrder) {
  const std::string head = "\nCTestFlow\nbDumpDebugFile=1;\trange=[0,1]\n";
  const std::string blockA = "\nCSubA\nnWinXNum=2\nnWinYNum=2\nnSaturateBoost=2\n";
  const std::string blockB = "\nCSubB\nnWinXNum=3\n\n";  // ends at the blank line
  {
    CTestFlow flow;
    flow.Initialize();
    const std::string text = head + blockA + blockB;
    int consumed = 0;
    EXPECT_TRUE(flow.LoadParameterFromString(text.c_str(), &consumed));
    // The last block ends at its blank line rather than at its key count, so that line feed is
    // consumed too and the count equals the whole size.
    EXPECT_EQ(consumed, static_cast<int>(text.size()));
    EXPECT_EQ(flow.bDumpDebugFile, 1);
    EXPECT_EQ(flow.a.nSaturateBoost, 2);
    EXPECT_EQ(flow.b.nWinXNum, 3);
    EXPECT_EQ(flow.b.nWinYNum, 8);
    EXPECT_EQ(flow.updates + flow.a.updates + flow.b.updates, 0);
  }
  {
    CTestFlow flow;
    flow.Initialize();
    CaptureStdout();
    // After the flow's own block the first child, CSubA, meets the name CSubB, and the load stops
    // there.
    EXPECT_FALSE(flow.LoadParameterFromString((head + blockB + blockA).c_str(), nullptr));
    EXPECT_EQ(GetCapturedStdout(), "Filter CSubA find non-matched name CSubB!!!\n");
  }
}

// A flow inside a flow: written depth first, read back by both readers.
TEST(FilterFlow, NestedFlowRoundTrip) {
  class COuter : public CMultiFilterProcessFlow {
   public:
    void CreateFilter() override { SetFilterName("COuter"); }
    // The children are initialized before they are added, so they join with their names and
    // parameters set, and the inner flow with its own children. The list refers to these members
    // directly, and the null suffix leaves their names unchanged.
    void CreateFilterList() override {
      inner.Initialize();
      last.Initialize();
      AddFilter(&inner, nullptr);
      AddFilter(&last, nullptr);
    }
    CTestFlow inner;
    CTestFilter last{"CLast"};
  };
  TempFile file;
  {
    COuter outer;
    outer.Initialize();
    // The three values differ from the defaults 8, 0 and 8 and sit at different depths, so a block
    // loaded into the wrong filter, or skipped, would show.
    outer.inner.a.nWinXNum = 4;
    outer.inner.b.nSaturateBoost = -9;
    outer.last.nWinYNum = 11;
    ASSERT_TRUE(outer.SaveParameterFile(file.path()));
  }
  const std::string text = file.Read();
  // The inner flow's header comes before its first child, and its last child before the outer
  // flow's next filter, which is what depth first means here.
  EXPECT_LT(text.find("\nCTestFlow\n"), text.find("\nCSubA\n"));
  EXPECT_LT(text.find("\nCSubB\n"), text.find("\nCLast\n"));

  COuter fromFile;
  fromFile.Initialize();
  ASSERT_TRUE(fromFile.LoadParameterFile(file.path()));
  COuter fromString;
  fromString.Initialize();
  int consumed = 0;
  ASSERT_TRUE(fromString.LoadParameterFromString(text.c_str(), &consumed));
  // CLast has all three keys, so reading stops before the final line feed, as with a single
  // filter.
  EXPECT_EQ(consumed, static_cast<int>(text.size()) - 1);
  for (COuter* o : {&fromFile, &fromString}) {
    EXPECT_EQ(o->inner.a.nWinXNum, 4);
    EXPECT_EQ(o->inner.b.nSaturateBoost, -9);
    EXPECT_EQ(o->last.nWinYNum, 11);
  }
}

}  // namespace
