// The template database: packing, the formats it reads, bad stored bytes,
// changes, and storage and memory faults.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_db.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tee/fingerprint/fp_platform_crypto.h"
#include "tests/tee/fp_binding_support.h"
#include "tee/fingerprint/testing/fp_matcher_double.h"
#include "tests/tee/fp_db_support.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_db_test::DbSpec;
using fp_db_test::Id;
using fp_db_test::MakeId;
using fp_db_test::OneFingerprint;
using fp_db_test::Pack;
using fp_db_test::ScriptedRandom;
using fp_db_test::StorageSnapshot;
using fp_db_test::Template;
using fp_test::Logged;
using Bytes = std::vector<uint8_t>;

// Fixture around one database, db_, which the helpers build, change and read back. SetUp records
// how many TEE allocations are live and TearDown compares after destroying db_, so a test that
// takes a template or a name from fp_tee_malloc must hand it to the database or free it itself.
class FpDb : public fp_test::TaTest {
 protected:
  void SetUp() override {
    TaTest::SetUp();
    SetLogLevel(3);
    fwk_malloc_init(0);
    fp_matcher_double_reset();
    ialgorithm_t table;
    getIalgorithm(&table, sizeof table);
    uint8_t burn[4];
    fp_secure_random(burn, sizeof burn);  // the TA's first draw is discarded
    // Taken last, so whatever the set-up above allocated is part of the baseline and does not
    // count as a leak in TearDown.
    live_ = tee_host::LiveAllocations();
  }
  void TearDown() override {
    // The database must go before the count is compared, otherwise its own blocks would be
    // reported as leaked. Tests that destroyed it themselves leave db_ null here.
    if (db_ != nullptr) fp_db_destroy(&db_);
    EXPECT_EQ(tee_host::LiveAllocations(), live_) << "leak";
    TaTest::TearDown();
  }

  static fp_template_t NewTemplate(const Bytes& bytes) {
    fp_template_t t;
    // The buffer comes from the TEE allocator because a successful add or update hands it to the
    // database, which later releases it. Until then the caller owns it and must free it with
    // fp_tee_free.
    t.template_data = static_cast<uint8_t*>(fp_tee_malloc(static_cast<uint32_t>(bytes.size())));
    memcpy(t.template_data, bytes.data(), bytes.size());
    t.template_size = static_cast<uint32_t>(bytes.size());
    return t;
  }
  static Bytes TemplateOf(const fp_template_t* t) {
    return Bytes(t->template_data, t->template_data + t->template_size);
  }
  // Stores the bytes exactly as given, without the binding that an add writes along with the
  // template. ASSERT_EQ inside a helper returns from the helper alone, so a failed write marks the
  // test as failed but the test carries on.
  static void PutObject(const char* name, const Bytes& b) {
    ASSERT_EQ(fp_tee_fs_write(name, b.data(), static_cast<uint32_t>(b.size())), 0);
  }
  // Asks for the size first, because fp_db_get_data refuses a buffer that is even one byte too
  // large or too small.
  static Bytes PackDb(fp_db_t* db) {
    uint32_t size = 0;
    EXPECT_EQ(fp_db_get_data_size(db, &size), 0);
    Bytes out(size);
    EXPECT_EQ(fp_db_get_data(db, out.data(), size), 0);
    return out;
  }
  int32_t Create(const Bytes& b) {
    return fp_db_create(&db_, b.data(), static_cast<uint32_t>(b.size()));
  }
  // Adds a template of `size` bytes; the database owns it on success. With
  // `fail_after`, the allocation after that many more fails.
  int32_t Add(uint32_t key, uint32_t size, uint8_t seed, uint32_t* index = nullptr,
              uint64_t sid = 0, int fail_after = -1) {
    // Allocated before the fault is armed, so the template's own buffer is not counted: fail_after
    // 0 hits the first allocation made inside fp_db_add_fingerprint.
    fp_template_t t = NewTemplate(Template(size, seed));
    if (fail_after >= 0) tee_host::FailAllocationsAfter(static_cast<uint32_t>(fail_after), 1);
    int32_t r = fp_db_add_fingerprint(db_, key, sid, &t, index);
    // Disarms the fault even when the add made too few allocations to reach it. Otherwise it would
    // strike some later, unrelated allocation.
    tee_host::FailAllocationsAfter(0, 0);
    // A failed add leaves the template with the caller, so it is released here. After a success
    // the same call would be a double free.
    if (r != 0) fp_tee_free(t.template_data);
    return r;
  }
  uint64_t DbId() const { return db_->database_id; }
  uint32_t Count(uint32_t key = 0) {
    // Starts at 99, which no set of five slots can hold, so a call that leaves the output
    // unwritten shows up as a wrong count instead of passing for 0.
    uint32_t n = 99;
    fp_db_get_fingerprint_count(db_, key, &n);
    return n;
  }

  fp_db_t* db_ = nullptr;
  uint32_t live_ = 0;
};

// --- packing ---------------------------------------------------------------

TEST_F(FpDb, EmptyDatabasePacksToItsThirtyThreeBytes) {
  ScriptedRandom rnd;
  // The eight bytes are queued in the host's own order and drawn straight into the id, so it reads
  // back as this value. The packed form below is independent of that: it holds the most
  // significant byte first, 01 to 08.
  rnd.QueueU64(0x0102030405060708ull);
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  EXPECT_EQ(DbId(), 0x0102030405060708ull);
  // The parts are start mark 4, version 1, matcher version 4, database id 8, set flag 4, second
  // mark 4, total size 4 and end mark 4, which makes 33. The matcher version 602 is 0x025A, and
  // with the set flag at 0 nothing stands between the total size and the end mark.
  const Bytes expected = {0xAB, 0xAD, 0x1D, 0xEA, 0x11, 0x00, 0x00, 0x02, 0x5A,
                          0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0x00, 0x00, 0x00, 0x00, 0xBE, 0xEF, 0xF0, 0x0D,
                          0x00, 0x00, 0x00, 0x00, 0xB1, 0x05, 0xF0, 0x0D};
  EXPECT_EQ(PackDb(db_), expected);
  // The size must be exact.
  Bytes big(34);
  EXPECT_EQ(fp_db_get_data(db_, big.data(), 34), -507);
  EXPECT_EQ(fp_db_get_data(db_, big.data(), 32), -507);
  uint32_t n = 0;
  // A missing write counter and a missing database are both argument errors, -501, unlike the -507
  // for a buffer of the wrong size.
  EXPECT_EQ(db_pack(db_, nullptr, 0, nullptr), -501);
  EXPECT_TRUE(Logged("fp_db db_pack, input writecounter is null!"));
  EXPECT_EQ(db_pack(nullptr, nullptr, 0, &n), -501);
}

