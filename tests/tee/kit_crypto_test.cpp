// HMAC-SHA256 through transient objects and MAC operations; AES-GCM through
// the authenticated-encryption calls.
#include <openssl/evp.h>

#include <cstring>

#include "platform/tee/tee_api.h"
#include "tests/tee/kit_failing_new.h"
#include "tests/tee/tee_test_support.h"

namespace {

using tee_test::FromHex;
using tee_test::ToHex;

// Runs the kit's HMAC-SHA256 and AES-GCM calls in the order a TA uses them and checks the results
// against RFC 4231, a fixed expected MAC and libcrypto. Mac and Gcm each carry one whole sequence:
// a transient object takes the key, an operation takes the key from the object, the data goes
// through, and the first failing step decides the returned code. Tests that need the steps apart,
// such as a final before init or a retry after a short buffer, call the API directly.
struct MacResult {
  TEE_Result result;
  std::string mac;  // hex, empty on failure
};

// The whole sequence a TA runs: key object, operation, key, init, final.
MacResult Mac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data,
              uint32_t max_bits = 1024) {
  TEE_ObjectHandle key_obj = TEE_HANDLE_NULL;
  TEE_Result r = TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, max_bits, &key_obj);
  if (r != TEE_SUCCESS) return {r, ""};
  // The attribute holds a pointer to the key bytes, not the bytes themselves, so `key` must stay
  // alive until the populate call has returned.
  TEE_Attribute attr;
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key.data(), key.size());
  r = TEE_PopulateTransientObject(key_obj, &attr, 1);
  if (r != TEE_SUCCESS) {
    TEE_FreeTransientObject(key_obj);
    return {r, ""};
  }
  // Starts null because the cleanup below is reached even when the allocation fails.
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  r = TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, max_bits);
  // Each step runs only if the one before succeeded, so r keeps the first error through to the
  // cleanup.
  if (r == TEE_SUCCESS) r = TEE_SetOperationKey(op, key_obj);
  uint8_t mac[32];
  // Capacity on the way in, MAC length on the way out.
  uint32_t len = sizeof mac;
  if (r == TEE_SUCCESS) {
    // Init returns no result, so there is nothing to chain into r here. HMAC takes no IV, hence
    // the null pointer and zero length.
    TEE_MACInit(op, nullptr, 0);
    r = TEE_MACComputeFinal(op, data.data(), data.size(), mac, &len);
  }
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key_obj);
  // On failure the local mac buffer may never have been written, so it must not be turned into
  // hex.
  if (r != TEE_SUCCESS) return {r, ""};
  EXPECT_EQ(len, 32u);
  return {r, ToHex(mac, len)};
}

std::vector<uint8_t> Bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
// strlen leaves out the terminator: Text("Jefe") is 4 bytes. Data with embedded zero bytes cannot
// be built this way.
std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }

TEST(KitHmac, Rfc4231VectorsWhoseKeysTheKitAccepts) {
  // HMAC-SHA256 keys are 192 to 1024 bits; of the RFC 4231 vectors only
  // test case 4 has such a key. The others are refused, never computed.
  std::vector<uint8_t> key4;
  // Bytes 0x01 to 0x19, which is 25 bytes or 200 bits and so just inside the accepted range.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<uint8_t>(i));
  MacResult c4 = Mac(key4, Bytes(50, 0xcd));
  EXPECT_EQ(c4.result, TEE_SUCCESS);
  EXPECT_EQ(c4.mac, "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");

  // Keys on both sides of the range: 20 bytes are 160 bits and 4 bytes are 32, below 192, while
  // 131 bytes are 1048 bits, above 1024.
  struct Refused {
    const char* name;
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
  } refused[] = {
      {"case 1, 20-byte key", Bytes(20, 0x0b), Text("Hi There")},
      {"case 2, 4-byte key", Text("Jefe"), Text("what do ya want for nothing?")},
      {"case 3, 20-byte key", Bytes(20, 0xaa), Bytes(50, 0xdd)},
      {"case 5, 20-byte key", Bytes(20, 0x0c), Text("Test With Truncation")},
      {"case 6, 131-byte key", Bytes(131, 0xaa),
       Text("Test Using Larger Than Block-Size Key - Hash Key First")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mac(c.key, c.data).result, TEE_ERROR_BAD_PARAMETERS);
  }
  // A 1048-bit object cannot be allocated at all.
  TEE_ObjectHandle h = TEE_HANDLE_NULL;
  // 1048 bits is what the 131-byte key of case 6 would need, so a larger object is no way around
  // the limit.
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 1048, &h), TEE_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(h, nullptr);
}

