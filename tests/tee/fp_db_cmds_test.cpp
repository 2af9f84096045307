// The database commands through a client session: the active group, load
// and store with their storage faults and crashes, inspection, removal,
// wrapped templates to and from the normal world, collected blocks.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_ta_config.h"
#include "tee/fingerprint/fp_ta_db_fs.h"
#include "tests/tee/fp_db_cmds_support.h"

namespace {

using fp_cmd_test::Bytes;
using fp_cmd_test::Reply;
using fp_db_test::DbSpec;
using fp_db_test::StorageSnapshot;
using fp_db_test::Template;
using fp_test::Logged;

// Adds enrolment and a wholeness check to the client session. `tpls_` links the two: Enrolled
// records each template it adds, and ListedFingersAreWhole accepts nothing that is not recorded
// there. A test that sets up its database another way must fill `tpls_` itself before calling the
// check.
class DbCommands : public fp_cmd_test::DbClient {
 protected:
  // Group 0 loaded with fingers of the given template sizes, stored.
  void Enrolled(const std::vector<uint32_t>& sizes) {
    // The group comes first because it sets the object path that Load reads. The store at the end
    // leaves memory and storage equal, so a test can take a snapshot as its baseline.
    ASSERT_EQ(SetGroup(0), 0);
    ASSERT_EQ(Load(), 0);
    for (size_t i = 0; i < sizes.size(); ++i) {
      // Each finger gets its own second argument, so templates of equal size, as in {500, 500},
      // can still be told apart. Templates are appended, so a test that enrols again must clear
      // `tpls_` first.
      tpls_.push_back(Template(sizes[i], static_cast<uint8_t>(i + 1)));
      AddFinger(tpls_.back(), 100 + i);
    }
    ASSERT_EQ(Store(), 0);
  }
  // Every finger the loaded database lists has a template equal to one of
  // `tpls_`; returns how many it lists.
  uint32_t ListedFingersAreWhole() {
    uint32_t n = 0;
    // An entry has index 0 to 4. Gaps left by removed fingers are skipped rather than ending the
    // scan.
    for (uint32_t i = 0; i < 5; ++i) {
      if (Entry(i) == nullptr) continue;
      ++n;
      // An entry whose template is missing gives an empty vector here, which equals no enrolled
      // template, so a listed finger without data fails the check below.
      Bytes t = TemplateAt(i);
      bool known = false;
      for (const Bytes& k : tpls_) known = known || k == t;
      EXPECT_TRUE(known) << "finger " << i << " lost its template";
    }
    return n;
  }
  // The templates a listed finger may carry. Fingers are matched by content and not by index, so a
  // removed finger's template can stay in the list.
  std::vector<Bytes> tpls_;
};

TEST_F(DbCommands, ActiveGroupNamesItsObjectAndMatcherGroup) {
  struct Case {
    uint32_t gid;
    const char* path;
  };
  // The last case shows that the path prints the group as a signed number, 0xFFFFFFFF becoming -1,
  // while both group ids keep the unsigned value.
  for (const Case& c : {Case{0, "user_data_0"}, Case{7, "user_data_7"},
                        Case{0xFFFFFFFFu, "user_data_-1"}}) {
    // A value that no case uses, so that the check below proves this command wrote the matcher's
    // group and it was not left from the case before.
    algo_group_id = 12345;
    Reply r = Send({TCI_FP_CMD_SET_ACTIVE_GROUP, c.gid});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.Word(0), 0x80000002u);
    EXPECT_EQ(r.rsp_len, 4u);
    EXPECT_STREQ(ctx_->db_path, c.path);
    EXPECT_EQ(ctx_->active_group_id, c.gid);
    EXPECT_EQ(algo_group_id, c.gid);
  }
  // The path text is logged only as far as the command reaches.
  Bytes path(FP_TCI_PAYLOAD_SIZE - 8, 'p');
  // The command and group words take 8 bytes, so the path fills the payload to its last byte with
  // no terminating zero. Logging has to stop by length.
  EXPECT_EQ(Send({TCI_FP_CMD_SET_ACTIVE_GROUP, 3}, path).result, 0);
  EXPECT_TRUE(Logged("fp_ta gid=3, path=ppp"));
}

