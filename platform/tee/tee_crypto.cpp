// Transient key objects, HMAC-SHA256 MAC operations and AES-GCM
// authenticated encryption over libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/tee/tee_api.h"
#include "platform/tee/tee_kit_internal.h"

namespace {

// Implements the kit's transient key objects and the MAC and AES-GCM operations that use them. A
// caller allocates a key object, populates it once, and sets it on an operation, which takes its
// own copy of the key. An init call then starts the operation, update calls append to the
// operation's message buffer, and a final call does all the cryptographic work in one pass over
// libcrypto. That buffer holds the MAC data or, for AES-GCM, the AAD; the payload comes whole with
// the final call. The started flag enforces the order: init sets it, and a final call that reaches
// its computation clears it.
constexpr uint32_t kHmacMinBits = 192;
constexpr uint32_t kHmacMaxBits = 1024;
constexpr uint32_t kMacLen = 32;

// Whole bytes are needed because keys are stored as byte vectors: 200 bits passes, while 196 is in
// range but fails since 196 % 8 is 4.
bool HmacSizeOk(uint32_t bits) {
  return bits >= kHmacMinBits && bits <= kHmacMaxBits && bits % 8 == 0;
}

// The cleanse has to come before clear(), which only sets the size to zero and leaves the old
// bytes in the vector's storage. OPENSSL_cleanse is used because a compiler may drop a plain
// memset on memory that is not read again.
void Wipe(std::vector<uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}

bool AesSizeOk(uint32_t bits) { return bits == 128 || bits == 192 || bits == 256; }

// Key sizes the object or operation type accepts.
bool KeySizeOk(uint32_t type, uint32_t bits) {
  // Anything other than AES is treated as HMAC, so callers must have checked the type beforehand,
  // as TEE_AllocateTransientObject does.
  return type == TEE_TYPE_AES ? AesSizeOk(bits) : HmacSizeOk(bits);
}

bool IsAe(const __TEE_OperationHandle* op) { return op->algorithm == TEE_ALG_AES_GCM; }

// Algorithms fetched once: libcrypto looks an algorithm up by name on every
// implicit use, which costs as much as the work on a template-sized input.
const EVP_CIPHER* GcmCipher(size_t key_bytes) {
  // Function-local statics are initialized once even when several threads arrive together. A
  // failed fetch leaves a null pointer, which GcmFinal checks for.
  static EVP_CIPHER* const k128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  static EVP_CIPHER* const k192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
  static EVP_CIPHER* const k256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  switch (key_bytes) {
    case 16: return k128;
    case 24: return k192;
    default: return k256;
  }
}

// An HMAC-SHA256 context without key, copied for every MAC.
const EVP_MAC_CTX* HmacSha256Template() {
  // The context is shared, so it is never keyed itself; HmacSha256 keys a duplicate. If building
  // it fails the pointer is null, and callers must test for that.
  static EVP_MAC_CTX* const t = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    // The context holds its own reference to the algorithm, so this one can be dropped here, also
    // when creating the context failed.
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    // A size of 0 makes libcrypto take the length from the terminating NUL.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
      EVP_MAC_CTX_free(ctx);
      ctx = nullptr;
    }
    return ctx;
  }();
  return t;
}

bool HmacSha256(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data,
                uint8_t out[32]) {
  const EVP_MAC_CTX* t = HmacSha256Template();
  EVP_MAC_CTX* ctx = t != nullptr ? EVP_MAC_CTX_dup(t) : nullptr;
  if (ctx == nullptr) return false;
  size_t len = 0;
  // The && chain stops at the first failing step, and the single free below then covers success
  // and failure alike. The final length check makes sure all 32 bytes of `out` were written.
  bool ok = EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1 &&
            EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
            EVP_MAC_final(ctx, out, &len, 32) == 1 && len == 32;
  EVP_MAC_CTX_free(ctx);
  return ok;
}

