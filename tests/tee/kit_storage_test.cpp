// Persistent objects of the kit: ids, round trips, access rights, and what
// survives injected failures and crashes.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tee/tee_api.h"
#include "tests/tee/kit_failing_new.h"
#include "tests/tee/tee_test_support.h"

namespace {

using tee_test::KitTest;

// Checks persistent objects through the TEE storage calls while the host side injects write
// faults, crashes, reboots and failed allocations. Most tests store with Create and read back with
// Contents, which opens a new handle each time and so sees what is stored, not the state of a
// handle. StorageFiles looks underneath, at the files, where leftovers of an interrupted write
// show up. Faults and crashes count storage operations from the moment they are armed, so they are
// set just before the calls they are meant for. After a crash, Reboot has to come before objects
// can be read again.
constexpr uint32_t kRW = TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE |
                         TEE_DATA_FLAG_ACCESS_WRITE_META;

// Neither helper leaves a handle open; tests that need one call the API themselves.
class KitStorage : public KitTest {
 protected:
  // The default flags lack the overwrite flag, so creating an id twice is refused unless the
  // caller adds it. Pointer and size are passed separately, which lets ids and data contain zero
  // bytes.
  TEE_Result Create(const std::string& id, const std::string& data, uint32_t flags = kRW) {
    return TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, id.data(), id.size(), flags,
                                      TEE_HANDLE_NULL, data.data(), data.size(), nullptr);
  }
  // The object's contents, or "<missing>".
  std::string Contents(const std::string& id) {
    TEE_ObjectHandle h = TEE_HANDLE_NULL;
    TEE_Result r = TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id.data(), id.size(),
                                            TEE_DATA_FLAG_ACCESS_READ, &h);
    // Any failed open reads as missing, not just an unknown id. The crash test depends on this.
    if (r != TEE_SUCCESS) return "<missing>";
    TEE_ObjectInfo info;
    EXPECT_EQ(TEE_GetObjectInfo1(h, &info), TEE_SUCCESS);
    // Sized from the object's own information, so an empty object comes back as "", distinct from
    // "<missing>".
    std::string data(info.dataSize, '\0');
    uint32_t count = 0;
    EXPECT_EQ(TEE_ReadObjectData(h, data.data(), data.size(), &count), TEE_SUCCESS);
    EXPECT_EQ(count, info.dataSize);
    TEE_CloseObject(h);
    return data;
  }
};

TEST_F(KitStorage, ObjectIdsAreArbitraryBytesUpToSixtyFour) {
  // The explicit length keeps the zero byte in the id: a, /, b, 0, two dots and 0xff make 7 bytes,
  // or 14 hexadecimal digits. The slash and dots would have a meaning in a raw file name.
  std::string binary_id("a/b\0..\xff", 7);
  ASSERT_EQ(Create(binary_id, "payload"), TEE_SUCCESS);
  EXPECT_EQ(Contents(binary_id), "payload");
  // One file per object, named by the id's hexadecimal digits.
  EXPECT_EQ(StorageFiles(), std::vector<std::string>{"612f62002e2eff.obj"});

  std::string id64(64, 'x'), id65(65, 'x');
  EXPECT_EQ(Create(id64, "sixty-four"), TEE_SUCCESS);
  EXPECT_EQ(Contents(id64), "sixty-four");
  EXPECT_EQ(Create(id65, "too long"), TEE_ERROR_BAD_PARAMETERS);
  TEE_ObjectHandle h = TEE_HANDLE_NULL;
  // Opening checks the length as well, and does not merely report such an id as not found.
  EXPECT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, id65.data(), 65,
                                     TEE_DATA_FLAG_ACCESS_READ, &h),
            TEE_ERROR_BAD_PARAMETERS);
  EXPECT_EQ(Create("", "empty id"), TEE_ERROR_BAD_PARAMETERS);
}

TEST_F(KitStorage, CreateRefusesAnExistingObjectUnlessOverwriting) {
  ASSERT_EQ(Create("db", "old"), TEE_SUCCESS);
  EXPECT_EQ(Create("db", "new"), TEE_ERROR_ACCESS_CONFLICT);
  EXPECT_EQ(Contents("db"), "old");
  EXPECT_EQ(Create("db", "newer", kRW | TEE_DATA_FLAG_OVERWRITE), TEE_SUCCESS);
  EXPECT_EQ(Contents("db"), "newer");
  // Overwriting with nothing must leave an empty object: no tail of "newer", and not a deletion.
  EXPECT_EQ(Create("db", "", kRW | TEE_DATA_FLAG_OVERWRITE), TEE_SUCCESS);
  EXPECT_EQ(Contents("db"), "");
}

