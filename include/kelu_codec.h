/*
 * kelu_codec: a compact byte encoding for Arabic-script text, a UTF-8 code
 * point reader, and a tracked memory module.
 *
 * Every function is a plain C function with an unmangled name. No function
 * throws, logs, or keeps a lock. The tracked memory module and every
 * conversion share one process-wide registry without synchronisation, so
 * callers serialise every call that allocates, reallocates, releases or looks
 * up a tracked block (every conversion and every kelu_codec_close included).
 * get_codepoints needs no serialising.
 */
#ifndef KELU_CODEC_H
#define KELU_CODEC_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#define KELU_CODEC_VERSION_MAJOR 1
#define KELU_CODEC_VERSION_MINOR 0
#define KELU_CODEC_VERSION_PATCH 0

/* KELU_CODEC_STATIC: linking the sources in directly (no DLL boundary).
 * KELU_CODEC_BUILDING: compiling the library itself. */
#if defined(KELU_CODEC_STATIC)
#define KELU_API
#elif defined(_WIN32)
#if defined(KELU_CODEC_BUILDING)
#define KELU_API __declspec(dllexport)
#else
#define KELU_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KELU_API __attribute__((visibility("default")))
#else
#define KELU_API
#endif

/* KELU_NODISCARD: a result that must be used. Dropping one is always a bug
 * (a lost record leaks its buffer, a lost pointer leaks its block), so the
 * compiler warns; GNU C's attribute cannot be silenced with a (void) cast. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#define KELU_NODISCARD [[nodiscard]]
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 202311L
#define KELU_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define KELU_NODISCARD __attribute__((warn_unused_result))
#else
#define KELU_NODISCARD
#endif

#ifdef __cplusplus
#define KELU_NOEXCEPT noexcept
extern "C" {
#else
#define KELU_NOEXCEPT
#endif

/* ======================================================================
 * Codec state record and status codes
 * ====================================================================== */

#define KELU_OK 0
#define KELU_ERR_ARGUMENT 1      /* a required pointer is null (or the input overlaps the buffer) */
#define KELU_ERR_NO_MEMORY 2     /* the working buffer cannot grow to hold the next element */
#define KELU_ERR_INVALID_INPUT 3 /* an input element has no mapping in the character map */
#define KELU_ERR_TRUNCATED_ESCAPE 5 /* the input ends with the escape byte (decoder only) */

/* The escape byte: 0x1C followed by an index byte from 1 to 227. */
#define KELU_ESCAPE 0x1C

/*
 * What a caller holds between conversions. After every conversion, successful
 * or not, replace your record with the one returned: the working buffer may
 * have moved. Never change buffer or capacity, keep no second live copy, and
 * release the buffer with kelu_codec_close.
 *
 * status   status code of the call that returned the record
 * position on failure, index of the failing input element (an escape element
 *          by its first byte); on success, the input length (bytes for the
 *          decoder, code points for the encoder). It fits 32 bits because
 *          a call stops by the element past its output ceiling (below): a
 *          decoder position is at most 2 * KELU_DECODE_MAX_CODE_POINTS
 *          (elements of one or two bytes), an encoder position at most
 *          KELU_ENCODE_MAX_BYTES (at least one byte per code point)
 * value    on failure, the offending input value; 0 otherwise
 * buffer   the working buffer (a tracked block), or null
 * capacity size of buffer in bytes: 0, or a power of two from 256 to 1 MiB
 */
typedef struct kelu_codec {
    int32_t status;
    uint32_t position;
    uint32_t value;
    uint8_t *buffer;
    uint64_t capacity;
} kelu_codec;

/* An empty record: every field zero. Allocates nothing. */
KELU_NODISCARD KELU_API kelu_codec kelu_codec_init(void) KELU_NOEXCEPT;

/* Releases the record's buffer (if any) and zeroes every field. A null state
 * is ignored. The record can serve further calls afterwards. */
KELU_API void kelu_codec_close(kelu_codec *state) KELU_NOEXCEPT;