// One whole AES-GCM pass: the AAD kept since AEInit, then the payload. An
// encryption writes `dest` directly; a decryption (`tag` the expected tag)
// works in a scratch copy and writes nothing to `dest` unless it verifies.
TEE_Result GcmFinal(TEE_OperationHandle op, bool encrypt, const uint8_t* src, uint32_t len,
                    uint8_t* dest, uint8_t* tag) {
  // Everything that can fail runs inside this body, so the cleanup after it is reached on each
  // outcome, including an allocation failure.
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    if (op->lost_data) return TEE_ERROR_OUT_OF_MEMORY;
    // The scratch vector is allocated before the raw cipher context. If the allocation throws,
    // there is no context yet that could leak, and nothing after the context's creation throws.
    std::vector<uint8_t> scratch(encrypt ? 0 : len);
    uint8_t* out = encrypt ? dest : scratch.data();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
    int n = 0;
    const EVP_CIPHER* cipher = GcmCipher(op->key.size());
    // The order matters: the cipher is chosen first without key or nonce, then the nonce length is
    // set, and only then are key and nonce supplied. Giving the nonce earlier would have it read
    // with GCM's default length of 12 bytes.
    bool ok = cipher != nullptr &&
              EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN,
                                  static_cast<int>(op->nonce.size()), nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, op->key.data(), op->nonce.data(),
                                encrypt ? 1 : 0) == 1;
    // A null output pointer tells libcrypto that the input is AAD: it is authenticated but yields
    // no output. It has to go in before any payload.
    if (ok && !op->message.empty()) {
      ok = EVP_CipherUpdate(ctx, nullptr, &n, op->message.data(),
                            static_cast<int>(op->message.size())) == 1;
    }
    if (ok && len != 0) ok = EVP_CipherUpdate(ctx, out, &n, src, static_cast<int>(len)) == 1;
    // On decryption the expected tag must be in place before the final step, which does the
    // comparison. On encryption the tag exists only after that step, so it is fetched below.
    if (ok && !encrypt) {
      ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(op->tag_bytes),
                               tag) == 1;
    }
    // `ok` covers setup and processing, `verified` also the final step. Keeping them apart lets
    // the result distinguish a libcrypto failure (TEE_ERROR_GENERIC) from a tag that does not
    // match (TEE_ERROR_MAC_INVALID).
    bool verified = ok && EVP_CipherFinal_ex(ctx, out + len, &n) == 1;
    if (verified && encrypt) {
      verified = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(op->tag_bytes),
                                     tag) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!encrypt) {
      if (verified && len != 0) std::memcpy(dest, scratch.data(), len);
      Wipe(scratch);
    } else if (!verified && len != 0) {
      // Encryption wrote straight into the caller's buffer, so a failed pass must erase the
      // partial output there.
      OPENSSL_cleanse(dest, len);
    }
    if (!ok) return TEE_ERROR_GENERIC;
    return verified ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
  });
  // The operation ends on success and failure alike. The key stays set, so a new TEE_AEInit is
  // enough to start again.
  Wipe(op->message);
  op->started = false;
  op->lost_data = false;
  return r;
}

// The MAC over everything given since the operation started. Once the data
// is there the operation is finished, whatever the result.
TEE_Result Compute(TEE_OperationHandle op, const void* message, uint32_t len,
                   uint8_t out[kMacLen]) {
  // This check comes before any state changes, so a bad argument leaves the operation started with
  // its data intact.
  if (len != 0 && message == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    if (op->lost_data) return TEE_ERROR_OUT_OF_MEMORY;
    const uint8_t* m = static_cast<const uint8_t*>(message);
    // The last piece joins the buffered chunks, so the MAC is the same however the caller split
    // the data. With len 0 nothing is added, and a null message is fine.
    op->message.insert(op->message.end(), m, m + len);
    return HmacSha256(op->key, op->message, out) ? TEE_SUCCESS : TEE_ERROR_BAD_PARAMETERS;
  });
  Wipe(op->message);
  op->started = false;
  op->lost_data = false;
  return r;
}


}  // namespace