TEST_F(FpDb, OneFingerprintPacksToItsBytesAndReadsBackToThem) {
  DbSpec spec = OneFingerprint(4000);
  const Bytes tpl = Template(4000, 1);
  {
    // The queue must follow the order in which the code draws: creation takes a database id, then
    // the first add takes the set id, the fingerprint id, a new database id and the state id.
    // Another order would put the values in the wrong fields. The scope ends the scripted source
    // before the packed bytes are read back.
    ScriptedRandom rnd;
    rnd.QueueU64(0x5555);  // the empty database's id, replaced by the add
    ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
    rnd.Queue(spec.set_id);
    rnd.Queue(spec.entries[0].fid);
    rnd.QueueU64(spec.database_id);
    rnd.Queue(spec.state_id);
    fp_template_t t = NewTemplate(tpl);
    uint32_t index = 9;
    ASSERT_EQ(fp_db_add_fingerprint(db_, 0, spec.entries[0].secure_user_id, &t, &index), 0);
    EXPECT_EQ(index, 0u);
  }
  const Bytes packed = PackDb(db_);
  // 29 is the header up to the total size. 72 is key 4, mark 4, set id 32 and state id 32. 20 is
  // the five slot flags of 4 each. 57 is fingerprint id 32, secure user id 8, template size 4,
  // name size 4 and the name with its terminator 9. The last 4 is the end mark.
  ASSERT_EQ(packed.size(), 182u);  // 29 + 72 + 20 + 57 + 4
  EXPECT_EQ(packed, Pack(spec));
  // The object: the template and its binding to the entry.
  EXPECT_EQ(StorageSnapshot().at("3361303763323931.obj"),
            fp_binding_test::AsString(fp_binding_test::BoundObject(
                tpl, 0, spec.entries[0].fid.data(), spec.entries[0].secure_user_id)));
  fp_db_destroy(&db_);

  // Destroying the database released memory but left the object in storage. That matters because
  // format 17 packs only the template's size and name, and this load has to fetch the 4000 bytes
  // from the object.
  ASSERT_EQ(Create(packed), 0);
  EXPECT_EQ(PackDb(db_), packed);
  fp_template_t* loaded = nullptr;
  ASSERT_EQ(fp_db_get_template(db_, 0, 0, &loaded), 0);
  EXPECT_EQ(TemplateOf(loaded), tpl);
  EXPECT_EQ(db_->dbFileTotalSize, 4000u);
}

// --- formats ---------------------------------------------------------------