/* ======================================================================
 * Conversions
 *
 * The output lies at the start of the record's working buffer and stays
 * valid until the next conversion with the record or kelu_codec_close: copy
 * it out before then. On any other failure than KELU_ERR_ARGUMENT, *output is
 * null and *output_len 0; the result names the failing element's index and
 * value. One call produces at most KELU_DECODE_MAX_CODE_POINTS code points
 * (decoder) or KELU_ENCODE_MAX_BYTES bytes (encoder), since the working buffer
 * is one tracked block; the element past that bound fails with
 * KELU_ERR_NO_MEMORY. Split longer inputs into calls below the ceiling.
 *
 * The input must not overlap the record's working buffer, which the call
 * overwrites and may move: a non-empty input range (input_len bytes, or count
 * code points of 4 bytes) sharing a byte with buffer .. buffer + capacity is
 * refused with KELU_ERR_ARGUMENT exactly like a null pointer (position 0,
 * value 0, nothing stored through output or output_len, buffer and capacity
 * unchanged). Empty input never overlaps.
 * ====================================================================== */

#define KELU_DECODE_MAX_CODE_POINTS (KELU_MEM_MAX_SIZE / 4) /* 262,144 per call */
#define KELU_ENCODE_MAX_BYTES KELU_MEM_MAX_SIZE             /* 1,048,576 per call */

/* Byte encoding to code points (native-endian uint32_t, one per element).
 * Failures:
 *   KELU_ERR_ARGUMENT          null input, output or output_len,
 *                              or input overlapping the buffer    (0, 0)
 *   KELU_ERR_INVALID_INPUT     byte b beginning no element        (index, b)
 *   KELU_ERR_TRUNCATED_ESCAPE  0x1C as the last byte              (index, 0x1C)
 *   KELU_ERR_INVALID_INPUT     0x1C k with k 0 or above 227       (index, 0x1C00 + k)
 *   KELU_ERR_NO_MEMORY         no room for b / for 0x1C k          (index, b / k) */
KELU_NODISCARD KELU_API kelu_codec kelu_decode(kelu_codec state, const uint8_t *input,
                                               uint64_t input_len, uint32_t **output,
                                               uint64_t *output_len) KELU_NOEXCEPT;

/* Code points to the byte encoding. Failures:
 *   KELU_ERR_ARGUMENT          null code_points, output or output_len,
 *                              or input overlapping the buffer         (0, 0)
 *   KELU_ERR_INVALID_INPUT     code point v not in the map             (index, v)
 *   KELU_ERR_NO_MEMORY         no room for v's one or two bytes        (index, v) */
KELU_NODISCARD KELU_API kelu_codec kelu_encode(kelu_codec state, const uint32_t *code_points,
                                               uint64_t count, uint8_t **output,
                                               uint64_t *output_len) KELU_NOEXCEPT;

/* ======================================================================
 * UTF-8 reader
 * ====================================================================== */

/* Reads the NUL-terminated UTF-8 string utf8 into at most max_count code
 * points and returns how many it wrote. Each malformed piece becomes U+FFFD; a
 * sequence cut off by the end of the string gives one U+FFFD and ends the
 * scan. Returns 0 for a null argument or max_count 0. Allocates nothing and
 * needs no serialising: beside the caller's array it writes only the
 * processor's vector level, found once on first use and never changed. */
KELU_API uint64_t get_codepoints(const char *utf8, uint32_t *code_points,
                                 uint64_t max_count) KELU_NOEXCEPT;

/* ======================================================================
 * Tracked memory: registry and allocation
 *
 * The __Kelu_C_Memory_*__ names are fixed by the binary interface that
 * existing callers link against, reserved identifiers though they are.
 * ====================================================================== */

#define KELU_MEM_MAX_BLOCKS 128
#define KELU_MEM_MAX_SIZE 1048576 /* largest block any allocation hands out */

#define KELU_MEM_OK 0
#define KELU_MEM_EINVAL 1  /* null pointer, zero length, or a failed range check */
#define KELU_MEM_ENOTSUP 2 /* operation not supported */
#define KELU_MEM_ENOMEM 6  /* no block: size out of limits, heap or registry full */