TEST(KitHmac, KeyMustFitTheObjectAndTheOperation) {
  std::vector<uint8_t> key32 = Bytes(32, 0x11);
  // Object sizes are in bits, key lengths in bytes: 32 bytes fill a 256-bit object exactly, and
  // the 33 bytes below need 264.
  EXPECT_EQ(Mac(key32, Text("x"), 256).result, TEE_SUCCESS);
  EXPECT_EQ(Mac(Bytes(33, 0x11), Text("x"), 256).result, TEE_ERROR_BAD_PARAMETERS);

  TEE_ObjectHandle big = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 512, &big), TEE_SUCCESS);
  std::vector<uint8_t> key64 = Bytes(64, 0x22);
  TEE_Attribute attr;
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key64.data(), key64.size());
  ASSERT_EQ(TEE_PopulateTransientObject(big, &attr, 1), TEE_SUCCESS);
  // A populated object refuses a second populate, even with the very same attribute.
  EXPECT_EQ(TEE_PopulateTransientObject(big, &attr, 1), TEE_ERROR_BAD_STATE);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, 256), TEE_SUCCESS);
  // The key fits its 512-bit object but not the 256-bit operation. Mac cannot show this, as it
  // gives both the same max_bits.
  EXPECT_EQ(TEE_SetOperationKey(op, big), TEE_ERROR_BAD_PARAMETERS);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(big);
  EXPECT_EQ(TEE_AllocateOperation(&op, 0x12345678, TEE_MODE_MAC, 256), TEE_ERROR_NOT_SUPPORTED);
}

TEST(KitHmac, UpdatesCompareAndShortOutput) {
  std::vector<uint8_t> key = Bytes(32, 0xaa);
  std::vector<uint8_t> data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<uint8_t>(i));
  const std::string expected = "1c5e0b7dc04fb697d0ab6e971b8f5a92a1aa354cfa023a52ef114e04c5580c9a";
  // Fixes the one-call result first; the split computation below must arrive at the same value.
  ASSERT_EQ(Mac(key, data).mac, expected);

  TEE_ObjectHandle key_obj = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 256, &key_obj), TEE_SUCCESS);
  TEE_Attribute attr;
  TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key.data(), key.size());
  ASSERT_EQ(TEE_PopulateTransientObject(key_obj, &attr, 1), TEE_SUCCESS);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  ASSERT_EQ(TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, 256), TEE_SUCCESS);
  ASSERT_EQ(TEE_SetOperationKey(op, key_obj), TEE_SUCCESS);

  uint8_t mac[32];
  uint32_t len = sizeof mac;
  // Final before init is out of order.
  EXPECT_EQ(TEE_MACComputeFinal(op, data.data(), data.size(), mac, &len), TEE_ERROR_BAD_STATE);

  // The refused final above must leave the operation usable, since the same handle carries on from
  // here.
  TEE_MACInit(op, nullptr, 0);
  TEE_MACUpdate(op, data.data(), 30);
  TEE_MACUpdate(op, data.data() + 30, 30);
  // One byte less than the MAC needs. The failing call stores the needed size, 32, in len, and the
  // retry relies on that instead of setting it again.
  len = 31;
  EXPECT_EQ(TEE_MACComputeFinal(op, data.data() + 60, 40, mac, &len), TEE_ERROR_SHORT_BUFFER);
  EXPECT_EQ(len, 32u);
  // Passes the last 40 bytes a second time. A short-buffer call that had already absorbed them
  // would give a MAC over 30 + 30 + 40 + 40 bytes instead of 100, and the comparison below would
  // fail.
  ASSERT_EQ(TEE_MACComputeFinal(op, data.data() + 60, 40, mac, &len), TEE_SUCCESS);
  EXPECT_EQ(ToHex(mac, len), expected);

  // A successful final ends the computation, so a new init is needed, but the key stays set in the
  // operation.
  TEE_MACInit(op, nullptr, 0);
  EXPECT_EQ(TEE_MACCompareFinal(op, data.data(), data.size(), mac, 32), TEE_SUCCESS);
  // Changes a single bit in the last byte, which a comparison that stopped short of 32 bytes would
  // miss.
  mac[31] ^= 1;
  TEE_MACInit(op, nullptr, 0);
  EXPECT_EQ(TEE_MACCompareFinal(op, data.data(), data.size(), mac, 32), TEE_ERROR_MAC_INVALID);
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key_obj);
}