TEST_F(DbCommands, LoadStoreAndInspection) {
  ASSERT_EQ(SetGroup(0), 0);
  // No object: an empty database with a new id each time.
  Reply load = Send({TCI_FP_CMD_LOAD_DB, 0, 0, 0});
  EXPECT_EQ(load.result, 0);
  EXPECT_EQ(load.Word(0), 0x80000022u);
  EXPECT_EQ(load.Word(1), 0u);
  EXPECT_EQ(load.rsp_len, 8u);
  Reply id1 = Send({TCI_FP_CMD_GET_TEMPLATE_DB_ID});
  // The second load replaces the first database without a store between them, so the id compared
  // below comes from the load itself and not from storage.
  ASSERT_EQ(Load(), 0);
  Reply id2 = Send({TCI_FP_CMD_GET_TEMPLATE_DB_ID});
  EXPECT_EQ(id1.result, 0);
  EXPECT_EQ(id1.Word(0), 0x80000019u);
  EXPECT_EQ(id1.rsp_len, 16u);
  // The reply holds the command word, one word the command leaves alone, then the 64-bit id at
  // bytes 8 to 15, which gives the length of 16.
  EXPECT_NE(Bytes(id1.payload.begin() + 8, id1.payload.begin() + 16),
            Bytes(id2.payload.begin() + 8, id2.payload.begin() + 16));
  EXPECT_EQ(Count(), 0u);

  const Bytes t0 = Template(300, 1), t1 = Template(77, 2);
  AddFinger(t0, 5);
  AddFinger(t1, 6);
  uint32_t packed = 0;
  // Taken before the store, so that the size in the reply is compared with an independent figure.
  ASSERT_EQ(fp_db_get_data_size(ctx_->db, &packed), 0);
  Reply store = Send({TCI_FP_CMD_STORE_DB});
  EXPECT_EQ(store.result, 0);
  EXPECT_EQ(store.Word(0), 0x80000005u);
  EXPECT_EQ(store.Word(1), 0u);
  EXPECT_EQ(store.Word(2), packed);
  EXPECT_EQ(store.rsp_len, 12u);
  // The ids are copied out now because the database they live in is destroyed before they are
  // compared.
  const uint32_t fids[2] = {Fid(0), Fid(1)};
  uint64_t id = 0;
  fp_db_get_database_id(ctx_->db, &id);

  // With the copy in memory gone, what the checks below find can only have come from storage.
  fp_db_destroy(&ctx_->db);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(TemplateAt(0), t0);
  EXPECT_EQ(TemplateAt(1), t1);
  Reply count = Send({TCI_FP_CMD_GET_TEMPLATE_COUNT});
  EXPECT_EQ(count.Word(0), 0x80000026u);
  EXPECT_EQ(count.Word(1), 2u);
  EXPECT_EQ(count.rsp_len, 8u);
  Reply size = Send({TCI_FP_CMD_GET_TEMPLATE_SIZE});
  EXPECT_EQ(size.result, 0);
  EXPECT_EQ(size.Word(0), 0x80000021u);
  EXPECT_EQ(size.Word(1), packed);
  EXPECT_EQ(size.rsp_len, 8u);
  Reply fidr = Send({TCI_FP_CMD_GET_ENROLLED_FIDS});
  EXPECT_EQ(fidr.result, 0);
  EXPECT_EQ(fidr.Word(0), 0x8000000Eu);
  EXPECT_EQ(fidr.Word(1), fids[0]);
  EXPECT_EQ(fidr.Word(2), fids[1]);
  // Words 1 to 5 hold one finger id per entry and word 6 the count. With the command word that
  // makes 7 words, or 28 bytes.
  EXPECT_EQ(fidr.Word(6), 2u);
  EXPECT_EQ(fidr.rsp_len, 28u);
  // Request and response share one buffer. The marker sent in word 1 comes back because the
  // command writes only word 0 and the id.
  Reply dbid = Send({TCI_FP_CMD_GET_TEMPLATE_DB_ID, 0xAAAAAAAAu});
  EXPECT_EQ(dbid.Word(1), 0xAAAAAAAAu) << "word 1 untouched";
  uint64_t got;
  memcpy(&got, dbid.payload.data() + 8, 8);
  EXPECT_EQ(got, id);
}

TEST_F(DbCommands, DatabaseOfAnotherMatcherVersionLoadsWithItsCode) {
  const Bytes tpl = Template(90, 3);
  // The template goes into its own object, under the name the packed entry refers to. Without it
  // the entry would have no template to load.
  ASSERT_EQ(fp_tee_fs_write("3a07c291", tpl.data(), 90), 0);
  DbSpec s = fp_db_test::OneFingerprint(90);
  s.matcher_version = 601;
  const Bytes packed = fp_db_test::Pack(s);
  ASSERT_EQ(fp_tee_fs_write("user_data_0", packed.data(), packed.size()), 0);
  ASSERT_EQ(SetGroup(0), 0);
  // The code -601 does not mean that nothing was loaded: the database is in place and usable, as
  // the next checks show. A caller must not treat every non-zero result as an empty context.
  EXPECT_EQ(Load(), -601);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(TemplateAt(0), tpl);
  EXPECT_EQ(Store(), 0) << "what was loaded can be stored";
}

TEST_F(DbCommands, TemplateIdsCountsOutsideTheRangeAreRefused) {
  struct Case {
    uint32_t count;
    int32_t result;
    uint32_t rsp_len;
  };
  // The accepted range is 0 to 60, with 61 just past it. The two large values would be negative as
  // signed numbers, so a signed comparison against the upper limit alone would let them through.
  // The reply grows by 4 bytes for each id: 244 + 60 * 4 = 484.
  for (const Case& c : {Case{61, -501, 0}, Case{0xFFFFFFFFu, -501, 0}, Case{0x80000000u, -501, 0},
                        Case{0, 0, 244}, Case{60, 0, 484}}) {
    Reply r = Send({TCI_FP_CMD_GET_TEMPLATE_IDS, c.count});
    EXPECT_EQ(r.result, c.result) << c.count;
    if (c.result == 0) {
      EXPECT_EQ(r.Word(0), 0x80000011u);
      EXPECT_EQ(r.Word(1), 0u);
      EXPECT_EQ(r.rsp_len, c.rsp_len);
    }
  }
}