/* One live tracked block: its first byte and the size that was asked for. */
typedef struct kelu_mem_block {
    void *ptr;
    uint64_t size;
} kelu_mem_block;

/* The registry: live records at indices 0 .. count - 1, in registration
 * order. Read-only for callers; lookups use the first record whose ptr
 * matches. */
KELU_API extern kelu_mem_block __Kelu_C_Memory_Registry__[KELU_MEM_MAX_BLOCKS];
KELU_API extern uint64_t __Kelu_C_Memory_Count__;

typedef struct kelu_mem_stats {
    uint64_t bytes_in_use; /* sum of the recorded sizes */
    uint64_t reserved;     /* always 0 */
    uint64_t block_count;  /* number of live records */
} kelu_mem_stats;

typedef struct kelu_mem_allocator {
    void *(*allocate)(uint64_t size);
    void (*deallocate)(void *block);
    void *(*reallocate)(void *block, uint64_t size);
} kelu_mem_allocator;

/* Forgets every record (count becomes 0) without releasing any block. */
KELU_API void __Kelu_C_Memory_Init__(void) KELU_NOEXCEPT;

/* A tracked block of size bytes (1 .. KELU_MEM_MAX_SIZE), or null. */
KELU_NODISCARD KELU_API void *__Kelu_C_Memory_Allocate__(uint64_t size) KELU_NOEXCEPT;

/* Resizes block (null: a fresh block) to size bytes and moves its record to
 * the end of the registry. Null on failure, with block still valid, unchanged
 * and tracked as before; size 0 or above KELU_MEM_MAX_SIZE is refused. */
KELU_NODISCARD KELU_API void *__Kelu_C_Memory_Realloc__(void *block, uint64_t size) KELU_NOEXCEPT;

/* Forgets block's record (if any) and frees it. Null is ignored. */
KELU_API void __Kelu_C_Memory_Deallocate__(void *block) KELU_NOEXCEPT;

/* A zero-filled tracked block of n * size bytes; null when the product
 * overflows, is 0 or exceeds KELU_MEM_MAX_SIZE. */
KELU_NODISCARD KELU_API void *__Kelu_C_Memory_Calloc__(uint64_t n, uint64_t size) KELU_NOEXCEPT;

/* Allocate(size) for an alignment from 1 to 16 (the heap's own alignment
 * covers every power of two in that range); null for any other alignment. */
KELU_NODISCARD KELU_API void *__Kelu_C_Memory_Aligned_Alloc__(uint64_t alignment,
                                                              uint64_t size) KELU_NOEXCEPT;

/* Allocate(size) into *out: KELU_MEM_OK, or KELU_MEM_ENOMEM with *out null;
 * KELU_MEM_EINVAL for a null out. */
KELU_API int32_t __Kelu_C_Memory_Error_Recovery__(void **out, uint64_t size) KELU_NOEXCEPT;

/* The recorded size of the block starting at block, or 0 without a record. */
KELU_API uint64_t __Kelu_C_Memory_Get_Size__(const void *block) KELU_NOEXCEPT;

/* Fills *stats; KELU_MEM_EINVAL for null. */
KELU_API int32_t __Kelu_C_Memory_Get_Stats__(kelu_mem_stats *stats) KELU_NOEXCEPT;

/* True when no tracked block is live. */
KELU_API bool __Kelu_C_Memory_Debug_Leak_Check__(void) KELU_NOEXCEPT;

/* Fills table with Allocate, Deallocate and Realloc; KELU_MEM_EINVAL for null. */
KELU_API int32_t __Kelu_C_Memory_Custom_Alloc_Init__(kelu_mem_allocator *table) KELU_NOEXCEPT;

/* ======================================================================
 * Tracked memory: checked operations and service stubs
 *
 * A checked range must start at a tracked block's first byte and fit within
 * its recorded size. A refusal reads and writes nothing and does not say
 * which requirement failed.
 * ====================================================================== */