TEST_F(KitStorage, OpenReadAndInfo) {
  TEE_ObjectHandle h = TEE_HANDLE_NULL;
  EXPECT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "none", 4, TEE_DATA_FLAG_ACCESS_READ, &h),
            TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(Create("obj", "0123456789"), TEE_SUCCESS);
  // The object exists, but under another storage id, so it is not found.
  EXPECT_EQ(TEE_OpenPersistentObject(0x12345678, "obj", 3, TEE_DATA_FLAG_ACCESS_READ, &h),
            TEE_ERROR_ITEM_NOT_FOUND);

  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "obj", 3, TEE_DATA_FLAG_ACCESS_READ, &h),
            TEE_SUCCESS);
  char buf[8];
  uint32_t count = 0;
  // Reads 6 of the 10 bytes and moves the position to 6. buf gets no terminator, so count has to
  // bound the string.
  ASSERT_EQ(TEE_ReadObjectData(h, buf, 6, &count), TEE_SUCCESS);
  EXPECT_EQ(std::string(buf, count), "012345");
  TEE_ObjectInfo info;
  ASSERT_EQ(TEE_GetObjectInfo1(h, &info), TEE_SUCCESS);
  EXPECT_EQ(info.dataSize, 10u);
  EXPECT_EQ(info.dataPosition, 6u);
  // A read past the end returns what is left.
  ASSERT_EQ(TEE_ReadObjectData(h, buf, 8, &count), TEE_SUCCESS);
  EXPECT_EQ(std::string(buf, count), "6789");
  // At the end of the data a read still succeeds and reports zero bytes.
  ASSERT_EQ(TEE_ReadObjectData(h, buf, 8, &count), TEE_SUCCESS);
  EXPECT_EQ(count, 0u);
  TEE_CloseObject(h);

  // Reading needs read access.
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "obj", 3,
                                     TEE_DATA_FLAG_ACCESS_WRITE_META, &h),
            TEE_SUCCESS);
  // The right to change meta data does not include reading.
  EXPECT_EQ(TEE_ReadObjectData(h, buf, 1, &count), TEE_ERROR_ACCESS_DENIED);
  TEE_CloseObject(h);
}

TEST_F(KitStorage, DeleteAndRenameNeedMetaAccess) {
  ASSERT_EQ(Create("a", "A"), TEE_SUCCESS);
  ASSERT_EQ(Create("b", "B"), TEE_SUCCESS);
  TEE_ObjectHandle h = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "a", 1, TEE_DATA_FLAG_ACCESS_READ, &h),
            TEE_SUCCESS);
  // The refused rename leaves the handle open, and the next call still uses it.
  EXPECT_EQ(TEE_RenamePersistentObject(h, "c", 1), TEE_ERROR_ACCESS_DENIED);
  // Refused, but the handle is closed all the same.
  EXPECT_EQ(TEE_CloseAndDeletePersistentObject1(h), TEE_ERROR_ACCESS_DENIED);
  EXPECT_EQ(Contents("a"), "A");

  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "a", 1,
                                     TEE_DATA_FLAG_ACCESS_WRITE_META, &h),
            TEE_SUCCESS);
  // Renaming never replaces an existing object. The handle stays valid and still means "a", as the
  // next rename shows.
  EXPECT_EQ(TEE_RenamePersistentObject(h, "b", 1), TEE_ERROR_ACCESS_CONFLICT);
  ASSERT_EQ(TEE_RenamePersistentObject(h, "c", 1), TEE_SUCCESS);
  EXPECT_EQ(Contents("a"), "<missing>");
  EXPECT_EQ(Contents("c"), "A");
  // The handle follows its object to the new name.
  EXPECT_EQ(TEE_CloseAndDeletePersistentObject1(h), TEE_SUCCESS);
  EXPECT_EQ(Contents("c"), "<missing>");
  EXPECT_EQ(Contents("b"), "B");
}

TEST_F(KitStorage, FailedOverwriteKeepsTheOldObject) {
  ASSERT_EQ(Create("tpl", "old template"), TEE_SUCCESS);
  // 0 makes the very next write operation fail; with no code given, the error is the no-space one
  // expected below.
  tee_host::FailStorageWritesAfter(0);
  EXPECT_EQ(Create("tpl", "new template", kRW | TEE_DATA_FLAG_OVERWRITE),
            TEE_ERROR_STORAGE_NO_SPACE);
  EXPECT_EQ(Contents("tpl"), "old template");
  // The digits spell "tpl". A temporary file left by the failed write would appear here as a
  // second entry.
  EXPECT_EQ(StorageFiles(), std::vector<std::string>{"74706c.obj"});
  // The fault fires once.
  EXPECT_EQ(Create("tpl", "new template", kRW | TEE_DATA_FLAG_OVERWRITE), TEE_SUCCESS);
  EXPECT_EQ(Contents("tpl"), "new template");

  // A fault on the second operation lets the first through.
  tee_host::FailStorageWritesAfter(1, TEE_ERROR_STORAGE_NOT_AVAILABLE);
  // Uses up the one operation that is let through, so the fault falls on "two".
  EXPECT_EQ(Create("one", "1"), TEE_SUCCESS);
  EXPECT_EQ(Create("two", "2"), TEE_ERROR_STORAGE_NOT_AVAILABLE);
  EXPECT_EQ(Contents("two"), "<missing>");
}