TEST_F(DbCommands, WithoutADatabaseEveryUserRefuses) {
  ASSERT_EQ(SetGroup(0), 0);
  // Only the group is set, so the context has a path but no database. Each of these commands has
  // to check for the database before using it.
  for (uint32_t cmd : {TCI_FP_CMD_REMOVE, TCI_FP_CMD_STORE_DB, TCI_FP_CMD_GET_TEMPLATE_COUNT,
                       TCI_FP_CMD_GET_TEMPLATE_SIZE, TCI_FP_CMD_GET_TEMPLATE_DB_ID,
                       TCI_FP_CMD_REE_FS_FINGER_WRITE, TCI_FP_CMD_REE_FS_FINGER_READ,
                       TCI_FP_CMD_GET_REE_FS_OPERATION}) {
    EXPECT_EQ(Send({cmd, 0, 0}).result, -501) << cmd;
  }
  // REMOVE of all is refused too (no database to give a new id).
  EXPECT_EQ(Send({TCI_FP_CMD_REMOVE, 0, 0}).result, -501);
  Reply fids = Send({TCI_FP_CMD_GET_ENROLLED_FIDS});
  // The list of finger ids is the exception: without a database it succeeds and reports a count of
  // 0.
  EXPECT_EQ(fids.result, 0);
  EXPECT_EQ(fids.Word(6), 0u);
  // Neither choosing a group nor a refused command may create an object.
  EXPECT_TRUE(StorageSnapshot().empty());
}

TEST_F(DbCommands, RemoveOneAllAndUnknown) {
  Enrolled({50, 60, 70});
  const uint32_t fid1 = Fid(1);
  char name[9];
  // The object's name is derived from the finger id while the entry still exists. It has 8
  // characters, and the ninth byte is for the terminator.
  db_generate_file_name(Entry(1)->fingerprint_id, name);
  Reply r = Send({TCI_FP_CMD_REMOVE, 0, fid1});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x80000004u);
  EXPECT_EQ(r.rsp_len, 4u);
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(fp_tee_fs_exist(name), 509);
  // The same id a second time is reported as not found, not as a success that did nothing.
  EXPECT_EQ(Send({TCI_FP_CMD_REMOVE, 0, fid1}).result, -509);

  uint64_t before = 0, after = 0;
  fp_db_get_database_id(ctx_->db, &before);
  // A finger id of 0 means all fingers. This also gives the database a new id, so a holder of the
  // old id can tell that the set was replaced.
  EXPECT_EQ(Send({TCI_FP_CMD_REMOVE, 0, 0}).result, 0);
  fp_db_get_database_id(ctx_->db, &after);
  EXPECT_NE(before, after);
  EXPECT_EQ(Count(), 0u);
  auto objects = StorageSnapshot();
  EXPECT_EQ(objects.size(), 1u) << "only the database object is left";
  EXPECT_EQ(Send({TCI_FP_CMD_REMOVE, 0, 0}).result, -509) << "no set to remove";
  // An empty database must survive a store and a load like any other.
  ASSERT_EQ(Store(), 0);
  fp_db_destroy(&ctx_->db);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 0u);
}

// A stored entry that names another group's database object is left out at
// load: removing its finger, or every finger, never deletes that object.
TEST_F(DbCommands, RemoveNeverDeletesAnotherGroupsDatabase) {
  ASSERT_EQ(SetGroup(1), 0);
  // Group 1 gets a real database object first, so that there is something to lose when group 0's
  // entry names it.
  ASSERT_EQ(Load(), 0);
  AddFinger(Template(30, 1));
  ASSERT_EQ(Store(), 0);
  const Bytes tpl = Template(60, 2);
  ASSERT_EQ(fp_tee_fs_write("3a07c291", tpl.data(), static_cast<uint32_t>(tpl.size())), 0);
  DbSpec s = fp_db_test::OneFingerprint(60);
  s.used[1] = true;
  s.entries[1].fid = fp_db_test::MakeId(0x12, 0x34, 0x56, 0x78, 0x99);
  // The first four bytes make up the 32-bit id 0x12345678, which the removal below asks for.
  s.entries[1].template_size = 30;
  s.entries[1].name = "user_data_1";
  const Bytes packed = fp_db_test::Pack(s);
  ASSERT_EQ(fp_tee_fs_write("user_data_0", packed.data(), static_cast<uint32_t>(packed.size())), 0);
  // The host names each file by the object's name in hexadecimal plus an extension: `u` is 75 and
  // the final `1` is 31.
  const std::string group1 = StorageSnapshot().at("757365725f646174615f31.obj");

  ASSERT_EQ(SetGroup(0), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(TemplateAt(0), tpl);
  // The entry was dropped at load, so its id is unknown and the removal never gets as far as the
  // object name it carried.
  EXPECT_EQ(Send({TCI_FP_CMD_REMOVE, 0, 0x12345678u}).result, -509);
  EXPECT_EQ(Send({TCI_FP_CMD_REMOVE, 0, 0}).result, 0);
  // Removing all still deletes the object of the finger that was really loaded.
  EXPECT_EQ(fp_tee_fs_exist("3a07c291"), FP_FS_NOT_EXIST);
  EXPECT_EQ(StorageSnapshot().at("757365725f646174615f31.obj"), group1);
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(TemplateAt(0), Template(30, 1));
}

TEST_F(DbCommands, StoreGoesOnlyToTheObjectItsDatabaseCameFrom) {
  Enrolled({40, 41});
  const auto stored = StorageSnapshot();
  // Another group chosen, its database not loaded: nothing is written.
  ASSERT_EQ(SetGroup(1), 0);
  // Choosing a group changes the path but keeps the loaded database, so group 0's fingers would
  // now go into group 1's object. The store has to compare where the database came from with the
  // current path.
  EXPECT_EQ(Store(), -501);
  EXPECT_EQ(StorageSnapshot(), stored);
  // Back to the group it came from: stored.
  ASSERT_EQ(SetGroup(0), 0);
  EXPECT_EQ(Store(), 0);
  // A database no load made is refused, whatever the path.
  fp_db_destroy(&ctx_->db);
  // Built directly, this database has no record of an object it was loaded from, although the
  // active path is a valid one.
  ASSERT_EQ(fp_db_create(&ctx_->db, nullptr, 0), 0);
  EXPECT_EQ(Store(), -501);
  EXPECT_EQ(StorageSnapshot(), stored);
  // So is the empty database that replaces a loaded one.
  ASSERT_EQ(fp_ta_load_empty_db(ctx_), 0);
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Store(), -501);
  EXPECT_EQ(StorageSnapshot(), stored);
  // The loaded database of group 1 goes to group 1.
  ASSERT_EQ(SetGroup(1), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Store(), 0);
  // Group 1 has no fingers, so its store adds exactly one object, the database itself.
  EXPECT_EQ(StorageSnapshot().size(), stored.size() + 1);
  // Deleting the group's object leaves the others.
  EXPECT_EQ(fp_ta_delete_db_all(ctx_), 0);
  EXPECT_EQ(StorageSnapshot(), stored);
}