typedef struct kelu_mem_mallinfo {
    uint64_t arena;
    uint64_t ordblks;
    uint64_t smblks;
    uint64_t hblks;
    uint64_t hblkhd;
    uint64_t usmblks;
    uint64_t fsmblks;
    uint64_t uordblks;
    uint64_t fordblks;
    uint64_t keepcost;
} kelu_mem_mallinfo;

/* True when a record starts at block and len fits in its size (len 0 too). */
KELU_API bool __Kelu_C_Memory_Bounds_Check__(const void *block, uint64_t len) KELU_NOEXCEPT;

/* Note the order: source first. Both ranges checked. KELU_MEM_OK, or
 * KELU_MEM_EINVAL on refusal. */
KELU_API int32_t __Kelu_C_Memory_Read__(const void *src, void *dst, uint64_t len) KELU_NOEXCEPT;

/* Only dst is checked; src may be any readable memory not overlapping dst.
 * KELU_MEM_OK, or KELU_MEM_EINVAL on refusal. */
KELU_API int32_t __Kelu_C_Memory_Write__(void *dst, const void *src, uint64_t len) KELU_NOEXCEPT;

/* Sets len bytes at dst to the low 8 bits of fill. KELU_MEM_OK, or
 * KELU_MEM_EINVAL on refusal. */
KELU_API int32_t __Kelu_C_Memory_Memset__(void *dst, int32_t fill, uint64_t len) KELU_NOEXCEPT;

/* Both ranges checked. KELU_MEM_OK, or KELU_MEM_EINVAL on refusal. */
KELU_API int32_t __Kelu_C_Memory_Memcpy__(void *dst, const void *src, uint64_t len) KELU_NOEXCEPT;

/* memcmp of two checked ranges (len 0 allowed); -1 on refusal, which cannot
 * be told from a comparison result of -1. */
KELU_API int32_t __Kelu_C_Memory_Memcmp__(const void *a, const void *b, uint64_t len) KELU_NOEXCEPT;

/* Zeroes len bytes at dst one byte at a time, stores the compiler may not
 * drop. Consults no registry. KELU_MEM_OK, or KELU_MEM_EINVAL for a null dst
 * or len 0. */
KELU_API int32_t __Kelu_C_Memory_Secure_Wipe__(void *dst, uint64_t len) KELU_NOEXCEPT;

/* Sets all ten fields to 0. KELU_MEM_OK, or KELU_MEM_EINVAL for null. */
KELU_API int32_t __Kelu_C_Memory_Get_Mallinfo__(kelu_mem_mallinfo *info) KELU_NOEXCEPT;

/* Does nothing; issues no fence. */
KELU_API void __Kelu_C_Memory_Barrier__(void) KELU_NOEXCEPT;

/* Service stubs: they read no argument. Mmap returns null; the others
 * return KELU_MEM_ENOTSUP. */
KELU_API int32_t __Kelu_C_Memory_Mlock__(const void *addr, uint64_t len) KELU_NOEXCEPT;
KELU_API int32_t __Kelu_C_Memory_Munlock__(const void *addr, uint64_t len) KELU_NOEXCEPT;
KELU_API void *__Kelu_C_Memory_Mmap__(void *addr, uint64_t len, int32_t prot,
                                      int32_t flags) KELU_NOEXCEPT;
KELU_API int32_t __Kelu_C_Memory_Munmap__(void *addr, uint64_t len) KELU_NOEXCEPT;
KELU_API int32_t __Kelu_C_Memory_Madvise__(void *addr, uint64_t len, int32_t advice) KELU_NOEXCEPT;
KELU_API int32_t __Kelu_C_Memory_Mprotect__(void *addr, uint64_t len, int32_t prot) KELU_NOEXCEPT;

/* ======================================================================
 * Tracked memory: fixed-size block pool
 *
 * Storage: one tracked block of 32 + block_size * block_count bytes. Header
 * of four 64-bit words at offset 0 (first_block, block_size, block_count,
 * free_head), block k at offset 32 + k * block_size. A free block's first 8
 * bytes link to the next free block (0 ends the list). Blocks are handed out
 * last returned, first out. Release a pool with
 * __Kelu_C_Memory_Deallocate__(pool.storage); its blocks end with it.
 * ====================================================================== */