TEST_F(FpDb, RefusedVersions) {
  // The accepted versions are 2, 3, 4, 16 and 17, so these cases sit at the edges of the gaps. The
  // log prints the number in hex, hence f for 15 and 12 for 18.
  struct Case {
    uint8_t version;
    const char* log;
  } cases[] = {{1, "fp_db Unsupported old version: 1"},
               {0, "fp_db Unknown/unsupported version: 0"},
               {5, "fp_db Unknown/unsupported version: 5"},
               {15, "fp_db Unknown/unsupported version: f"},
               {18, "fp_db Unknown/unsupported version: 12"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    DbSpec s = OneFingerprint(16);
    s.version = c.version;
    EXPECT_EQ(Create(Pack(s)), -507);
    EXPECT_EQ(db_, nullptr);
    EXPECT_TRUE(Logged(c.log));
  }
  // Not even a version byte.
  const Bytes start = {0xAB, 0xAD, 0x1D, 0xEA};
  // Four bytes hold a correct start mark and nothing more, so the load gets past the mark and
  // fails on the version. The next input has a version, but its mark ends in EB instead of EA and
  // is refused first.
  EXPECT_EQ(Create(start), -507);
  EXPECT_TRUE(Logged("fp_db Error reading database version"));
  EXPECT_EQ(Create({0xAB, 0xAD, 0x1D, 0xEB, 0x11}), -507);
  EXPECT_TRUE(Logged("fp_db Invalid DB start!"));
  EXPECT_EQ(fp_db_create(nullptr, nullptr, 0), -501);
  // No bytes with size 0 is the request for a new, empty database. No bytes with a size of 5
  // contradicts itself and is an argument error.
  EXPECT_EQ(fp_db_create(&db_, nullptr, 5), -501);
}

TEST_F(FpDb, ReadsEveryOlderFormat) {
  const Bytes tpl = Template(300, 7);
  PutObject("3a07c291", tpl);
  // -601 means the templates were made for another matcher version, and it needs an entry: the
  // same mismatch with an empty set gives 0. Formats below 16 record no matcher version and count
  // as different. Format 2 has neither database id, state id nor secure user id, and format 3
  // lacks only the state id, so the missing ids are drawn anew and a missing secure user id reads
  // as 0.
  struct Case {
    uint8_t version;
    uint32_t matcher;
    bool entry;
    int32_t result;
    bool new_id, new_state_id, sid_read;
  } cases[] = {
      {2, 602, true, -601, true, true, false},    {3, 602, true, -601, false, true, true},
      {4, 602, true, -601, false, false, true},   {16, 602, true, 0, false, false, true},
      {17, 602, true, 0, false, false, true},     {4, 602, false, 0, false, false, true},
      {17, 601, true, -601, false, false, true},  {17, 601, false, 0, false, false, true},
      {16, 603, true, -601, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " / " + std::to_string(c.matcher));
    DbSpec s = OneFingerprint(300);
    s.version = c.version;
    s.matcher_version = c.matcher;
    s.key = 4;
    s.used[0] = c.entry;
    s.entries[0].inline_template = tpl;
    ScriptedRandom rnd;
    const Id fresh = MakeId(0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
    // The database id is drawn before the state id, so it is queued first. Nothing is queued for a
    // format that stores both, and the checks below then expect the stored values.
    if (c.new_id) rnd.QueueU64(0xFEEDull);
    if (c.new_state_id) rnd.Queue(fresh);
    tee_host::ClearTrace();
    ASSERT_EQ(Create(Pack(s)), c.result);
    // -601 is a result with a database attached: the caller can still read it, as the checks below
    // do, and has to destroy it.
    ASSERT_NE(db_, nullptr);
    EXPECT_EQ(DbId(), c.new_id ? 0xFEEDull : s.database_id);
    Id got{};
    ASSERT_EQ(fp_db_get_fingerprint_set_id(db_, 4, got.data()), 0);
    EXPECT_EQ(got, s.set_id);
    ASSERT_EQ(fp_db_get_fingerprint_state_id(db_, 4, got.data()), 0);
    EXPECT_EQ(got, c.new_state_id ? fresh : s.state_id);
    EXPECT_EQ(Logged("fp_db Check template DB ALGO VER different."),
              c.version < 16 || c.matcher != 602);
    if (c.entry) {
      uint64_t sid = 1;
      ASSERT_EQ(fp_db_get_secure_user_id(db_, 4, 0, &sid), 0);
      EXPECT_EQ(sid, c.sid_read ? s.entries[0].secure_user_id : 0u);
      fp_template_t* t = nullptr;
      ASSERT_EQ(fp_db_get_template(db_, 4, 0, &t), 0);
      EXPECT_EQ(TemplateOf(t), tpl);
      EXPECT_EQ(db_->dbFileTotalSize, 300u);
    }
    EXPECT_EQ(Logged("fp_db Check template DB ALGO VER failed!!!!! template_cnt:1"), c.result == -601);
    EXPECT_EQ(Logged("fp_db Current version: " + std::to_string(c.version) + " upgrading to 4"),
              c.version < 4);
    fp_db_destroy(&db_);
  }
}

// Bytes the format allows but that must not be believed.
TEST_F(FpDb, StoredSizesAndNamesAreChecked) {
  PutObject("3a07c291", Template(100, 2));
  // Each case alters the description before packing, the packed bytes afterwards, or both. For
  // example, 0x7F at offset 137 is the top byte of the inline size in format 4 and turns 8 into
  // 0x7F000008, far beyond the data.
  struct Case {
    const char* what;
    std::function<void(DbSpec&)> change;
    std::function<void(Bytes&)> patch;
    int32_t result;
  } cases[] = {
      {"inline template longer than the data",
       [](DbSpec& s) { s.version = 4; s.entries[0].inline_template = Template(8, 1); },
       [](Bytes& b) { b[137] = 0x7F; }, -507},
      {"inline template size 0", [](DbSpec& s) { s.version = 4; }, nullptr, -504},
      {"name size 0", nullptr, [](Bytes& b) { b[152] = 0; }, -504},
      {"name without terminator", nullptr, [](Bytes& b) { b[161] = 'x'; }, -507},
      {"empty name", [](DbSpec& s) { s.entries[0].name = ""; }, nullptr, -507},
      {"name of 64 characters", [](DbSpec& s) { s.entries[0].name = std::string(64, 'a'); },
       nullptr, -507},
      {"set flag 2", nullptr, [](Bytes& b) { b[20] = 2; }, -507},
      {"entry state 2", nullptr, [](Bytes& b) { b[104] = 2; }, -507},
  };
  // Offsets in the one-fingerprint database: the set flag ends at 20, the
  // entry state at 104, the name size at 152, the name at 161; in format 4
  // the inline template size starts at 137.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DbSpec s = OneFingerprint(100);
    if (c.change) c.change(s);
    Bytes b = Pack(s);
    if (c.patch) c.patch(b);
    EXPECT_EQ(Create(b), c.result);
    // The results here are plain failures, so unlike -601 they hand out no database and there is
    // nothing to destroy before the next case.
    EXPECT_EQ(db_, nullptr);
  }
  // The loaded size is the object's whatever the database recorded (total
  // included).
  DbSpec s = OneFingerprint(7);
  s.total_size = 12345;
  // Both recorded sizes are wrong on purpose, 7 for the entry and 12345 for the total. The object
  // holds 100 bytes, so the entry's size and the total both become 100, and the mismatch is only
  // logged.
  ASSERT_EQ(Create(Pack(s)), 0);
  fp_template_t* t = nullptr;
  ASSERT_EQ(fp_db_get_template(db_, 0, 0, &t), 0);
  EXPECT_EQ(TemplateOf(t), Template(100, 2));
  EXPECT_EQ(db_->dbFileTotalSize, 100u);
  EXPECT_TRUE(Logged("fp_db file_size:100 is larger than ftemplate->size:7"));
}

// A stored entry may only name the object its own fingerprint id gives, once
// in the set: any other name could be another finger's template or another
// group's database. Such an entry is left out at load and its object is
// neither read nor removed.
TEST_F(FpDb, NamesOtherThanTheEntrysOwnAreRefusedAtLoad) {
  const Bytes tpl = Template(80, 6);
  // 63 characters and a terminator is the longest name that passes the length check, since 64
  // characters fail the whole load with -507. This one gets as far as the comparison with the
  // entry's id.
  const std::string long_name(63, 'b');
  PutObject("3a07c291", tpl);
  PutObject("3a07c290", Template(80, 7));
  PutObject("user_data_1", Template(33, 8));
  PutObject(long_name.c_str(), Template(20, 9));
  const auto stored = StorageSnapshot();
  // The names are near misses of 3a07c291: another last digit, upper case, one character short,
  // one too many. The other two are objects that exist but are no template of this entry. The
  // comparison must be exact for all of them to be refused.
  for (const std::string name : {std::string("3a07c290"), std::string("3A07C291"), std::string("3a07c29"),
                                 std::string("3a07c2910"), std::string("user_data_1"), long_name}) {
    SCOPED_TRACE(name);
    DbSpec s = OneFingerprint(80);
    s.entries[0].name = name;
    ASSERT_EQ(Create(Pack(s)), 0);
    // Dropping the only entry leaves no set, and a database that loses its set gets a new id, so
    // the id no longer matches the stored one.
    EXPECT_EQ(db_->fingerprint_set, nullptr) << "the only entry is left out, and its set";
    EXPECT_NE(DbId(), s.database_id);
    EXPECT_TRUE(Logged("fp_db db_unpack_v2_v3_v4_vx: entry 0 names " + name + ", not its own template: refused"));
    fp_db_destroy(&db_);
    EXPECT_EQ(StorageSnapshot(), stored);
  }

  // Two entries naming one object: the second is left out, whether its name
  // is not its own (a one-bit change of its id) or its id begins as the
  // first one's; removing it is refused and the first keeps its template.
  for (const Id& second : {MakeId(0x3a, 0x07, 0xc2, 0x93, 0x66), MakeId(0x3a, 0x07, 0xc2, 0x91, 0x77)}) {
    DbSpec s = OneFingerprint(80);
    s.used = {true, true, false, false, false};
    s.entries[1] = s.entries[0];
    s.entries[1].fid = second;
    ASSERT_EQ(Create(Pack(s)), 0);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(db_->fingerprint_set->fingerprints[1].state, FP_DB_ENTRY_FREE);
    // Slot 1 was freed at load, so deleting it finds nothing, -509. If it had been kept, the
    // deletion would have removed the object that slot 0 still uses.
    EXPECT_EQ(fp_db_delete_fingerprint(db_, 0, 1), -509);
    fp_template_t* t = nullptr;
    ASSERT_EQ(fp_db_get_template(db_, 0, 0, &t), 0);
    EXPECT_EQ(TemplateOf(t), tpl);
    fp_db_destroy(&db_);
    EXPECT_EQ(StorageSnapshot(), stored);
  }

  // Whatever name an entry holds in memory, a removal only ever removes the
  // object of its own id.
  ASSERT_EQ(Create(Pack(OneFingerprint(80))), 0);
  // The name is swapped in memory because the load would have refused it. The old buffer is freed
  // first and the new one comes from fp_tee_malloc, as the entry will release it; 12 is the 11
  // characters plus the terminator. The deletion succeeds and frees the slot, yet storage stays as
  // it was, with 3a07c291 still there too.
  fp_fingerprint_t& fp = db_->fingerprint_set->fingerprints[0];
  fp_tee_free(fp.file_name);
  fp.file_name_size = 12;
  fp.file_name = static_cast<char*>(fp_tee_malloc(fp.file_name_size));
  memcpy(fp.file_name, "user_data_1", 12);
  EXPECT_EQ(fp_db_delete_fingerprint(db_, 0, 0), 0);
  EXPECT_EQ(StorageSnapshot(), stored);
  EXPECT_TRUE(Logged("fp_db fp_db_release_entry: user_data_1 is not the entry's template, kept"));
}

// Every truncation and every single-byte change of a format-17 and a
// format-4 database: a clear result, nothing leaked, storage unchanged.
TEST_F(FpDb, DamagedDatabasesFailCleanly) {
  PutObject("3a07c291", Template(200, 4));
  DbSpec v17 = OneFingerprint(200);
  DbSpec v4 = OneFingerprint(200);
  v4.version = 4;
  v4.entries[0].inline_template = Template(40, 5);
  const std::set<int32_t> allowed = {0, -501, -504, -507, -515, -601};
  const auto before = StorageSnapshot();
  // Counted again here so that every input is checked for leaks on its own, not just the sum at
  // the end.
  const uint32_t live = tee_host::LiveAllocations();
  SetLogLevel(0);
  for (const Bytes& good : {Pack(v17), Pack(v4)}) {
    std::vector<Bytes> inputs;
    // For an input of n bytes this gives n truncations, from empty to one byte short, and then n
    // times 255 changed copies. The 182 bytes of format 17 make 46592 inputs and the 201 bytes of
    // format 4 make 51456.
    for (size_t n = 0; n < good.size(); ++n) inputs.emplace_back(good.begin(), good.begin() + n);
    for (size_t i = 0; i < good.size(); ++i) {
      for (int v = 0; v < 256; ++v) {
        if (v == good[i]) continue;
        Bytes b = good;
        b[i] = static_cast<uint8_t>(v);
        inputs.push_back(b);
      }
    }
    int bad = 0;
    for (const Bytes& in : inputs) {
      int32_t r = fp_db_create(&db_, in.data(), static_cast<uint32_t>(in.size()));
      bool handed_out = db_ != nullptr;
      if (handed_out) fp_db_destroy(&db_);
      // An input is wrong if its result is not in the list, if it leaves an allocation behind, or
      // if a database was handed out for anything but 0 and -601. The counter comes last in the
      // condition, so it counts wrong inputs only and limits the reports to three for each good
      // database.
      if ((allowed.count(r) == 0 || handed_out != (r == 0 || r == -601) ||
           tee_host::LiveAllocations() != live) &&
          bad++ < 3) {
        ADD_FAILURE() << "result " << r << " for " << tee_test::ToHex(in.data(), in.size());
      }
    }
  }
  EXPECT_EQ(StorageSnapshot(), before);
}

// --- changes ---------------------------------------------------------------

TEST_F(FpDb, AddAndDeleteRenewTheIdAsTheSetChanges) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  // Seeded with the empty database's id, so the first add must change it as well. insert reports
  // false in its second member if an id was seen before.
  std::set<uint64_t> ids = {DbId()};
  for (uint32_t i = 0; i < 5; ++i) {
    uint32_t index = 9;
    ASSERT_EQ(Add(3, 10 + i, static_cast<uint8_t>(i), &index, 100 + i), 0);
    EXPECT_EQ(index, i);
    EXPECT_TRUE(ids.insert(DbId()).second) << "add " << i << " kept the id";
  }
  EXPECT_EQ(db_->dbFileTotalSize, 10u + 11 + 12 + 13 + 14);
  const uint64_t full = DbId();
  EXPECT_EQ(Add(3, 20, 9), -506);
  EXPECT_EQ(DbId(), full);
  // The set is still full at this point, so -501 and not -506 shows that the key is compared
  // before a free slot is looked for.
  EXPECT_EQ(Add(4, 20, 9), -501);  // another group's key
  EXPECT_EQ(StorageSnapshot().size(), 5u);

  // Deletions keep the id as long as an entry remains. Only the fifth one, which also removes the
  // set, renews it.
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(fp_db_delete_fingerprint(db_, 3, i), 0);
    EXPECT_EQ(DbId(), full);
    EXPECT_EQ(Count(3), 4 - i);
  }
  // Slot 4 is the one left, and its template had 10 + 4 bytes.
  EXPECT_EQ(db_->dbFileTotalSize, 14u);
  EXPECT_EQ(fp_db_delete_fingerprint(db_, 3, 0), -509);  // already free
  ASSERT_EQ(fp_db_delete_fingerprint(db_, 3, 4), 0);
  EXPECT_NE(DbId(), full);
  EXPECT_EQ(db_->fingerprint_set, nullptr);
  EXPECT_EQ(db_->dbFileTotalSize, 0u);
  EXPECT_TRUE(StorageSnapshot().empty());

  // Removing a set removes every object; the id stays (callers renew it).
  ASSERT_EQ(Add(3, 10, 1), 0);
  ASSERT_EQ(Add(3, 10, 2), 0);
  const uint64_t id = DbId();
  EXPECT_EQ(fp_db_remove_set(db_, 4), -509);
  EXPECT_EQ(fp_db_remove_set(db_, 3), 0);
  EXPECT_EQ(DbId(), id);
  EXPECT_EQ(db_->fingerprint_set, nullptr);
  EXPECT_TRUE(StorageSnapshot().empty());
  EXPECT_EQ(fp_db_remove_set(db_, 3), -509);
}