extern "C" {

TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                       TEE_ObjectHandle* object) {
  if (object == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  *object = TEE_HANDLE_NULL;
  // The type is tested first because KeySizeOk would apply the HMAC range to an unknown type.
  if ((objectType != TEE_TYPE_HMAC_SHA256 && objectType != TEE_TYPE_AES) ||
      !KeySizeOk(objectType, maxObjectSize)) {
    return TEE_ERROR_NOT_SUPPORTED;
  }
  TEE_ObjectHandle h = new (std::nothrow) __TEE_ObjectHandle;
  if (h == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  h->type = objectType;
  h->max_bits = maxObjectSize;
  *object = h;
  return TEE_SUCCESS;
}

void TEE_FreeTransientObject(TEE_ObjectHandle object) {
  // Persistent objects share this handle type but are left alone here.
  if (object == TEE_HANDLE_NULL || object->persistent) return;
  Wipe(object->key);
  delete object;
}

void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID, const void* buffer,
                          uint32_t length) {
  if (attr == nullptr) return;
  attr->attributeID = attributeID;
  // Only the pointer is stored, so the buffer must stay valid until TEE_PopulateTransientObject
  // has copied the bytes. The const_cast is there because the attribute's field is not const.
  attr->content.ref.buffer = const_cast<void*>(buffer);
  attr->content.ref.length = length;
}

TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute* attrs,
                                       uint32_t attrCount) {
  if (object == TEE_HANDLE_NULL || object->persistent) return TEE_ERROR_BAD_PARAMETERS;
  // An object takes a key only once; a second attempt fails and leaves the first key in place.
  if (object->initialized) return TEE_ERROR_BAD_STATE;
  const TEE_Attribute* secret = nullptr;
  // If the secret attribute occurs more than once, the last one wins. A null `attrs` skips the
  // loop and ends in the bad-parameters return below.
  for (uint32_t i = 0; attrs != nullptr && i < attrCount; ++i) {
    if (attrs[i].attributeID == TEE_ATTR_SECRET_VALUE) secret = &attrs[i];
  }
  if (secret == nullptr || secret->content.ref.buffer == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  uint32_t len = secret->content.ref.length;
  // The product needs 64 bits: a length of 0x20000010 bytes gives 0x100000080 bits, which would
  // wrap to 128 in 32 bits and look like a valid AES size.
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  // The key must fit the object and be a size the algorithm accepts.
  if (bits > object->max_bits || !KeySizeOk(object->type, static_cast<uint32_t>(bits))) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  const uint8_t* k = static_cast<const uint8_t*>(secret->content.ref.buffer);
  return tee_kit::NoThrow([&]() -> TEE_Result {
    object->key.assign(k, k + len);
    object->initialized = true;
    return TEE_SUCCESS;
  });
}

TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation, uint32_t algorithm,
                                 uint32_t mode, uint32_t maxKeySize) {
  if (operation == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  *operation = TEE_HANDLE_NULL;
  // Algorithm, mode and key size must match as a set, so an HMAC operation in encrypt mode, for
  // example, is refused. The new operation has no key and is not started.
  bool mac = algorithm == TEE_ALG_HMAC_SHA256 && mode == TEE_MODE_MAC && HmacSizeOk(maxKeySize);
  bool ae = algorithm == TEE_ALG_AES_GCM &&
            (mode == TEE_MODE_ENCRYPT || mode == TEE_MODE_DECRYPT) && AesSizeOk(maxKeySize);
  if (!mac && !ae) return TEE_ERROR_NOT_SUPPORTED;
  TEE_OperationHandle op = new (std::nothrow) __TEE_OperationHandle;
  if (op == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
  op->algorithm = algorithm;
  op->mode = mode;
  op->max_key_bits = maxKeySize;
  *operation = op;
  return TEE_SUCCESS;
}

void TEE_FreeOperation(TEE_OperationHandle operation) {
  if (operation == TEE_HANDLE_NULL) return;
  Wipe(operation->key);
  Wipe(operation->message);
  Wipe(operation->nonce);
  delete operation;
}

TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
  if (operation == TEE_HANDLE_NULL) return TEE_ERROR_BAD_PARAMETERS;
  // A null key handle is a valid request: it removes the key and stops the operation, and the init
  // calls refuse to start until another key is set.
  if (key == TEE_HANDLE_NULL) {
    Wipe(operation->key);
    operation->key_set = false;
    operation->started = false;
    return TEE_SUCCESS;
  }
  const uint32_t key_type = IsAe(operation) ? TEE_TYPE_AES : TEE_TYPE_HMAC_SHA256;
  if (key->persistent || !key->initialized || key->type != key_type ||
      key->key.size() * 8 > operation->max_key_bits) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  // Data gathered under the previous key is dropped, so the caller has to run init again after a
  // key change.
  operation->started = false;
  operation->lost_data = false;
  Wipe(operation->message);
  return tee_kit::NoThrow([&]() -> TEE_Result {
    // The bytes are copied, so the key object may be freed while the operation goes on using its
    // key.
    operation->key = key->key;
    operation->key_set = true;
    return TEE_SUCCESS;
  });
}

void TEE_MACInit(TEE_OperationHandle operation, const void*, uint32_t) {
  // HMAC takes no IV.
  if (operation == TEE_HANDLE_NULL || !operation->key_set || IsAe(operation)) return;
  // Init on a running operation restarts it: the data so far and a recorded loss are both
  // discarded.
  Wipe(operation->message);
  operation->lost_data = false;
  operation->started = true;
}

void TEE_MACUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize) {
  if (operation == TEE_HANDLE_NULL || !operation->started || IsAe(operation)) return;
  if (chunk == nullptr) return;
  const uint8_t* c = static_cast<const uint8_t*>(chunk);
  // This call cannot report a failure; a chunk that cannot be kept makes the
  // final MAC call fail instead of computing a MAC over part of the data.
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    operation->message.insert(operation->message.end(), c, c + chunkSize);
    return TEE_SUCCESS;
  });
  if (r != TEE_SUCCESS) operation->lost_data = true;
}