TEST_F(DbCommands, UnreadableDatabaseLoadsNothingAndIsNotOverwritten) {
  Enrolled({64, 65, 66});
  const auto stored = StorageSnapshot();
  struct Fault {
    const char* what;
    std::function<void()> arm;
  };
  const Fault faults[] = {
      {"open", [] { tee_host::FailObjectReads("user_data_0", TEE_ERROR_STORAGE_NOT_AVAILABLE); }},
      {"read", [] { tee_host::FailObjectReads("user_data_0", TEE_ERROR_CORRUPT_OBJECT, true); }},
      {"crash", [this] {
         // The crash is only armed here. The write that follows sets it off, so the load under
         // test finds the storage already down.
         tee_host::CrashStorageAfter(0);
         fp_tee_fs_write("scratch", "x", 1);
       }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    f.arm();
    EXPECT_NE(Load(), 0);
    // A failed load must leave no database at all. If it left an empty one, the next store would
    // replace the enrolled fingers with nothing.
    EXPECT_EQ(ctx_->db, nullptr);
    EXPECT_EQ(Store(), -501);
    // The reboot ends the fault. The active group is kept in the context, which the host's reboot
    // does not touch, so Load works without choosing the group again.
    tee_host::Reboot(tee_host::BootSeed().data());
    EXPECT_EQ(StorageSnapshot(), stored);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(ListedFingersAreWhole(), 3u);
  }
  // An empty object loads as an empty database.
  ASSERT_EQ(fp_tee_fs_write("user_data_0", nullptr, 0), 0);
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DbCommands, CrashAtAnyStepLosesNoListedFinger) {
  // Each scenario from a stored database of two fingers; after the crash a
  // reboot and a load must list only fingers with their templates: the old
  // or the new set whole, or (removal) fewer of the fingers it named.
  struct Scenario {
    const char* what;
    std::function<void()> run;
    uint32_t old_count, new_count;
  };
  const Scenario scenarios[] = {
      {"add", [this] {
         // Recorded before the attempt, because the new finger may or may not be listed after the
         // crash and both outcomes must pass the check.
         tpls_.push_back(Template(80, 9));
         fp_template_t tpl;
         tpl.template_size = 80;
         tpl.template_data = static_cast<uint8_t*>(fp_tee_malloc(80));
         memcpy(tpl.template_data, tpls_.back().data(), 80);
         // The database owns the template once the add succeeds. When the crash makes it fail, the
         // buffer is still the caller's and would count as a leak. AddFinger is not used because
         // it expects success.
         if (fp_db_add_fingerprint(ctx_->db, 0, 0, &tpl, nullptr) != 0) fp_tee_free(tpl.template_data);
         Store();
       }, 2, 3},
      {"remove", [this] {
         Send({TCI_FP_CMD_REMOVE, 0, Fid(0)});
         Store();
       }, 2, 1},
      {"remove all", [this] {
         Send({TCI_FP_CMD_REMOVE, 0, 0});
         Store();
       }, 2, 0},
  };
  for (const Scenario& sc : scenarios) {
    // `k` is how far the storage gets before the crash. It grows by one each round until the
    // scenario finishes without crashing, so every step is covered without knowing how many there
    // are.
    for (uint32_t k = 0;; ++k) {
      SCOPED_TRACE(std::string(sc.what) + " crash after " + std::to_string(k));
      // Each round has its own directory, so nothing left by an earlier crash can affect the count
      // of objects.
      tee_host::Reset(StoragePath() + std::to_string(k) + sc.what);
      fp_matcher_double_reset();
      ialgorithm_t table;
      getIalgorithm(&table, sizeof table);
      tpls_.clear();
      // Destroy before the context reset: the reset would drop the only pointer to the database.
      if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
      fp_db_context_reset();
      Enrolled({30, 31});
      // Armed after enrolment, so `k` counts only the steps of the scenario.
      tee_host::CrashStorageAfter(k);
      sc.run();
      const bool crashed = tee_host::Crashed();
      if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
      tee_host::Reboot(tee_host::BootSeed().data());
      ASSERT_EQ(Load(), 0);
      const uint32_t n = ListedFingersAreWhole();
      // Nothing the crash cut short stays behind: every template object (an
      // id of 8 bytes, 16 hexadecimal digits in the file's name) is a
      // listed finger's.
      uint32_t objects = 0;
      // Template names have 8 characters, so their files have 16 digits and a 4-character
      // extension. The database object `user_data_0` has 11 characters, giving 22 + 4 = 26, and is
      // not counted.
      for (const auto& file : StorageSnapshot()) objects += file.first.size() == 16 + 4 ? 1u : 0u;
      EXPECT_EQ(objects, n);
      if (sc.new_count > sc.old_count) {
        EXPECT_TRUE(n == sc.old_count || n == sc.new_count) << n;
      } else {
        // A removal may be cut between two fingers, so removing all of 2 may leave 2, 1 or 0.
        EXPECT_TRUE(n <= sc.old_count && n >= sc.new_count) << n;
      }
      if (!crashed) {
        EXPECT_EQ(n, sc.new_count);
        break;
      }
    }
  }
}

TEST_F(DbCommands, FormatFourDatabaseGetsItsTemplateObjectsOnItsFirstStore) {
  DbSpec s;
  s.version = 4;
  s.key = 0;
  // Entries 0 and 2 leave a gap between them, so the checks at the end also prove that the
  // conversion keeps each finger's index.
  s.used = {true, false, true, false, false};
  s.entries[0].fid = fp_db_test::MakeId(0x11, 0x22, 0x33, 0x44, 1);
  s.entries[0].inline_template = Template(120, 1);
  s.entries[2].fid = fp_db_test::MakeId(0x55, 0x66, 0x77, 0x88, 2);
  s.entries[2].inline_template = Template(130, 2);
  // Set by hand because this database does not come from Enrolled. The order follows the entries:
  // `tpls_[1]` belongs to entry 2.
  tpls_ = {s.entries[0].inline_template, s.entries[2].inline_template};
  const Bytes packed = fp_db_test::Pack(s);
  for (uint32_t k = 0;; ++k) {
    SCOPED_TRACE("crash after " + std::to_string(k));
    tee_host::Reset(StoragePath() + std::to_string(k));
    ASSERT_EQ(fp_tee_fs_write("user_data_0", packed.data(), packed.size()), 0);
    if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
    fp_db_context_reset();
    ASSERT_EQ(SetGroup(0), 0);
    ASSERT_EQ(Load(), -601) << "older formats count as another matcher's";
    tee_host::CrashStorageAfter(k);
    const int32_t r = Store();
    const bool crashed = tee_host::Crashed();
    fp_db_destroy(&ctx_->db);
    tee_host::Reboot(tee_host::BootSeed().data());
    const int32_t loaded = Load();
    EXPECT_EQ(ListedFingersAreWhole(), 2u);
    if (!crashed) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(loaded, 0) << "stored as format 17 with its objects";
      EXPECT_EQ(TemplateAt(0), tpls_[0]);
      EXPECT_EQ(TemplateAt(2), tpls_[1]);
      break;
    }
    // A crash before the new database object is in place leaves the old format, which loads with
    // -601. After it the load gives 0. In both cases the two fingers were whole.
    EXPECT_TRUE(loaded == 0 || loaded == -601);
  }
  // A template object that cannot be written fails the store before the
  // database object is touched.
  tee_host::Reset(StoragePath() + "w");
  ASSERT_EQ(fp_tee_fs_write("user_data_0", packed.data(), packed.size()), 0);
  fp_db_destroy(&ctx_->db);
  fp_db_context_reset();
  ASSERT_EQ(SetGroup(0), 0);
  ASSERT_EQ(Load(), -601);
  const auto stored = StorageSnapshot();
  // Not even the first write succeeds, and that one is for a template object. The snapshot proves
  // that the old database is still the one in storage.
  tee_host::FailStorageWritesAfter(0);
  EXPECT_EQ(Store(), -514);
  EXPECT_EQ(StorageSnapshot(), stored);
}

