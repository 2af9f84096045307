// Host stand-in for Android system properties: an in-process table that tests
// set (platform/android/host.h) and that can be seeded from the file named by
// the environment variable ANDROID_HOST_PROPERTIES ("key=value" lines).
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

extern "C" {
// Copies the value of key (or default_value when it is unset; "" when that is
// null) into value, which holds PROPERTY_VALUE_MAX bytes. Returns its length.
int property_get(const char* key, char* value, const char* default_value);
// Copies the value of name into value (PROP_VALUE_MAX bytes), "" when unset.
// Returns its length.
int __system_property_get(const char* name, char* value);
int property_set(const char* key, const char* value);
}