TEE_Result TEE_MACComputeFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, void* mac, uint32_t* macLen) {
  if (operation == TEE_HANDLE_NULL || macLen == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (!operation->started || IsAe(operation)) return TEE_ERROR_BAD_STATE;
  // A short buffer reports the needed 32 bytes and returns before Compute, so the operation stays
  // started and the caller can repeat the call with a larger buffer.
  if (*macLen < kMacLen || mac == nullptr) {
    *macLen = kMacLen;
    return TEE_ERROR_SHORT_BUFFER;
  }
  uint8_t out[kMacLen];
  // When Compute fails, neither `mac` nor `*macLen` is written.
  if (TEE_Result r = Compute(operation, message, messageLen, out); r != TEE_SUCCESS) return r;
  std::memcpy(mac, out, kMacLen);
  OPENSSL_cleanse(out, sizeof out);
  *macLen = kMacLen;
  return TEE_SUCCESS;
}

TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, const void* mac, uint32_t macLen) {
  if (operation == TEE_HANDLE_NULL || mac == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (!operation->started || IsAe(operation)) return TEE_ERROR_BAD_STATE;
  uint8_t out[kMacLen];
  if (TEE_Result r = Compute(operation, message, messageLen, out); r != TEE_SUCCESS) return r;
  // The length is tested first, so `mac` is read only when the caller gave exactly 32 bytes.
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of a guess was right. The computed MAC is wiped either way.
  bool same = macLen == kMacLen && CRYPTO_memcmp(out, mac, kMacLen) == 0;
  OPENSSL_cleanse(out, sizeof out);
  return same ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
}

TEE_Result TEE_AEInit(TEE_OperationHandle operation, const void* nonce, uint32_t nonceLen,
                      uint32_t tagLen, uint32_t, uint32_t) {
  if (operation == TEE_HANDLE_NULL || !IsAe(operation)) return TEE_ERROR_BAD_PARAMETERS;
  if (!operation->key_set) return TEE_ERROR_BAD_STATE;
  if (nonce == nullptr || nonceLen == 0 || nonceLen > 64) return TEE_ERROR_BAD_PARAMETERS;
  // Tag lengths are in bits here: 96, 104, 112, 120 and 128 pass, giving 12 to 16 bytes. The upper
  // bound is what lets TEE_AEDecryptFinal use a 16-byte array.
  if (tagLen < 96 || tagLen > 128 || tagLen % 8 != 0) return TEE_ERROR_NOT_SUPPORTED;
  Wipe(operation->message);
  operation->lost_data = false;
  const uint8_t* n = static_cast<const uint8_t*>(nonce);
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    operation->nonce.assign(n, n + nonceLen);
    return TEE_SUCCESS;
  });
  if (r != TEE_SUCCESS) return r;
  // The tag size and the started flag are set only after the nonce has been stored.
  operation->tag_bytes = tagLen / 8;
  operation->started = true;
  return TEE_SUCCESS;
}