TEST(KitHmac, RunningOutOfMemoryFailsTheCallAndGivesNoMac) {
  // Every step that keeps data (key, operation key, updates, final data)
  // may run out of memory; the sequence then fails instead of producing a
  // MAC over part of the data.
  std::vector<uint8_t> key = Bytes(32, 0xaa);
  std::vector<uint8_t> data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<uint8_t>(i));
  uint8_t mac[32];
  // Called once per failing allocation, so each run starts from null handles, builds everything
  // anew and releases it again. mac lives outside so that the checks can read it after the run.
  auto run = [&]() -> TEE_Result {
    // Clears the previous run's bytes, so that anything other than zeros after a failed run was
    // written by that run.
    memset(mac, 0, sizeof mac);
    TEE_ObjectHandle key_obj = TEE_HANDLE_NULL;
    TEE_OperationHandle op = TEE_HANDLE_NULL;
    TEE_Result r = TEE_AllocateTransientObject(TEE_TYPE_HMAC_SHA256, 256, &key_obj);
    if (r == TEE_SUCCESS) {
      TEE_Attribute attr;
      TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key.data(), key.size());
      r = TEE_PopulateTransientObject(key_obj, &attr, 1);
    }
    if (r == TEE_SUCCESS) r = TEE_AllocateOperation(&op, TEE_ALG_HMAC_SHA256, TEE_MODE_MAC, 256);
    if (r == TEE_SUCCESS) r = TEE_SetOperationKey(op, key_obj);
    if (r == TEE_SUCCESS) {
      // Init and update cannot report an error themselves. If memory runs out inside them, the
      // final call is the one that has to return it.
      TEE_MACInit(op, nullptr, 0);
      TEE_MACUpdate(op, data.data(), 30);
      TEE_MACUpdate(op, data.data() + 30, 30);
      uint32_t len = sizeof mac;
      r = TEE_MACComputeFinal(op, data.data() + 60, 40, mac, &len);
    }
    TEE_FreeOperation(op);
    TEE_FreeTransientObject(key_obj);
    return r;
  };
  int failures = tee_test::ForEachAllocationFailure(
      run, [&] { EXPECT_EQ(ToHex(mac, sizeof mac), std::string(64, '0')); });
  // The count is the number of allocations in a complete run: 6 would mean that runs 0 to 5 failed
  // and run 6 went through.
  EXPECT_GE(failures, 6);
  // The last run had no failure, so mac now holds its result, the same as for the one-call MAC of
  // this key and data.
  EXPECT_EQ(ToHex(mac, sizeof mac),
            "1c5e0b7dc04fb697d0ab6e971b8f5a92a1aa354cfa023a52ef114e04c5580c9a");
}

// One AES-GCM pass as a TA runs it; `tag` in/out.
TEE_Result Gcm(uint32_t mode, const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
               const std::vector<uint8_t>& aad, const std::vector<uint8_t>& in,
               std::vector<uint8_t>* out, std::vector<uint8_t>* tag, uint32_t key_type = TEE_TYPE_AES) {
  TEE_ObjectHandle key_obj = TEE_HANDLE_NULL;
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  // key_type is a parameter so that a test can offer a key of the wrong type.
  TEE_Result r = TEE_AllocateTransientObject(key_type, 256, &key_obj);
  if (r == TEE_SUCCESS) {
    TEE_Attribute attr;
    TEE_InitRefAttribute(&attr, TEE_ATTR_SECRET_VALUE, key.data(), key.size());
    r = TEE_PopulateTransientObject(key_obj, &attr, 1);
  }
  if (r == TEE_SUCCESS) r = TEE_AllocateOperation(&op, TEE_ALG_AES_GCM, mode, 256);
  if (r == TEE_SUCCESS) r = TEE_SetOperationKey(op, key_obj);
  if (r == TEE_SUCCESS) {
    // The tag length is given in bits, 128 for 16 bytes, while the AAD and payload lengths are in
    // bytes.
    r = TEE_AEInit(op, nonce.data(), nonce.size(), 128, aad.size(), in.size());
  }
  if (r == TEE_SUCCESS) {
    TEE_AEUpdateAAD(op, aad.data(), aad.size());
    // A recognisable filler: after a refused decryption the caller can tell that the output was
    // not touched. If an earlier step fails, out keeps its former contents.
    out->assign(in.size(), 0xEE);
    uint32_t out_len = out->size();
    if (mode == TEE_MODE_ENCRYPT) {
      tag->assign(16, 0);
      uint32_t tag_len = 16;
      r = TEE_AEEncryptFinal(op, in.data(), in.size(), out->data(), &out_len, tag->data(), &tag_len);
    } else {
      r = TEE_AEDecryptFinal(op, in.data(), in.size(), out->data(), &out_len, tag->data(),
                             tag->size());
    }
  }
  TEE_FreeOperation(op);
  TEE_FreeTransientObject(key_obj);
  return r;
}