TEST_F(DbCommands, WriteAndAllocationFaultsFailCleanly) {
  Enrolled({90, 91});
  const auto stored = StorageSnapshot();
  const uint32_t live = tee_host::LiveAllocations();
  for (uint32_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    tee_host::FailStorageWritesAfter(k);
    const int32_t r = Store();
    // A limit that is never reached, which in effect ends the fault before the next round.
    tee_host::FailStorageWritesAfter(1000000);
    // A write the storage refuses comes back with the storage's code.
    EXPECT_TRUE(r == 0 || r == static_cast<int32_t>(TEE_ERROR_STORAGE_NO_SPACE)) << r;
    EXPECT_EQ(tee_host::LiveAllocations(), live);
  }
  EXPECT_EQ(StorageSnapshot(), stored) << "the same bytes stored again";
  // Load and store each run with the failing allocation moved one step further per round, until a
  // round succeeds.
  for (const bool load : {true, false}) {
    for (uint32_t k = 0;; ++k) {
      SCOPED_TRACE((load ? "load " : "store ") + std::to_string(k));
      // Starting without a database makes the null check below meaningful: whatever is there
      // afterwards was left by this load.
      if (load && ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
      if (!load && ctx_->db == nullptr) ASSERT_EQ(Load(), 0);
      const uint32_t before = tee_host::LiveAllocations();
      tee_host::FailAllocationsAfter(k, 1);
      const int32_t r = load ? Load() : Store();
      tee_host::FailAllocationsAfter(0, 0);
      EXPECT_TRUE(r == 0 || r == -504 || r == -507 || r == -514 ||
                  r == static_cast<int32_t>(TEE_ERROR_OUT_OF_MEMORY)) << r;
      // Checked for the store only, since a load that succeeds keeps its new database allocated.
      if (!load) EXPECT_EQ(tee_host::LiveAllocations(), before);
      EXPECT_EQ(StorageSnapshot(), stored);
      if (r == 0) break;
      if (load) EXPECT_EQ(ctx_->db, nullptr);
    }
  }
  if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(ListedFingersAreWhole(), 2u);
}

TEST_F(DbCommands, LoadAndStoreBuffersAreWipedBeforeRelease) {
  Enrolled({200});
  bool saw_packed = false;
  Bytes magic = {0xAB, 0xAD, 0x1D, 0xEA};
  // The hook sees each buffer at its release. A buffer that still begins with the magic bytes was
  // given back with its contents in place. The length test keeps the comparison inside small
  // blocks.
  tee_host::SetFreeHook([&](const void* p, uint32_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n >= 4 && std::equal(magic.begin(), magic.end(), b)) saw_packed = true;
  });
  ASSERT_EQ(Store(), 0);
  fp_db_destroy(&ctx_->db);
  ASSERT_EQ(Load(), 0);
  // The hook refers to locals of this test, so it has to go before they do; TearDown still frees
  // memory.
  tee_host::SetFreeHook(nullptr);
  EXPECT_FALSE(saw_packed);
}