TEST_F(KitStorage, CrashInTheMiddleOfAnOverwriteLosesNothing) {
  // Old and new contents have the same length but different letters, so a mixture of the two would
  // show in the comparison after the reboot.
  ASSERT_EQ(Create("user_data_0", std::string(1000, 'o')), TEE_SUCCESS);
  ASSERT_EQ(Create("other", "x"), TEE_SUCCESS);
  tee_host::CrashStorageAfter(1);
  // The first operation completes, the TEE dies during the second.
  EXPECT_EQ(Create("other", "y", kRW | TEE_DATA_FLAG_OVERWRITE), TEE_SUCCESS);
  EXPECT_NE(Create("user_data_0", std::string(1000, 'n'), kRW | TEE_DATA_FLAG_OVERWRITE),
            TEE_SUCCESS);
  EXPECT_TRUE(tee_host::Crashed());
  EXPECT_EQ(Contents("user_data_0"), "<missing>");  // nothing answers until the reboot
  // The interrupted write left a partial file behind, as a real crash would.
  EXPECT_EQ(StorageFiles().size(), 3u);

  // Brings the storage back and clears the partial file away: three files before, two after.
  tee_host::Reboot();
  EXPECT_FALSE(tee_host::Crashed());
  EXPECT_EQ(Contents("user_data_0"), std::string(1000, 'o'));
  EXPECT_EQ(Contents("other"), "y");
  std::vector<std::string> files = StorageFiles();
  // Sorted so that the comparison does not depend on the order in which the files are listed. The
  // names are the digits of "other" and "user_data_0".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"6f74686572.obj", "757365725f646174615f30.obj"}));
}

TEST_F(KitStorage, CrashBeforeADeleteKeepsTheObject) {
  ASSERT_EQ(Create("keep", "K"), TEE_SUCCESS);
  // Armed before the open, which still succeeds: opening does not count as an operation, so the
  // delete is the first one to meet the crash.
  tee_host::CrashStorageAfter(0);
  TEE_ObjectHandle h = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "keep", 4,
                                     TEE_DATA_FLAG_ACCESS_WRITE_META, &h),
            TEE_SUCCESS);
  EXPECT_EQ(TEE_CloseAndDeletePersistentObject1(h), TEE_ERROR_TARGET_DEAD);
  tee_host::Reboot();
  EXPECT_EQ(Contents("keep"), "K");
}

TEST_F(KitStorage, RunningOutOfMemoryFailsTheCallAndChangesNothing) {
  using tee_test::ForEachAllocationFailure;
  ASSERT_EQ(Create("tpl", "old"), TEE_SUCCESS);
  const std::string fresh = "new template";
  // Shared by all four loops below: the handle that the last run of one loop leaves open is the
  // input of the next.
  TEE_ObjectHandle h = TEE_HANDLE_NULL;

  int failures = ForEachAllocationFailure(
      [&] {
        // Calls the API directly because Create does not return a handle, and a failed call must
        // leave h null.
        return TEE_CreatePersistentObject(TEE_STORAGE_PRIVATE, "tpl", 3,
                                          kRW | TEE_DATA_FLAG_OVERWRITE, TEE_HANDLE_NULL,
                                          fresh.data(), fresh.size(), &h);
      },
      [&] {
        EXPECT_TRUE(h == TEE_HANDLE_NULL);
        // Contents allocates memory too. That is fine here, as failing is switched off before this
        // check runs.
        EXPECT_EQ(Contents("tpl"), "old");
        EXPECT_EQ(StorageFiles(), std::vector<std::string>{"74706c.obj"});
      });
  EXPECT_GT(failures, 0);
  // Closes the handle from the one run that succeeded. h itself keeps its old value, so the null
  // check in the next loop also shows that a failed open resets it.
  TEE_CloseObject(h);
  EXPECT_EQ(Contents("tpl"), fresh);

  failures = ForEachAllocationFailure(
      [&] { return TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "tpl", 3, kRW, &h); },
      [&] { EXPECT_TRUE(h == TEE_HANDLE_NULL); });
  EXPECT_GT(failures, 0);

  failures = ForEachAllocationFailure(
      [&] { return TEE_RenamePersistentObject(h, "moved", 5); },
      [&] {
        // The next run renames through the same handle, so a failure must leave both the object
        // and the handle as they were.
        EXPECT_EQ(Contents("tpl"), fresh);
        EXPECT_EQ(Contents("moved"), "<missing>");
      });
  EXPECT_GT(failures, 0);
  EXPECT_EQ(Contents("moved"), fresh);

  // A failed delete still closes the handle; the next try opens a new one.
  failures = ForEachAllocationFailure(
      [&] { return TEE_CloseAndDeletePersistentObject1(h); },
      [&] {
        EXPECT_EQ(Contents("moved"), fresh);
        // Gives the next run a handle to delete with. kRW includes the meta right that deleting
        // needs.
        EXPECT_EQ(TEE_OpenPersistentObject(TEE_STORAGE_PRIVATE, "moved", 5, kRW, &h), TEE_SUCCESS);
      });
  EXPECT_GT(failures, 0);
  EXPECT_EQ(Contents("moved"), "<missing>");
}

