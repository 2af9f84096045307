// The persistent-object wrappers over the kit's private storage.
#include <cstring>
#include <string>

#include "platform/tee/tee_api.h"
#include "tee/fingerprint/fp_internal_api.h"
#include "tee/fingerprint/fp_mem.h"
#include "tests/tee/fp_test_support.h"

namespace {

using fp_test::Logged;
using fp_test::TaTest;

// Drives the fp_tee_fs_* calls against the host's storage and checks return codes, output
// arguments and what the storage still holds afterwards. Read folds the code and the bytes into
// one string, so a single comparison covers both. Faults are armed through tee_host just before
// the call under test. After a simulated crash the storage stays unusable until tee_host::Reboot,
// so a reboot comes before the check that an object survived.
class FpObjects : public TaTest {
 protected:
  // Cuts the buffer down to the count actually read. A failure comes back as its code in angle
  // brackets, such as "<-509>" for a missing object, so it cannot match expected contents and is
  // visible in the test output.
  std::string Read(const char* name, uint32_t len) {
    std::string buf(len, '\0');
    int32_t n = fp_tee_fs_read(name, buf.data(), len);
    if (n < 0) return "<" + std::to_string(n) + ">";
    return buf.substr(0, static_cast<size_t>(n));
  }
};

TEST_F(FpObjects, WriteReadExistRemove) {
  EXPECT_EQ(fp_tee_fs_exist("user_data_0"), FP_FS_NOT_EXIST);
  ASSERT_EQ(fp_tee_fs_write("user_data_0", "database", 8), 0);
  EXPECT_EQ(fp_tee_fs_exist("user_data_0"), 0);
  // Neither call below may leave this value: the stored object gives 8, the missing one 0.
  uint32_t size = 99;
  EXPECT_EQ(fp_tee_fs_get_filesize("user_data_0", &size), 0);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(Read("user_data_0", 8), "database");

  // Writing again replaces the whole object.
  ASSERT_EQ(fp_tee_fs_write("user_data_0", "db", 2), 0);
  // Asks for 8 bytes and must get 2. Overwriting only the front of the old object would give
  // "dbtabase".
  EXPECT_EQ(Read("user_data_0", 8), "db");

  EXPECT_EQ(fp_tee_fs_remove("user_data_0"), 0);
  EXPECT_EQ(fp_tee_fs_exist("user_data_0"), FP_FS_NOT_EXIST);
  // A missing object counts as size 0 with a success result, so only fp_tee_fs_exist tells that it
  // is absent.
  EXPECT_EQ(fp_tee_fs_get_filesize("user_data_0", &size), 0);
  EXPECT_EQ(size, 0u);
  // Removing a missing object is not an error.
  EXPECT_EQ(fp_tee_fs_remove("user_data_0"), 0);
}

TEST_F(FpObjects, ReadOfAMissingObjectIsANegativeResult) {
  // The INFO line is checked at level 2; the short-read line further down must already appear at
  // level 1.
  SetLogLevel(2);
  // A positive 509 would pass for a byte count.
  EXPECT_EQ(fp_tee_fs_read("0000abcd", nullptr, 0), -509);
  char buf[600];
  EXPECT_EQ(fp_tee_fs_read("0000abcd", buf, sizeof buf), -509);
  EXPECT_TRUE(Logged("fpCoreTA INFO: fp_internal_api read 0000abcd, size len:600"));

  // A short object yields its length and a log line.
  ASSERT_EQ(fp_tee_fs_write("0000abcd", "12345", 5), 0);
  SetLogLevel(1);
  // 16 bytes are asked for and 5 are stored. The result is the count 5, not an error, although a
  // line is logged.
  EXPECT_EQ(fp_tee_fs_read("0000abcd", buf, 16), 5);
  EXPECT_TRUE(Logged("read so fail, ret:0x00000000, size:16, read_bytes:5"));
}

TEST_F(FpObjects, FailedWriteInTheMiddleKeepsTheOldObject) {
  // Both versions have the same length but different fill bytes, so a mixture of old and new would
  // show even where the size looks right.
  std::string old_db(3000, 'o'), new_db(3000, 'n');
  ASSERT_EQ(fp_tee_fs_write("user_data_7", old_db.data(), old_db.size()), 0);

  // With 0 the very next storage write fails, while the old object is already in place.
  tee_host::FailStorageWritesAfter(0);
  int32_t r = fp_tee_fs_write("user_data_7", new_db.data(), new_db.size());
  EXPECT_EQ(r, static_cast<int32_t>(TEE_ERROR_STORAGE_NO_SPACE));
  // The kit's code is passed on unchanged as a signed number. It must be negative, or callers that
  // test for r < 0 would take it for success.
  EXPECT_LT(r, 0);
  EXPECT_EQ(Read("user_data_7", 3000), old_db);

  // A crash while the new contents are being stored.
  tee_host::CrashStorageAfter(0);
  EXPECT_LT(fp_tee_fs_write("user_data_7", new_db.data(), new_db.size()), 0);
  // The crashed storage has to be restarted before a read can show which version survived.
  tee_host::Reboot();
  EXPECT_EQ(Read("user_data_7", 3000), old_db);

  // The same write now goes through, so the two failed attempts left nothing behind that blocks
  // the name.
  ASSERT_EQ(fp_tee_fs_write("user_data_7", new_db.data(), new_db.size()), 0);
  EXPECT_EQ(Read("user_data_7", 3000), new_db);
}

TEST_F(FpObjects, FailedRemoveIsReportedAndKeepsTheObject) {
  SetLogLevel(2);
  // A storage failure while deleting, and a crash before the delete after
  // which the storage cannot even be opened.
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, which lets each row carry
    // its own fault.
    void (*arm)();
    TEE_Result code;
  } cases[] = {
      {"delete fails", [] { tee_host::FailStorageWritesAfter(0); }, TEE_ERROR_STORAGE_NO_SPACE},
      {"storage dead", [] { tee_host::CrashStorageAfter(0); fp_tee_fs_write("other", "x", 1); },
       TEE_ERROR_TARGET_DEAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(fp_tee_fs_write("user_data_3", "kept", 4), 0);
    tee_host::ClearTrace();
    // Armed only after the object is stored and the trace is cleared: the setup write must
    // succeed, and its log lines must not count as output of the remove.
    c.arm();
    EXPECT_EQ(fp_tee_fs_remove("user_data_3"), static_cast<int32_t>(c.code));
    EXPECT_TRUE(Logged("fp_internal_api [fp_tee_fs_remove] exit, err:0x" +
                       std::to_string(static_cast<int32_t>(c.code))));
    // The log must not show a failed remove as either of the good outcomes, deleted or already
    // absent.
    EXPECT_FALSE(Logged("success"));
    EXPECT_FALSE(Logged("not exist"));
    // Lifts the fault, so that the read below and the write of the next round work again.
    tee_host::Reboot();
    EXPECT_EQ(Read("user_data_3", 8), "kept");
  }
  EXPECT_EQ(fp_tee_fs_remove("user_data_3"), 0);
  EXPECT_EQ(fp_tee_fs_exist("user_data_3"), FP_FS_NOT_EXIST);
}

TEST_F(FpObjects, NameLengthRules) {
  SetLogLevel(1);
  // One name on each side of both limits: 63 bytes pass everywhere, 64 are a valid kit id that
  // remove refuses, and 65 are refused by the kit.
  std::string name63(63, 'n'), name64(64, 'n'), name65(65, 'n');
  ASSERT_EQ(fp_tee_fs_write(name63.c_str(), "x", 1), 0);
  EXPECT_EQ(fp_tee_fs_remove(name63.c_str()), 0);
  EXPECT_EQ(fp_tee_fs_exist(name63.c_str()), FP_FS_NOT_EXIST);

  // The kit takes a 64-byte id; the wrapper refuses to remove by such a name.
  ASSERT_EQ(TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, name64.data(), 64,
                                       TEE_DATA_FLAG_ACCESS_WRITE_META, TEE_HANDLE_NULL, "y", 1,
                                       nullptr),
            TEE_SUCCESS);
  EXPECT_EQ(fp_tee_fs_exist(name64.c_str()), 0);
  EXPECT_EQ(fp_tee_fs_remove(name64.c_str()), -501);
  EXPECT_TRUE(Logged("invalid parameter, sizeof(path):64 > TEE_OBJECT_ID_MAX_LEN:64!!!"));
  // The refusal comes before any deletion, so the object is still there.
  EXPECT_EQ(fp_tee_fs_exist(name64.c_str()), 0);
  // 65 bytes are too many for the kit itself.
  EXPECT_EQ(fp_tee_fs_write(name65.c_str(), "z", 1), static_cast<int32_t>(TEE_ERROR_BAD_PARAMETERS));
}

