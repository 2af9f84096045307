// Transient key objects and HMAC-SHA256 MAC operations over libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/tee/tee_api.h"
#include "platform/tee/tee_kit_internal.h"

namespace {

constexpr uint32_t kHmacMinBits = 192;
constexpr uint32_t kHmacMaxBits = 1024;
constexpr uint32_t kMacLen = 32;

bool HmacSizeOk(uint32_t bits) {
  return bits >= kHmacMinBits && bits <= kHmacMaxBits && bits % 8 == 0;
}

void Wipe(std::vector<uint8_t>& v) {
  if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
  v.clear();
}

// The MAC over everything given since the operation started. Once the data
// is there the operation is finished, whatever the result.
TEE_Result Compute(TEE_OperationHandle op, const void* message, uint32_t len,
                   uint8_t out[kMacLen]) {
  if (len != 0 && message == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  TEE_Result r = tee_kit::NoThrow([&]() -> TEE_Result {
    if (op->lost_data) return TEE_ERROR_OUT_OF_MEMORY;
    const uint8_t* m = static_cast<const uint8_t*>(message);
    op->message.insert(op->message.end(), m, m + len);
    unsigned int out_len = 0;
    const unsigned char* mac = HMAC(EVP_sha256(), op->key.data(), static_cast<int>(op->key.size()),
                                    op->message.data(), op->message.size(), out, &out_len);
    return mac != nullptr && out_len == kMacLen ? TEE_SUCCESS : TEE_ERROR_BAD_PARAMETERS;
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
  if (objectType != TEE_TYPE_HMAC_SHA256 || !HmacSizeOk(maxObjectSize)) {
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
  if (object == TEE_HANDLE_NULL || object->persistent) return;
  Wipe(object->key);
  delete object;
}

void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID, const void* buffer,
                          uint32_t length) {
  if (attr == nullptr) return;
  attr->attributeID = attributeID;
  attr->content.ref.buffer = const_cast<void*>(buffer);
  attr->content.ref.length = length;
}

TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute* attrs,
                                       uint32_t attrCount) {
  if (object == TEE_HANDLE_NULL || object->persistent) return TEE_ERROR_BAD_PARAMETERS;
  if (object->initialized) return TEE_ERROR_BAD_STATE;
  const TEE_Attribute* secret = nullptr;
  for (uint32_t i = 0; attrs != nullptr && i < attrCount; ++i) {
    if (attrs[i].attributeID == TEE_ATTR_SECRET_VALUE) secret = &attrs[i];
  }
  if (secret == nullptr || secret->content.ref.buffer == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  uint32_t len = secret->content.ref.length;
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  // The key must fit the object and be a size the algorithm accepts.
  if (bits > object->max_bits || !HmacSizeOk(static_cast<uint32_t>(bits))) {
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
  if (algorithm != TEE_ALG_HMAC_SHA256 || mode != TEE_MODE_MAC || !HmacSizeOk(maxKeySize)) {
    return TEE_ERROR_NOT_SUPPORTED;
  }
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
  delete operation;
}

TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
  if (operation == TEE_HANDLE_NULL) return TEE_ERROR_BAD_PARAMETERS;
  if (key == TEE_HANDLE_NULL) {
    Wipe(operation->key);
    operation->key_set = false;
    operation->started = false;
    return TEE_SUCCESS;
  }
  if (key->persistent || !key->initialized || key->type != TEE_TYPE_HMAC_SHA256 ||
      key->key.size() * 8 > operation->max_key_bits) {
    return TEE_ERROR_BAD_PARAMETERS;
  }
  operation->started = false;
  operation->lost_data = false;
  Wipe(operation->message);
  return tee_kit::NoThrow([&]() -> TEE_Result {
    operation->key = key->key;
    operation->key_set = true;
    return TEE_SUCCESS;
  });
}

void TEE_MACInit(TEE_OperationHandle operation, const void*, uint32_t) {
  // HMAC takes no IV.
  if (operation == TEE_HANDLE_NULL || !operation->key_set) return;
  Wipe(operation->message);
  operation->lost_data = false;
  operation->started = true;
}

void TEE_MACUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize) {
  if (operation == TEE_HANDLE_NULL || !operation->started) return;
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
  if (!operation->started) return TEE_ERROR_BAD_STATE;
  if (*macLen < kMacLen || mac == nullptr) {
    *macLen = kMacLen;
    return TEE_ERROR_SHORT_BUFFER;
  }
  uint8_t out[kMacLen];
  if (TEE_Result r = Compute(operation, message, messageLen, out); r != TEE_SUCCESS) return r;
  std::memcpy(mac, out, kMacLen);
  OPENSSL_cleanse(out, sizeof out);
  *macLen = kMacLen;
  return TEE_SUCCESS;
}

TEE_Result TEE_MACCompareFinal(TEE_OperationHandle operation, const void* message,
                               uint32_t messageLen, const void* mac, uint32_t macLen) {
  if (operation == TEE_HANDLE_NULL || mac == nullptr) return TEE_ERROR_BAD_PARAMETERS;
  if (!operation->started) return TEE_ERROR_BAD_STATE;
  uint8_t out[kMacLen];
  if (TEE_Result r = Compute(operation, message, messageLen, out); r != TEE_SUCCESS) return r;
  bool same = macLen == kMacLen && CRYPTO_memcmp(out, mac, kMacLen) == 0;
  OPENSSL_cleanse(out, sizeof out);
  return same ? TEE_SUCCESS : TEE_ERROR_MAC_INVALID;
}

}  // extern "C"