TEST_F(KitStorage, ObjectsPersistAcrossAReboot) {
  // Starts with a zero byte, so contents treated as a C string would come back empty.
  ASSERT_EQ(Create("mark", std::string("\0\1\2", 3)), TEE_SUCCESS);
  tee_host::Reboot();
  EXPECT_EQ(Contents("mark"), std::string("\0\1\2", 3));
}

TEST_F(KitStorage, AnEnumerationListsTheObjectsPresentWhenItStarted) {
  TEE_ObjectEnumHandle e = nullptr;
  ASSERT_EQ(TEE_AllocatePersistentObjectEnumerator(&e), TEE_SUCCESS);
  char id[TEE_OBJECT_ID_MAX_LEN];
  uint32_t len = 0;
  // With no objects at all, starting the enumeration already reports not found, and so does asking
  // for the next one.
  EXPECT_EQ(TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE), TEE_ERROR_ITEM_NOT_FOUND);
  EXPECT_EQ(TEE_GetNextPersistentObject(e, nullptr, id, &len), TEE_ERROR_ITEM_NOT_FOUND);
  ASSERT_EQ(Create("zeta", "1"), TEE_SUCCESS);
  ASSERT_EQ(Create(std::string("a\0b", 3), "2"), TEE_SUCCESS);
  // A write cut short leaves a temporary file, which is no object.
  tee_host::CrashStorageAfter(0);
  // Fails before "half" becomes an object, so its id must be absent from the list below.
  EXPECT_NE(Create("half", "3"), TEE_SUCCESS);
  tee_host::Reboot();
  ASSERT_EQ(TEE_StartPersistentObjectEnumerator(e, TEE_STORAGE_PRIVATE), TEE_SUCCESS);
  // Created after the start, so the running enumeration must not return it.
  ASSERT_EQ(Create("later", "4"), TEE_SUCCESS);
  std::vector<std::string> ids;
  TEE_ObjectInfo info;
  while (TEE_GetNextPersistentObject(e, &info, id, &len) == TEE_SUCCESS) ids.emplace_back(id, len);
  // The order is checked as well: the id beginning with "a" comes first although "zeta" was
  // created earlier. Building each string from id and len keeps the zero byte.
  EXPECT_EQ(ids, (std::vector<std::string>{std::string("a\0b", 3), "zeta"}));
  EXPECT_EQ(TEE_StartPersistentObjectEnumerator(e, 7u), TEE_ERROR_ITEM_NOT_FOUND);
  TEE_FreePersistentObjectEnumerator(e);
}

TEST_F(KitStorage, TheStorageKeyOutlivesRebootsAndIsNotTheBootSeed) {
  uint8_t key[32], again[32], seed[32];
  ASSERT_EQ(TEE_GetStorageKey(key, 32), TEE_SUCCESS);
  ASSERT_EQ(TEE_GetBootSeed(seed, 32), TEE_SUCCESS);
  // Two keys that were equal by mistake would pass every other check in this test.
  EXPECT_NE(std::memcmp(key, seed, 32), 0);
  tee_host::Reboot();
  ASSERT_EQ(TEE_GetStorageKey(again, 32), TEE_SUCCESS);
  EXPECT_EQ(std::memcmp(key, again, 32), 0);
  // The host's view of the key must agree with what the TA was given.
  EXPECT_EQ(std::vector<uint8_t>(key, key + 32), tee_host::StorageKey());
  // The 32-byte request above succeeds; a 16-byte one is refused, not answered with a shortened
  // key.
  EXPECT_EQ(TEE_GetStorageKey(key, 16), TEE_ERROR_BAD_PARAMETERS);
  tee_host::FailStorageKey(TEE_ERROR_GENERIC);
  EXPECT_EQ(TEE_GetStorageKey(key, 32), TEE_ERROR_GENERIC);
  // Puts the injected result back to success, so the fault does not stay armed beyond this test.
  tee_host::FailStorageKey(TEE_SUCCESS);
}

}  // namespace