#define KELU_MEM_POOL_HEADER_SIZE 32

typedef struct kelu_mem_pool {
    void *storage;       /* the storage block, or null */
    uint64_t block_size; /* copies for the caller; the pool never reads them */
    uint64_t block_count;
} kelu_mem_pool;

/* KELU_MEM_OK; KELU_MEM_EINVAL for a null pool, block_size below 8 or
 * block_count 0 (pool untouched); KELU_MEM_ENOMEM when no storage was given
 * (pool->storage becomes null). */
KELU_API int32_t __Kelu_C_Memory_Pool_Init__(kelu_mem_pool *pool, uint64_t block_size,
                                             uint64_t block_count) KELU_NOEXCEPT;

/* A free block, or null when the pool is exhausted or has no storage. */
KELU_NODISCARD KELU_API void *__Kelu_C_Memory_Pool_Alloc__(kelu_mem_pool *pool) KELU_NOEXCEPT;

/* Returns block to the pool. Addresses outside the blocks are ignored; the
 * caller returns only blocks that are out, once each. */
KELU_API void __Kelu_C_Memory_Pool_Free__(kelu_mem_pool *pool, void *block) KELU_NOEXCEPT;

/* ======================================================================
 * Tracked memory: operation dispatcher
 * ====================================================================== */

typedef uint8_t kelu_mem_op;

#define KELU_MEM_OP_READ 0               /* Read(second, first, size) */
#define KELU_MEM_OP_WRITE 1              /* Write(first, second, size) */
#define KELU_MEM_OP_ALLOCATE 2           /* Allocate(size) -> void* slot */
#define KELU_MEM_OP_DEALLOCATE 3         /* Deallocate(first) */
#define KELU_MEM_OP_REALLOC 4            /* Realloc(first, size) -> void* slot */
#define KELU_MEM_OP_MEMSET 5             /* Memset(first, second, size) */
#define KELU_MEM_OP_MEMCPY 6             /* Memcpy(first, second, size) */
#define KELU_MEM_OP_MEMCMP 7             /* Memcmp(first, second, size) -> int32_t slot */
#define KELU_MEM_OP_BOUNDS_CHECK 8       /* Bounds_Check(first, size) -> bool slot */
#define KELU_MEM_OP_CALLOC 9             /* Calloc(first, size) -> void* slot */
#define KELU_MEM_OP_ALIGNED_ALLOC 10     /* Aligned_Alloc(first, size) -> void* slot */
#define KELU_MEM_OP_POOL_INIT 11         /* Pool_Init(first, second, size) */
#define KELU_MEM_OP_POOL_ALLOC 12        /* Pool_Alloc(first) -> void* slot */
#define KELU_MEM_OP_POOL_FREE 13         /* Pool_Free(first, second) */
#define KELU_MEM_OP_GET_SIZE 14          /* Get_Size(first) -> uint64_t slot */
#define KELU_MEM_OP_GET_STATS 15         /* Get_Stats(first) */
#define KELU_MEM_OP_DEBUG_LEAK_CHECK 16  /* Debug_Leak_Check() -> bool slot */
#define KELU_MEM_OP_SECURE_WIPE 17       /* Secure_Wipe(first, size) */
#define KELU_MEM_OP_MLOCK 18             /* unsupported */
#define KELU_MEM_OP_MUNLOCK 19           /* unsupported */
#define KELU_MEM_OP_MMAP 22              /* null -> void* slot */
#define KELU_MEM_OP_MUNMAP 23            /* unsupported */
#define KELU_MEM_OP_MADVISE 24           /* unsupported */
#define KELU_MEM_OP_MPROTECT 25          /* unsupported */
#define KELU_MEM_OP_GET_MALLINFO 26      /* Get_Mallinfo(first) */
#define KELU_MEM_OP_ERROR_RECOVERY 27    /* Error_Recovery(first, size) */
#define KELU_MEM_OP_BARRIER 28           /* Barrier() */
#define KELU_MEM_OP_CUSTOM_ALLOC_INIT 29 /* Custom_Alloc_Init(first) */