TEST(KitAe, GcmAgreesWithLibcryptoAndRefusesWhatDoesNotVerify) {
  // 32 key bytes select AES-256. 12 bytes is libcrypto's default GCM nonce length, so the
  // reference below does not have to set one.
  const std::vector<uint8_t> key(32, 0x42), nonce(12, 0x07), aad(32, 0xA5);
  // 1000 bytes are 62 full AES blocks and 8 bytes more, so the partial last block is covered too.
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> cipher, tag;
  ASSERT_EQ(Gcm(TEE_MODE_ENCRYPT, key, nonce, aad, plain, &cipher, &tag), TEE_SUCCESS);

  // The same bytes as libcrypto's own AES-256-GCM.
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> ref(plain.size()), ref_tag(16);
  int n = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  // A null output pointer marks the input as AAD, which has to go in before the plaintext.
  EVP_EncryptUpdate(c, nullptr, &n, aad.data(), aad.size());
  EVP_EncryptUpdate(c, ref.data(), &n, plain.data(), plain.size());
  EVP_EncryptFinal_ex(c, ref.data(), &n);
  // The tag can be read only after the final call. That call adds no ciphertext in GCM, so ref is
  // already complete.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, ref_tag.data());
  EVP_CIPHER_CTX_free(c);
  EXPECT_EQ(cipher, ref);
  EXPECT_EQ(tag, ref_tag);

  std::vector<uint8_t> back;
  ASSERT_EQ(Gcm(TEE_MODE_DECRYPT, key, nonce, aad, cipher, &back, &tag), TEE_SUCCESS);
  EXPECT_EQ(back, plain);

  // A changed byte of the ciphertext, tag, AAD, nonce or key: nothing written.
  struct Case {
    const char* what;
    std::vector<uint8_t> key, nonce, aad, cipher, tag;
  };
  // Takes the vector by value, so the original stays intact for the other cases.
  auto flip = [](std::vector<uint8_t> v, size_t i) { v[i] ^= 1; return v; };
  const Case cases[] = {
      {"cipher", key, nonce, aad, flip(cipher, 500), tag},
      {"tag", key, nonce, aad, cipher, flip(tag, 15)},
      {"aad", key, nonce, flip(aad, 0), cipher, tag},
      {"nonce", key, flip(nonce, 11), aad, cipher, tag},
      {"key", flip(key, 3), nonce, aad, cipher, tag},
  };
  for (const Case& k : cases) {
    // Gcm takes a pointer to a mutable tag, and the cases are const.
    std::vector<uint8_t> t = k.tag;
    EXPECT_EQ(Gcm(TEE_MODE_DECRYPT, k.key, k.nonce, k.aad, k.cipher, &back, &t),
              TEE_ERROR_MAC_INVALID) << k.what;
    // Gcm refills back with 0xEE on each of these calls, so this shows that no plaintext, not even
    // a part, was released.
    EXPECT_EQ(back, std::vector<uint8_t>(plain.size(), 0xEE)) << k.what;
  }
  // An HMAC key does not serve an AES operation.
  EXPECT_EQ(Gcm(TEE_MODE_ENCRYPT, key, nonce, aad, plain, &cipher, &tag, TEE_TYPE_HMAC_SHA256),
            TEE_ERROR_BAD_PARAMETERS);
  TEE_ObjectHandle h = TEE_HANDLE_NULL;
  // 200 bits is a whole number of bytes but not an AES key size.
  EXPECT_EQ(TEE_AllocateTransientObject(TEE_TYPE_AES, 200, &h), TEE_ERROR_NOT_SUPPORTED);
  TEE_OperationHandle op = TEE_HANDLE_NULL;
  // The algorithm is known here, but a MAC mode does not go with authenticated encryption.
  EXPECT_EQ(TEE_AllocateOperation(&op, TEE_ALG_AES_GCM, TEE_MODE_MAC, 256), TEE_ERROR_NOT_SUPPORTED);
}

}  // namespace
