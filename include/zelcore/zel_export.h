/* Visibility of the engine's exported functions. Everything else in libzelcore.so is hidden. */
#ifndef ZELCORE_ZEL_EXPORT_H
#define ZELCORE_ZEL_EXPORT_H

#if defined(__GNUC__)
#define ZEL_EXPORT __attribute__((visibility("default")))
#else
#define ZEL_EXPORT
#endif

#ifdef __cplusplus
#define ZEL_EXTERN_C extern "C"
#define ZEL_BEGIN_DECLS extern "C" {
#define ZEL_END_DECLS }
#else
#define ZEL_EXTERN_C
#define ZEL_BEGIN_DECLS
#define ZEL_END_DECLS
#endif

#define ZEL_API ZEL_EXTERN_C ZEL_EXPORT

#endif /* ZELCORE_ZEL_EXPORT_H */