// Wrapped templates: the blob a write hands out, read back into an entry
// whose template stayed outside.
class WrappedTemplates : public DbCommands {
 protected:
  Reply Write(uint32_t index) { return Send({TCI_FP_CMD_REE_FS_FINGER_WRITE, index}); }
  // The reply is the command word, the blob's length, then the blob from byte 8. Use it only on a
  // successful reply: a refused write also reports a length, but for a blob it did not deliver.
  static Bytes BlobOf(const Reply& r) {
    return Bytes(r.payload.begin() + 8, r.payload.begin() + 8 + r.Word(1));
  }
  // The stated size is separate from the bytes sent, so that a test can make the two disagree.
  Reply Read(uint32_t index, const Bytes& blob, uint32_t size) {
    return Send({TCI_FP_CMD_REE_FS_FINGER_READ, index, size}, blob);
  }
  Reply Read(uint32_t index, const Bytes& blob) {
    return Read(index, blob, static_cast<uint32_t>(blob.size()));
  }
};

TEST_F(WrappedTemplates, WriteThenReadRestoresTheTemplate) {
  Enrolled({1000, 400});
  Reply w = Write(0);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.Word(0), 0x8000002Eu);
  // Wrapping adds 28 bytes, so 1000 becomes 1028, and the two words in front make the reply 1036.
  EXPECT_EQ(w.Word(1), 1028u);
  EXPECT_EQ(w.rsp_len, 1036u);
  const Bytes blob = BlobOf(w);
  EXPECT_EQ(std::search(blob.begin(), blob.end(), tpls_[0].begin(), tpls_[0].begin() + 16),
            blob.end()) << "the template does not leave in the clear";

  DropTemplate(0);
  Reply r = Read(0, blob);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.Word(0), 0x8000002Fu);
  EXPECT_EQ(r.rsp_len, 4u);
  EXPECT_EQ(TemplateAt(0), tpls_[0]);
  // An entry whose template is in place takes nothing from outside.
  EXPECT_EQ(Read(0, BlobOf(Write(1))).result, 0);
  EXPECT_EQ(TemplateAt(0), tpls_[0]);

  // After a reboot with the same seed (the same device and boot chain).
  const Bytes seed = tee_host::BootSeed();
  fp_db_destroy(&ctx_->db);
  tee_host::Reboot(seed.data());
  ASSERT_EQ(Load(), 0);
  DropTemplate(0);
  // The blob was made before the reboot, so what unwraps it has to be derived again from the boot
  // seed and the entry.
  EXPECT_EQ(Read(0, blob).result, 0);
  EXPECT_EQ(TemplateAt(0), tpls_[0]);
}

