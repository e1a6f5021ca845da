// Marks the public API: what libkv exports. The library is built with hidden visibility, so
// nothing else leaves it, and calls inside it bind directly.
#pragma once

#if defined(KV_STATIC)
#define KV_EXPORT
#elif defined(_WIN32)
#if defined(KV_BUILDING)
#define KV_EXPORT __declspec(dllexport)
#else
#define KV_EXPORT __declspec(dllimport)
#endif
#else
#define KV_EXPORT __attribute__((visibility("default")))
#endif