/* Performs opcode op (0 to 29; 18 to 21, 23 to 25 and 30 to 255 give
 * KELU_MEM_ENOTSUP). A result slot at output is written at exactly its width
 * (8, 4 or 1 bytes) and need not be aligned. Allocating opcodes give
 * KELU_MEM_ENOMEM for a null output or a null block; query opcodes give
 * KELU_MEM_OK and do nothing for a null output. */
KELU_API int32_t __Kelu_C_Memory_Dispatcher__(kelu_mem_op op, uintptr_t first, uintptr_t second,
                                              uint64_t size, void *output) KELU_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout the interface promises on every 64-bit target. WebAssembly (wasm32)
 * is the one 32-bit target: there the core is only ever a private static copy
 * inside kelu_text, never a library of its own, and its records are pinned to
 * the layout that follows from 4-byte pointers. */
#if defined(__cplusplus)
#define KELU_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KELU_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#ifdef KELU_STATIC_ASSERT
KELU_STATIC_ASSERT(offsetof(kelu_codec, status) == 0, "status at 0");
KELU_STATIC_ASSERT(offsetof(kelu_codec, position) == 4, "position at 4");
KELU_STATIC_ASSERT(offsetof(kelu_codec, value) == 8, "value at 8");
#if defined(__wasm32__)
KELU_STATIC_ASSERT(sizeof(void *) == 4, "wasm32 has 4-byte pointers");
KELU_STATIC_ASSERT(sizeof(kelu_codec) == 24, "kelu_codec is 24 bytes on wasm32");
KELU_STATIC_ASSERT(offsetof(kelu_codec, buffer) == 12, "buffer at 12 on wasm32");
KELU_STATIC_ASSERT(offsetof(kelu_codec, capacity) == 16, "capacity at 16 on wasm32");
KELU_STATIC_ASSERT(sizeof(kelu_mem_block) == 16, "a block record is 16 bytes");
KELU_STATIC_ASSERT(offsetof(kelu_mem_block, size) == 8, "size at 8");
KELU_STATIC_ASSERT(sizeof(kelu_mem_allocator) == 12, "kelu_mem_allocator is three pointers");
KELU_STATIC_ASSERT(sizeof(kelu_mem_pool) == 24, "kelu_mem_pool is three words");
#else
KELU_STATIC_ASSERT(sizeof(void *) == 8, "kelu_codec targets 64-bit platforms");
KELU_STATIC_ASSERT(sizeof(kelu_codec) == 32, "kelu_codec is 32 bytes");
KELU_STATIC_ASSERT(offsetof(kelu_codec, buffer) == 16, "buffer at 16");
KELU_STATIC_ASSERT(offsetof(kelu_codec, capacity) == 24, "capacity at 24");
KELU_STATIC_ASSERT(sizeof(kelu_mem_block) == 16, "a block record is 16 bytes");
KELU_STATIC_ASSERT(offsetof(kelu_mem_block, size) == 8, "size at 8");
KELU_STATIC_ASSERT(sizeof(kelu_mem_allocator) == 24, "kelu_mem_allocator is three pointers");
KELU_STATIC_ASSERT(sizeof(kelu_mem_pool) == 24, "kelu_mem_pool is three words");
#endif
KELU_STATIC_ASSERT(sizeof(__Kelu_C_Memory_Registry__) == 128 * sizeof(kelu_mem_block),
                   "the registry holds 128 records");
KELU_STATIC_ASSERT(sizeof(kelu_mem_stats) == 24, "kelu_mem_stats is three words");
KELU_STATIC_ASSERT(sizeof(kelu_mem_mallinfo) == 80, "kelu_mem_mallinfo is ten words");
KELU_STATIC_ASSERT(sizeof(bool) == 1, "booleans are one byte");
KELU_STATIC_ASSERT(sizeof(kelu_mem_op) == 1, "opcodes are one byte");
#undef KELU_STATIC_ASSERT
#endif

#endif /* KELU_CODEC_H */