TEST_F(WrappedTemplates, BlobsThatDoNotVerifyChangeNothing) {
  Enrolled({500, 500});
  // Both templates have 500 bytes, so entry 1's blob has the right length for entry 0 and can only
  // be refused because it belongs to another entry.
  const Bytes blob0 = BlobOf(Write(0)), blob1 = BlobOf(Write(1));
  DropTemplate(0);
  Bytes flipped = blob0;
  flipped[100] ^= 1;
  Bytes big(4069, 0x5A);
  struct Case {
    const char* what;
    Bytes blob;
    uint32_t size;
  };
  const Case cases[] = {
      {"flipped byte", flipped, static_cast<uint32_t>(flipped.size())},
      {"another entry's blob", blob1, static_cast<uint32_t>(blob1.size())},
      {"size below the blob", blob0, static_cast<uint32_t>(blob0.size() - 1)},
      {"size above the blob", blob0, static_cast<uint32_t>(blob0.size() + 1)},
      {"above 4068 bytes", big, 4069},
      {"size beyond the message", blob0, 0xFFFFFFF0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(0, c.blob, c.size).result, -501) << c.what;
    EXPECT_EQ(Entry(0)->ftemplate.template_data, nullptr) << c.what;
  }
  // A template of another size than the entry's.
  ASSERT_EQ(Load(), 0);
  // The entry has to be empty for these reads to test anything, because one with its template in
  // place answers 0 whatever the blob.
  DropTemplate(1);
  // The entry now expects 499 bytes while its own valid blob carries 500. The size is put back
  // below, so that the later refusals have only the boot seed as their cause.
  Entry(1)->ftemplate.template_size = 499;
  EXPECT_EQ(Read(1, blob1).result, -501);
  EXPECT_EQ(Entry(1)->ftemplate.template_data, nullptr);
  Entry(1)->ftemplate.template_size = 500;

  // No boot seed: nothing leaves and nothing comes in.
  tee_host::FailBootSeed(TEE_ERROR_GENERIC);
  Reply w = Write(0);
  EXPECT_EQ(w.result, -501);
  EXPECT_EQ(w.Word(1), 0u);
  EXPECT_EQ(w.rsp_len, 8u);
  EXPECT_EQ(Read(1, blob1).result, -501);
  tee_host::FailBootSeed(TEE_SUCCESS);
  // Another boot chain: blobs from before do not verify.
  fp_db_destroy(&ctx_->db);
  // Without a seed argument the device comes up with another boot chain, unlike the reboots that
  // pass the old seed.
  tee_host::Reboot();
  ASSERT_EQ(Load(), 0);
  DropTemplate(1);
  EXPECT_EQ(Read(1, blob1).result, -501);
  EXPECT_EQ(Entry(1)->ftemplate.template_data, nullptr);
  EXPECT_EQ(tee_host::BufferOverruns(), 0u);
}

TEST_F(WrappedTemplates, OnlyBlobsThatCanComeBackLeave) {
  struct Case {
    uint32_t template_size;
    int32_t result;
  };
  // The read request has 12 bytes before the blob, so 4068 bytes of blob fill a payload of 4080. A
  // template of 4040 gives 4040 + 28 = 4068 and fits. One of 4041 would still fit the reply, 8 +
  // 4069 = 4077, but not the request, 4081. One of 4049 does not even fit the reply, at 4085.
  for (const Case& c : {Case{4049, -503}, Case{4041, -503}, Case{4040, 0}}) {
    SCOPED_TRACE(c.template_size);
    tpls_.clear();
    if (ctx_->db != nullptr) fp_db_destroy(&ctx_->db);
    tee_host::Reset(StoragePath() + std::to_string(c.template_size));
    Enrolled({c.template_size});
    Reply w = Write(0);
    EXPECT_EQ(w.result, c.result);
    // The length is reported for a refused write too, so the caller learns how large the blob
    // would have been.
    EXPECT_EQ(w.Word(1), c.template_size + 28);
    EXPECT_EQ(w.rsp_len, c.template_size + 36);
    if (c.result != 0) continue;
    // The largest blob fills the read request exactly.
    DropTemplate(0);
    EXPECT_EQ(Read(0, BlobOf(w)).result, 0);
    EXPECT_EQ(TemplateAt(0), tpls_[0]);
  }
  // Entries without a template, or out of range.
  EXPECT_EQ(Write(4).result, -509);
  EXPECT_EQ(Write(5).result, -501);
  DropTemplate(0);
  Reply w = Write(0);
  // A finger that exists but has its template outside is no error: the reply has length 0.
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.Word(1), 0u);
  EXPECT_EQ(w.rsp_len, 8u);
}