void TEE_AEUpdateAAD(TEE_OperationHandle operation, const void* AADdata, uint32_t AADdataLen) {
  if (operation == TEE_HANDLE_NULL || !operation->started || !IsAe(operation)) return;
  if (AADdata == nullptr) return;
  const uint8_t* a = static_cast<const uint8_t*>(AADdata);
  // As for MAC updates: AAD that cannot be kept fails the final call.
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    operation->message.insert(operation->message.end(), a, a + AADdataLen);
    return TEE_SUCCESS;
  });
  if (r != TEE_SUCCESS) operation->lost_data = true;
}

TEE_Result TEE_AEEncryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, void* tag, uint32_t* tagLen) {
  if (operation == TEE_HANDLE_NULL || destLen == nullptr || tagLen == nullptr ||
      !IsAe(operation) || operation->mode != TEE_MODE_ENCRYPT) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (!operation->started) return TEE_ERROR_BAD_STATE;
  if (srcLen != 0 && srcData == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  // GCM output is as long as its input, so `destLen` must cover `srcLen`. Both required sizes are
  // reported even if only one buffer was short, and the operation stays started for another try.
  if (*destLen < srcLen || (srcLen != 0 && destData == nullptr) ||
      *tagLen < operation->tag_bytes || tag == nullptr) {
    *destLen = srcLen;
    *tagLen = operation->tag_bytes;
    return TEE_ERROR_SHORT_BUFFER;
  }
  TEE_Result r = GcmFinal(operation, true, static_cast<const uint8_t*>(srcData), srcLen,
                          static_cast<uint8_t*>(destData), static_cast<uint8_t*>(tag));
  if (r != TEE_SUCCESS) return r;
  *destLen = srcLen;
  *tagLen = operation->tag_bytes;
  return TEE_SUCCESS;
}

TEE_Result TEE_AEDecryptFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                              void* destData, uint32_t* destLen, const void* tag,
                              uint32_t tagLen) {
  if (operation == TEE_HANDLE_NULL || destLen == nullptr || tag == nullptr ||
      !IsAe(operation) || operation->mode != TEE_MODE_DECRYPT) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  if (!operation->started) return TEE_ERROR_BAD_STATE;
  if (srcLen != 0 && srcData == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (*destLen < srcLen || (srcLen != 0 && destData == nullptr)) {
    *destLen = srcLen;
    return TEE_ERROR_SHORT_BUFFER;
  }
  // A tag of the wrong length counts as a failed verification and ends the operation without
  // decrypting anything.
  if (tagLen != operation->tag_bytes) {
    Wipe(operation->message);
    operation->started = false;
    return TEE_ERROR_MAC_INVALID;
  }
  uint8_t expected[16];
  // The copy fits because tagLen now equals tag_bytes, at most 16. It also gives GcmFinal the
  // writable pointer its `tag` parameter needs, since the caller's tag is const.
  std::memcpy(expected, tag, tagLen);
  TEE_Result r = GcmFinal(operation, false, static_cast<const uint8_t*>(srcData), srcLen,
                          static_cast<uint8_t*>(destData), expected);
  // On failure `destLen` keeps the caller's value, and GcmFinal has written no plaintext to
  // `destData`.
  if (r != TEE_SUCCESS) return r;
  *destLen = srcLen;
  return TEE_SUCCESS;
}

}  // extern "C"