TEST_F(FpDb, Accessors) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  // A zeroed database has no set. Counting in it is a success with 0 for any key, while the
  // lookups below that need a set return -509.
  fp_db_t empty = {};
  uint32_t none = 5;
  EXPECT_EQ(fp_db_get_fingerprint_count(&empty, 7, &none), 0);  // a group's first enrolment
  EXPECT_EQ(none, 0u);
  ASSERT_EQ(Add(7, 10, 1, nullptr, 0xA), 0);
  ASSERT_EQ(Add(7, 10, 2, nullptr, 0xB), 0);
  ASSERT_EQ(Add(7, 10, 3, nullptr, 0xC), 0);
  ASSERT_EQ(fp_db_delete_fingerprint(db_, 7, 1), 0);  // slots 0 and 2 used
  fp_fingerprint_set_t* set = db_->fingerprint_set;
  const uint32_t fid2 = trim_id_32(set->fingerprints[2].fingerprint_id);

  fp_db_t* db = db_;
  fp_fingerprint_set_t* s = nullptr;
  fp_fingerprint_t* f = nullptr;
  fp_template_t* t = nullptr;
  fp_template_t* ts[5] = {};
  uint8_t id[32];
  uint64_t sid = 0;
  uint32_t n = 0, idx[5] = {9, 9, 9, 9, 9};
  const uint32_t two[2] = {0, 2}, bad_index[2] = {0, 5}, free_entry[2] = {0, 1};
  // The calls run in table order on the same database, and the lambdas capture by reference, so
  // their outputs stay in the locals above. The secure user id 0x77 set here is read again after
  // the loop. An index of 5 or more is an argument error, -501, while a free slot or another
  // group's key is "not found", -509.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
  } cases[] = {
      {"set", [&] { return fp_db_get_set(db, 7, &s); }, 0},
      {"set, other key", [&] { return fp_db_get_set(db, 8, &s); }, -509},
      {"set, no database", [&] { return fp_db_get_set(nullptr, 7, &s); }, -501},
      {"set, no set", [&] { return fp_db_get_set(&empty, 7, &s); }, -509},
      {"fingerprint", [&] { return fp_db_get_fingerprint(db, 7, 2, &f); }, 0},
      {"fingerprint, free", [&] { return fp_db_get_fingerprint(db, 7, 1, &f); }, -509},
      {"fingerprint, index 5", [&] { return fp_db_get_fingerprint(db, 7, 5, &f); }, -501},
      {"fingerprint, other key", [&] { return fp_db_get_fingerprint(db, 6, 0, &f); }, -509},
      {"id", [&] { return fp_db_get_fingerprint_id(db, 7, 2, id); }, 0},
      {"id, free", [&] { return fp_db_get_fingerprint_id(db, 7, 3, id); }, -509},
      {"secure id", [&] { return fp_db_get_secure_user_id(db, 7, 2, &sid); }, 0},
      {"secure id, index 5", [&] { return fp_db_get_secure_user_id(db, 7, 5, &sid); }, -501},
      {"set secure id", [&] { return fp_db_set_secure_user_id(db, 7, 0, 0x77); }, 0},
      {"set secure id, free", [&] { return fp_db_set_secure_user_id(db, 7, 4, 1); }, -509},
      {"set id, other key", [&] { return fp_db_get_fingerprint_set_id(db, 1, id); }, -509},
      {"state id, other key", [&] { return fp_db_get_fingerprint_state_id(db, 1, id); }, -509},
      {"count", [&] { return fp_db_get_fingerprint_count(db, 7, &n); }, 0},
      {"count, other key", [&] { return fp_db_get_fingerprint_count(db, 8, &n); }, 0},
      {"indices, max 0", [&] { return fp_db_get_indices(db, 7, idx, 0, &n); }, -501},
      {"indices, max 6", [&] { return fp_db_get_indices(db, 7, idx, 6, &n); }, -501},
      {"indices, max 1", [&] { return fp_db_get_indices(db, 7, idx, 1, &n); }, 0},
      {"indices, other key", [&] { return fp_db_get_indices(db, 8, idx, 5, &n); }, -509},
      {"indices", [&] { return fp_db_get_indices(db, 7, idx, 5, &n); }, 0},
      {"template", [&] { return fp_db_get_template(db, 7, 0, &t); }, 0},
      {"template, free", [&] { return fp_db_get_template(db, 7, 1, &t); }, -509},
      {"templates", [&] { return fp_db_get_templates(db, 7, two, 2, ts); }, 0},
      {"templates, index 5", [&] { return fp_db_get_templates(db, 7, bad_index, 2, ts); }, -501},
      {"templates, free", [&] { return fp_db_get_templates(db, 7, free_entry, 2, ts); }, -509},
      {"templates, count 0", [&] { return fp_db_get_templates(db, 7, two, 0, ts); }, -501},
      {"templates, count 6", [&] { return fp_db_get_templates(db, 7, two, 6, ts); }, -501},
      {"id32", [&] { return fp_db_get_index_of_id32(db, fid2, &n); }, 0},
      {"id32, unknown", [&] { return fp_db_get_index_of_id32(db, fid2 + 1, &n); }, -509},
      {"id32, no set", [&] { return fp_db_get_index_of_id32(&empty, fid2, &n); }, -509},
      {"first, free", [&] { return fp_db_set_template_first(db, 7, 1); }, -509},
      {"first, index 5", [&] { return fp_db_set_template_first(db, 7, 5); }, -501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tee_host::ClearTrace();
    EXPECT_EQ(c.call(), c.result);
    // Counting with another key is left out by the result check: it succeeds with 0, so no key
    // mismatch is expected in the log.
    if (std::string(c.what).find("other key") != std::string::npos && c.result != 0) {
      EXPECT_TRUE(Logged("set->fingerprint_set_key:7, fingerprint_set_key:"));
    }
  }
  // Outputs of the successful calls.
  EXPECT_EQ(fp_db_get_indices(db, 7, idx, 5, &n), 0);
  EXPECT_EQ(n, 2u);
  // The array started as all 9, so the zeros after the first two show that the unused places are
  // cleared. Only n tells them apart from slot 0.
  EXPECT_EQ(std::vector<uint32_t>(idx, idx + 5), (std::vector<uint32_t>{0, 2, 0, 0, 0}));
  EXPECT_EQ(fp_db_get_fingerprint_count(db, 8, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fp_db_get_index_of_id32(db, fid2, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(Logged("index:2"));
  EXPECT_EQ(fp_db_get_templates(db, 7, two, 2, ts), 0);
  // The returned pointers lead into the set itself and are not copies, so they follow the slot and
  // not the finger once entries are moved.
  EXPECT_EQ(ts[1], &set->fingerprints[2].ftemplate);
  EXPECT_EQ(fp_db_get_secure_user_id(db, 7, 0, &sid), 0);
  EXPECT_EQ(sid, 0x77u);

  // Moving the last used entry first: [A, -, B] becomes [B, A, -].
  const uint8_t* a_tpl = set->fingerprints[0].ftemplate.template_data;
  ASSERT_EQ(fp_db_set_template_first(db, 7, 2), 0);
  EXPECT_EQ(trim_id_32(set->fingerprints[0].fingerprint_id), fid2);
  EXPECT_EQ(set->fingerprints[1].ftemplate.template_data, a_tpl);
  EXPECT_EQ(set->fingerprints[2].state, FP_DB_ENTRY_FREE);
  EXPECT_TRUE(Logged("fp_db fp_db_set_template_first: match index:2, move it first."));
  EXPECT_EQ(fp_db_get_index_of_id32(db, fid2, &n), 0);
  EXPECT_EQ(n, 0u);
}

// --- faults ----------------------------------------------------------------

TEST_F(FpDb, EveryFailedAllocationFailsCleanly) {
  PutObject("3a07c291", Template(64, 1));
  PutObject("5e11ab1e", Template(64, 2));
  DbSpec s = OneFingerprint(64);
  s.used[3] = true;
  s.entries[3] = s.entries[0];
  s.entries[3].fid = MakeId(0x5e, 0x11, 0xab, 0x1e, 0);
  s.entries[3].name = "5e11ab1e";
  const Bytes packed = Pack(s);
  const auto stored = StorageSnapshot();
  SetLogLevel(0);
  bool done = false;
  // Fails the first allocation, then the second, and so on, until k passes the number the load
  // makes and it succeeds. That covers each allocation once without knowing how many there are.
  // The limit of 40 ends the loop if the load never succeeds.
  for (uint32_t k = 0; !done; ++k) {
    SCOPED_TRACE(k);
    tee_host::FailAllocationsAfter(k, 1);
    int32_t r = Create(packed);
    tee_host::FailAllocationsAfter(0, 0);
    done = r == 0;
    if (!done) {
      EXPECT_EQ(r, -504);
      EXPECT_EQ(db_, nullptr);
    }
    ASSERT_LT(k, 40u);
  }
  EXPECT_EQ(StorageSnapshot(), stored);
  EXPECT_EQ(Count(), 2u);
  const Bytes before = PackDb(db_);

  done = false;
  for (uint32_t k = 0; !done; ++k) {
    SCOPED_TRACE(k);
    int32_t r = Add(0, 30, 9, nullptr, 0, static_cast<int>(k));
    done = r == 0;
    if (!done) {
      EXPECT_EQ(r, -504);
      // Equal packed bytes mean that the database id, the state id and the total size are also
      // unchanged, not just the entries. A new id is thus kept only when the whole add succeeds.
      EXPECT_EQ(PackDb(db_), before);
      EXPECT_EQ(StorageSnapshot(), stored);
    }
    ASSERT_LT(k, 40u);
  }
  EXPECT_EQ(Count(), 3u);

  // The first add into an empty database: a set made for it goes again.
  fp_db_destroy(&db_);
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  // One allocation is let through and the next one fails.
  EXPECT_EQ(Add(0, 30, 9, nullptr, 0, 1), -504);
  EXPECT_EQ(db_->fingerprint_set, nullptr);
}

TEST_F(FpDb, FailedTemplateWritesChangeNothing) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  ASSERT_EQ(Add(0, 40, 1), 0);
  const Bytes before = PackDb(db_);
  const auto stored = StorageSnapshot();

  tee_host::FailStorageWritesAfter(0);
  EXPECT_EQ(Add(0, 40, 2), -514);
  EXPECT_TRUE(Logged("db_write_template_file failed"));
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(db_->fingerprint_set->fingerprints[1].state, FP_DB_ENTRY_FREE);
  EXPECT_EQ(PackDb(db_), before);
  EXPECT_EQ(StorageSnapshot(), stored);

  // An update whose write fails keeps the old template in memory and object.
  fp_template_t fresh = NewTemplate(Template(70, 5));
  // The fault has to be armed again, as it does not outlast the write it fails: the update further
  // down succeeds with nothing cleared in between.
  tee_host::FailStorageWritesAfter(0);
  EXPECT_EQ(fp_db_update_finger_template(db_, 0, 0, &fresh), -514);
  EXPECT_TRUE(Logged("fp_tee_fs_write failed, result["));
  fp_template_t* t = nullptr;
  ASSERT_EQ(fp_db_get_template(db_, 0, 0, &t), 0);
  EXPECT_EQ(TemplateOf(t), Template(40, 1));
  EXPECT_EQ(StorageSnapshot(), stored);
  // A free slot gives -516 here, not the -509 of the lookups. Neither failed update takes over the
  // new template, so the same buffer can be passed once more below.
  EXPECT_EQ(fp_db_update_finger_template(db_, 0, 1, &fresh), -516);  // free entry

  ASSERT_EQ(fp_db_update_finger_template(db_, 0, 0, &fresh), 0);
  // t still points at the entry's template in slot 0, so it shows the new bytes without being
  // fetched again. The total goes from 40 to 70, as the old size is taken off before the new one
  // counts.
  EXPECT_EQ(TemplateOf(t), Template(70, 5));
  EXPECT_EQ(db_->dbFileTotalSize, 70u);
  const Bytes written = Template(70, 5);
  const fp_fingerprint_t& entry = db_->fingerprint_set->fingerprints[0];
  EXPECT_EQ(StorageSnapshot().begin()->second,
            fp_binding_test::AsString(fp_binding_test::BoundObject(
                written, 0, entry.fingerprint_id, entry.secure_user_id)));
}

TEST_F(FpDb, CrashDuringAnAddLosesNoOtherFinger) {
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  ASSERT_EQ(Add(0, 40, 1), 0);
  // Packed before the add, these bytes play the database as it was last saved. After the crash and
  // restart they must still match the objects in storage.
  const Bytes packed = PackDb(db_);
  const auto stored = StorageSnapshot();
  tee_host::CrashStorageAfter(0);
  EXPECT_EQ(Add(0, 40, 2), -514);
  EXPECT_EQ(Count(), 1u);
  fp_db_destroy(&db_);
  tee_host::Reboot();
  EXPECT_EQ(StorageSnapshot(), stored);
  ASSERT_EQ(Create(packed), 0);
  EXPECT_EQ(PackDb(db_), packed);
}

TEST_F(FpDb, OnlyAMissingOrEmptyObjectDropsItsEntry) {
  const Bytes tpl = Template(90, 8);
  PutObject("3a07c291", tpl);
  PutObject("e0e0e0e0", {});
  DbSpec s = OneFingerprint(90);
  s.used = {true, true, false, false, false};
  s.entries[1] = s.entries[0];
  s.entries[0].fid = MakeId(0xde, 0xad, 0xbe, 0xef, 1);
  s.entries[0].name = "deadbeef";  // missing
  s.total_size = 999;
  const Bytes packed = Pack(s);
  // Slot 0 names an object that does not exist and is dropped, while slot 1 loads. One entry is
  // left, so the set and the database id stay, and the total is counted anew as 90 in place of the
  // recorded 999.
  ASSERT_EQ(Create(packed), 0);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(db_->fingerprint_set->fingerprints[0].state, FP_DB_ENTRY_FREE);
  fp_template_t* t = nullptr;
  ASSERT_EQ(fp_db_get_template(db_, 0, 1, &t), 0);
  EXPECT_EQ(TemplateOf(t), tpl);
  EXPECT_EQ(db_->dbFileTotalSize, 90u);
  EXPECT_EQ(DbId(), s.database_id);
  EXPECT_TRUE(Logged("db_get_template_from_file failed with error -509"));
  fp_db_destroy(&db_);

  // An empty object goes with its entry; with no entry left the set goes
  // and the id is renewed.
  s.used = {true, false, false, false, false};
  s.entries[0].fid = MakeId(0xe0, 0xe0, 0xe0, 0xe0, 1);
  s.entries[0].name = "e0e0e0e0";
  ASSERT_EQ(Create(Pack(s)), 0);
  EXPECT_EQ(db_->fingerprint_set, nullptr);
  EXPECT_NE(DbId(), s.database_id);
  EXPECT_EQ(fp_tee_fs_exist("e0e0e0e0"), FP_FS_NOT_EXIST);
  fp_db_destroy(&db_);

  // A template object that cannot be read fails the load and stays.
  for (bool at_read : {false, true}) {
    SCOPED_TRACE(at_read);
    tee_host::FailObjectReads("3a07c291", TEE_ERROR_STORAGE_NOT_AVAILABLE, at_read);
    const auto stored = StorageSnapshot();
    // Here the object exists but cannot be read, so dropping its entry would lose a finger to a
    // passing fault. The whole load fails instead, and the same bytes load again once the fault is
    // cleared.
    EXPECT_EQ(Create(packed), -515);
    EXPECT_EQ(db_, nullptr);
    EXPECT_EQ(StorageSnapshot(), stored);
    tee_host::ClearReadFaults();
  }
  ASSERT_EQ(Create(packed), 0);
  EXPECT_EQ(Count(), 1u);
}

TEST_F(FpDb, NewIdsAreNeverZeroOrTaken) {
  PutObject("0b0b0b0b", Template(5, 1));  // another group's template
  const auto other = StorageSnapshot();
  ScriptedRandom rnd;
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  const Id first = MakeId(0x11, 0x22, 0x33, 0x44, 0);
  // Creation has already drawn its id from the fixed stream, so the queue starts with the first
  // add: its set id, then its fingerprint id. The second add finds a set and draws no set id, so
  // its first draw is already a fingerprint id.
  rnd.Queue(MakeId(1, 1, 1, 1, 1));  // set id
  rnd.Queue(first);
  ASSERT_EQ(Add(0, 8, 1), 0);
  const Id good = MakeId(0x66, 0x77, 0x88, 0x99, 2);
  // Only the first four bytes decide, since they give both the 32-bit id and the object's name.
  // The other 28 bytes differ in these three ids, and each is still refused and drawn again until
  // the fourth is accepted.
  rnd.Queue(MakeId(0, 0, 0, 0, 0xAB));  // fid32 0
  rnd.Queue(MakeId(0x11, 0x22, 0x33, 0x44, 0xCD));  // an entry's
  rnd.Queue(MakeId(0x0b, 0x0b, 0x0b, 0x0b, 0xEF));  // an existing object's
  rnd.Queue(good);
  uint32_t index = 0;
  ASSERT_EQ(Add(0, 8, 2, &index), 0);
  Id got{};
  ASSERT_EQ(fp_db_get_fingerprint_id(db_, 0, index, got.data()), 0);
  EXPECT_EQ(got, good);
  EXPECT_EQ(StorageSnapshot().at("3062306230623062.obj"), other.at("3062306230623062.obj"));

  // Storage that cannot tell whether a name is taken fails the add.
  const Id next = MakeId(0x12, 0x34, 0x56, 0x78, 3);
  rnd.Queue(next);
  tee_host::FailObjectReads("12345678", TEE_ERROR_STORAGE_NOT_AVAILABLE);
  EXPECT_EQ(Add(0, 8, 3), -514);
  EXPECT_EQ(Count(), 2u);
}

TEST_F(FpDb, ReleasedMemoryHoldsNoTemplateOrId) {
  std::vector<Bytes> freed;
  // The hook sees a block at the moment it is released, so the copy shows whether the contents
  // were wiped before the free.
  tee_host::SetFreeHook([&](const void* p, uint32_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    freed.emplace_back(b, b + n);
  });
  std::vector<Bytes> secrets;
  const auto remember_ids = [&] {
    uint64_t id = DbId();
    secrets.emplace_back(reinterpret_cast<uint8_t*>(&id), reinterpret_cast<uint8_t*>(&id) + 8);
    for (const fp_fingerprint_t& f : db_->fingerprint_set->fingerprints) {
      if (f.state == FP_DB_ENTRY_USED) {
        secrets.emplace_back(f.fingerprint_id, f.fingerprint_id + 32);
        // Eight characters without the terminator, so the name is found in a freed block whatever
        // byte follows it.
        secrets.emplace_back(f.file_name, f.file_name + 8);
      }
    }
    secrets.emplace_back(db_->fingerprint_set->fingerprint_set_id,
                         db_->fingerprint_set->fingerprint_set_id + 32);
  };
  ASSERT_EQ(fp_db_create(&db_, nullptr, 0), 0);
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_EQ(Add(0, 64, i), 0);
    secrets.push_back(Template(64, i));
  }
  fp_template_t fresh = NewTemplate(Template(64, 9));
  secrets.push_back(Template(64, 9));
  ASSERT_EQ(fp_db_update_finger_template(db_, 0, 1, &fresh), 0);
  // Called before anything is deleted, while all three entries and their names can still be read.
  // The second call below picks up the ids held after the reload.
  remember_ids();
  const Bytes packed = PackDb(db_);
  ASSERT_EQ(fp_db_delete_fingerprint(db_, 0, 0), 0);
  fp_db_destroy(&db_);
  ASSERT_EQ(Create(packed), 0);  // entry 0's object is gone: dropped
  remember_ids();
  ASSERT_EQ(fp_db_remove_set(db_, 0), 0);
  fp_db_destroy(&db_);
  // The hook refers to the local list of freed blocks, so it must be removed before that list goes
  // out of scope.
  tee_host::SetFreeHook(nullptr);

  ASSERT_FALSE(freed.empty());
  for (const Bytes& block : freed) {
    for (const Bytes& s : secrets) {
      // std::search returns the end of the block when the secret does not occur in it.
      ASSERT_EQ(std::search(block.begin(), block.end(), s.begin(), s.end()), block.end())
          << "a freed block of " << block.size() << " bytes holds " << tee_test::ToHex(s.data(), s.size());
    }
  }
}

TEST_F(FpDb, NamesAndByteOrder) {
  const uint8_t id[4] = {0x3A, 0x07, 0xC2, 0x91};
  char name[9];
  db_generate_file_name(id, name);
  EXPECT_STREQ(name, "3a07c291");
  EXPECT_EQ(trim_id_32(id), 0x3A07C291u);
  uint8_t buf[12] = {};
  uint32_t n = 0;
  EXPECT_EQ(pack_uint64(buf, sizeof buf, &n, 0x0102030405060708ull), 0);
  EXPECT_EQ(pack_uint32(buf, sizeof buf, &n, 0xA1B2C3D4u), 0);
  // The 8 and 4 bytes above fill the buffer, so one more value does not fit. The failed call
  // leaves the count at 12 and the bytes as they were.
  EXPECT_EQ(pack_uint32(buf, sizeof buf, &n, 1), -507);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(tee_test::ToHex(buf, 12), "0102030405060708a1b2c3d4");
  uint32_t pos = 0, v32 = 0;
  uint64_t v64 = 0;
  EXPECT_EQ(unpack_uint64(buf, 12, &pos, &v64), 0);
  EXPECT_EQ(v64, 0x0102030405060708ull);
  // The position is 8 after the 64-bit value. The stored number differs from the expected one in
  // its last digit only, and the log gives both along with that position.
  EXPECT_EQ(unpack_verify_uint32(buf, 12, &pos, 0xA1B2C3D5u), -507);
  EXPECT_TRUE(Logged("expected a1b2c3d5 actual: a1b2c3d4 position: (8)"));
  // From 9, a 32-bit value would need bytes 9 to 12, but the last one is 11. The read is refused
  // and the position does not move.
  pos = 9;
  EXPECT_EQ(unpack_uint32(buf, 12, &pos, &v32), -507);
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(unpack_uint32(nullptr, 12, &pos, &v32), -501);
  EXPECT_EQ(fp_db_release_work_path(), 0);
}

}  // namespace