TEST_F(DbCommands, BlocksAreCollectedInChunks) {
  Bytes block(10000);
  // The pattern repeats every 256 bytes and 4064 is not a multiple of that, so chunks joined in
  // the wrong order or place would show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  // Each block carries 4,064 data bytes behind its 16-byte header.
  auto send = [&](uint32_t type, uint32_t total, size_t from) {
    // The last chunk is short: 10000 - 2 * 4064 = 1872 bytes. The request still states 4064, so
    // the receiver must stop at the block's total.
    Bytes chunk(block.begin() + from, block.begin() + std::min(block.size(), from + 4064));
    return Send({TCI_FP_CMD_SEND_BLOCK_TO_TA, type, total, 4064}, chunk);
  };
  for (uint32_t type : {1u, 2u}) {
    SCOPED_TRACE(type);
    // The reply tells how many bytes are still to come: 10000 - 4064 = 5936, then 5936 - 4064 =
    // 1872, then none.
    const uint32_t expected[] = {5936, 1872, 0};
    for (int i = 0; i < 3; ++i) {
      Reply r = send(type, 10000, 4064 * i);
      EXPECT_EQ(r.result, 0);
      // The same response word as for a load, so a client must match a reply to its request and
      // not to this word.
      EXPECT_EQ(r.Word(0), 0x80000022u);
      EXPECT_EQ(r.Word(1), expected[i]);
      EXPECT_EQ(r.rsp_len, 8u);
    }
  }
  // Type 2 waits for the inject command, every byte as sent.
  uint8_t* got = nullptr;
  uint32_t size = 0, type = 0;
  // Taking the block hands its memory to the caller, who frees it. A second take finds nothing.
  ASSERT_EQ(fp_ta_take_collected_block(&got, &size, &type), 0);
  EXPECT_EQ(size, 10000u);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(Bytes(got, got + size), block);
  fp_tee_free(got);
  EXPECT_EQ(fp_ta_take_collected_block(&got, &size, &type), -509);

  // A block whose total differs from its collection's drops the collection;
  // a total of 0 is refused.
  EXPECT_EQ(send(2, 10000, 0).Word(1), 5936u);
  EXPECT_EQ(send(2, 9999, 4064).result, -501);
  EXPECT_EQ(send(2, 0, 0).result, -501);
  // The refused chunk ended the old collection, so this one starts from zero: 5000 - 4064 = 936.
  EXPECT_EQ(send(2, 5000, 0).Word(1), 936u) << "a new collection";
  EXPECT_EQ(send(2, 5000, 4064).result, 0);
  // A new transfer frees a completed block that nobody took.
  EXPECT_EQ(send(3, 100, 0).result, 0);
  ASSERT_EQ(fp_ta_take_collected_block(&got, &size, &type), 0);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(type, 3u);
  fp_tee_free(got);
  // Without memory for the collection.
  EXPECT_EQ(send(2, 0x7FFFFFFF, 0).result, -504);
  // No operation block exists.
  Reply op = Send({TCI_FP_CMD_GET_REE_FS_OPERATION});
  EXPECT_EQ(op.result, -501);
  EXPECT_EQ(op.Word(0), 0x8000002Du);
  // With one, its 660 bytes are answered.
  Bytes block660(660);
  for (size_t i = 0; i < block660.size(); ++i) block660[i] = static_cast<uint8_t>(i ^ 0x5A);
  ctx_->ree_fs_operation = block660.data();
  op = Send({TCI_FP_CMD_GET_REE_FS_OPERATION});
  // The context only borrows the vector's memory, so the pointer is cleared before the vector goes
  // away and before TearDown resets the context.
  ctx_->ree_fs_operation = nullptr;
  EXPECT_EQ(op.result, 0);
  EXPECT_EQ(op.Word(1), 660u);
  EXPECT_EQ(op.rsp_len, 668u);
  EXPECT_EQ(Bytes(op.payload.begin() + 8, op.payload.begin() + 668), block660);
}

// The IFAA queries through their own commands.
class Ifaa : public DbCommands {
 protected:
  // `size` goes in as the room in the buffer and comes back as the length of the answer, so it has
  // to be set again before a call that needs the full room.
  uint32_t Query(uint32_t cmd, Bytes* buf, uint32_t* size) {
    return Invoke(cmd, fp_cmd_test::kOutput, buf->data(), size);
  }
};

TEST_F(Ifaa, QueriesAnswerFromTheActiveGroup) {
  Bytes buf(20, 0xEE);
  uint32_t size = 20;
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID, &buf, &size), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), Bytes(4, 0));
  size = 3;
  // The identifier query leaves the size at 3 and does not report the 4 bytes it needs. The
  // version query below refuses the same shortage with a code of its own.
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_LAST_IDENTIFIED_ID, &buf, &size), 0x7A000005u);
  EXPECT_EQ(size, 3u);

  size = 20;
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, &buf, &size), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), (Bytes{0x21, 0x4C, 0, 0}));
  size = 3;
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_AUTHENTICATOR_VERSION, &buf, &size), 0xFFFF0010u);

  size = 20;
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_FP_ID_LIST, &buf, &size), 0x7A000014u) << "no database";
  ASSERT_EQ(SetGroup(0), 0);
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_FP_ID_LIST, &buf, &size), 0x7A000014u) << "no set";
  for (uint8_t i = 0; i < 4; ++i) AddFinger(Template(20, i));
  // Removing the two in the middle leaves fingers at 0 and 3. The list must come out packed, with
  // finger 3's id directly after finger 0's.
  ASSERT_EQ(fp_db_delete_fingerprint(ctx_->db, 0, 1), 0);
  ASSERT_EQ(fp_db_delete_fingerprint(ctx_->db, 0, 2), 0);
  const uint32_t fid0 = Fid(0), fid3 = Fid(3);
  buf.assign(20, 0xEE);
  // Room for one id when two are due: the query refuses as a whole rather than return part of the
  // list.
  size = 4;
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_FP_ID_LIST, &buf, &size), 0x7A000005u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buf, Bytes(20, 0xEE)) << "nothing written";
  size = 20;
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_FP_ID_LIST, &buf, &size), 0u);
  EXPECT_EQ(size, 8u);
  uint32_t ids[2];
  memcpy(ids, buf.data(), 8);
  EXPECT_EQ(ids[0], fid0);
  EXPECT_EQ(ids[1], fid3);
  // Another group's set lists nothing.
  ASSERT_EQ(SetGroup(1), 0);
  // Group 0's database is still loaded, so an answer here would hand out another group's fingers.
  // The query has to look up the set by the active group.
  EXPECT_EQ(Query(FP_TA_CMD_IFAA_GET_FP_ID_LIST, &buf, &size), 0x7A000014u);
}

}  // namespace