TEST_F(FpObjects, OnlyAMissingObjectReadsAsMissing) {
  // fp_tee_fs_read_object hands out heap memory, which needs the allocator set up first.
  fwk_malloc_init(0);
  ASSERT_EQ(fp_tee_fs_write("3a07c291", "tpl", 3), 0);
  // The kit's codes are unsigned and too large for int32_t, so the braced rows below would not
  // compile without a cast.
  const auto code = [](TEE_Result r) { return static_cast<int32_t>(r); };
  struct Case {
    const char* what;
    const char* name;
    void (*arm)();
    // Expected results of the three calls under one fault. They can differ: in "read fails" the
    // object still opens and reports size 3, and only fetching its bytes returns the error.
    int32_t exist, size_result, read;
    uint32_t size;
  } cases[] = {
      {"present", "3a07c291", [] {}, 0, 0, 3, 3},
      {"missing", "0badf00d", [] {}, FP_FS_NOT_EXIST, 0, -509, 0},
      {"open fails", "3a07c291",
       [] { tee_host::FailObjectReads("3a07c291", TEE_ERROR_STORAGE_NOT_AVAILABLE); },
       code(TEE_ERROR_STORAGE_NOT_AVAILABLE), code(TEE_ERROR_STORAGE_NOT_AVAILABLE),
       code(TEE_ERROR_STORAGE_NOT_AVAILABLE), 0},
      {"read fails", "3a07c291",
       [] { tee_host::FailObjectReads("3a07c291", TEE_ERROR_CORRUPT_OBJECT, true); }, 0, 0,
       code(TEE_ERROR_CORRUPT_OBJECT), 3},
      {"storage dead", "3a07c291",
       [] { tee_host::CrashStorageAfter(0); fp_tee_fs_write("other", "x", 1); },
       code(TEE_ERROR_TARGET_DEAD), code(TEE_ERROR_TARGET_DEAD), code(TEE_ERROR_TARGET_DEAD), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arm();
    EXPECT_EQ(fp_tee_fs_exist(c.name), c.exist);
    // Starts at a value that no row expects, which proves that the size is written on failure too.
    uint32_t size = 77;
    EXPECT_EQ(fp_tee_fs_get_filesize(c.name, &size), c.size_result);
    EXPECT_EQ(size, c.size);
    char buf[8];
    EXPECT_EQ(fp_tee_fs_read(c.name, buf, sizeof buf), c.read);
    // The whole object in one open: the same results, the bytes only on success.
    uint8_t* data = nullptr;
    uint32_t n = 5;
    int32_t whole = fp_tee_fs_read_object(c.name, &data, &n);
    // fp_tee_fs_read returns the byte count, while this call returns 0 and gives the count through
    // n. For the present object 3 becomes 0 with n at 3; a negative code is the same in both.
    EXPECT_EQ(whole, c.read > 0 ? 0 : c.read);
    EXPECT_EQ(n, c.read > 0 ? 3u : 0u);
    EXPECT_EQ(data != nullptr ? std::string(reinterpret_cast<char*>(data), n) : "",
              c.read > 0 ? "tpl" : "");
    fp_tee_free(data);
    tee_host::Reboot();
  }
  // The faults are gone after the reboot and the object was never touched.
  EXPECT_EQ(Read("3a07c291", 8), "tpl");
}

TEST_F(FpObjects, NullArgumentsAreInvalidInput) {
  uint32_t size = 5;
  char buf[4];
  EXPECT_EQ(fp_tee_fs_exist(nullptr), -501);
  EXPECT_EQ(fp_tee_fs_remove(nullptr), -501);
  EXPECT_EQ(fp_tee_fs_write(nullptr, "x", 1), -501);
  EXPECT_EQ(fp_tee_fs_write("a", nullptr, 1), -501);
  EXPECT_EQ(fp_tee_fs_get_filesize(nullptr, &size), -501);
  // The size is cleared even though the name was refused.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(fp_tee_fs_read(nullptr, buf, 4), -501);
  // No object "a" exists, yet the answer is -501 and not -509: the arguments are checked before
  // the lookup. A null buffer is refused here because the length is 4; with length 0 the earlier
  // test gets as far as the lookup.
  EXPECT_EQ(fp_tee_fs_read("a", nullptr, 4), -501);
}

}  // namespace
