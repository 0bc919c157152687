/* Loads kelu_codec at run time and resolves everything it uses by its plain
 * exported name: no import library, no link-time dependency. Only the header
 * is used, for the record types and constants.
 *   load_at_run_time [path of the library]
 * Without a path the platform's loader searches for the usual file name. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "kelu_codec.h"

#ifdef _WIN32
#include <windows.h>
typedef HMODULE library_handle;
#else
#include <dlfcn.h>
typedef void *library_handle;
#endif

typedef kelu_codec (*init_fn)(void);
typedef void (*close_fn)(kelu_codec *);
typedef kelu_codec (*encode_fn)(kelu_codec, const uint32_t *, uint64_t, uint8_t **, uint64_t *);
typedef kelu_codec (*decode_fn)(kelu_codec, const uint8_t *, uint64_t, uint32_t **, uint64_t *);
typedef uint64_t (*get_codepoints_fn)(const char *, uint32_t *, uint64_t);
typedef int32_t (*get_stats_fn)(kelu_mem_stats *);
typedef int32_t (*dispatcher_fn)(kelu_mem_op, uintptr_t, uintptr_t, uint64_t, void *);

static library_handle open_library(const char *path) {
#ifdef _WIN32
    wchar_t wide[MAX_PATH];
    if (path == NULL) return LoadLibraryW(L"kelu_codec.dll");
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return NULL;
    return LoadLibraryW(wide);
#else
    return dlopen(path != NULL ? path : "libkelu_codec.so.1", RTLD_NOW | RTLD_LOCAL);
#endif
}

static void close_library(library_handle library) {
#ifdef _WIN32
    FreeLibrary(library);
#else
    dlclose(library);
#endif
}

/* The address of an exported function or object, or null. */
static void *symbol(library_handle library, const char *name) {
    void *address;
#ifdef _WIN32
    FARPROC proc = GetProcAddress(library, name);
    memcpy(&address, &proc, sizeof address);
#else
    address = dlsym(library, name);
#endif
    if (address == NULL) fprintf(stderr, "no export named %s\n", name);
    return address;
}

/* Function pointers are copied bit for bit: ISO C has no conversion between
 * object and function pointers. */
#define RESOLVE(library, name, into)              \
    do {                                          \
        void *address_ = symbol(library, name);   \
        if (address_ == NULL) return 1;           \
        memcpy(&(into), &address_, sizeof(into)); \
    } while (0)

static int run(library_handle library) {
    init_fn codec_init;
    close_fn codec_close;
    encode_fn encode;
    decode_fn decode;
    get_codepoints_fn get_codepoints_;
    get_stats_fn get_stats;
    dispatcher_fn dispatcher;
    const uint64_t *count_of_blocks;
    /* "مرحبا" (hello), then Arabic comma, space and a letter of the Arabic
     * Supplement that takes two bytes. */
    static const char text[] = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7\xd8\x8c \xdd\x90";
    uint32_t code_points[16], *decoded = NULL;
    uint8_t *bytes = NULL, copy[32];
    uint64_t count, byte_count = 0, decoded_count = 0, i;
    void *block = NULL;
    kelu_mem_stats stats;
    kelu_codec state;

    RESOLVE(library, "kelu_codec_init", codec_init);
    RESOLVE(library, "kelu_codec_close", codec_close);
    RESOLVE(library, "kelu_encode", encode);
    RESOLVE(library, "kelu_decode", decode);
    RESOLVE(library, "get_codepoints", get_codepoints_);
    RESOLVE(library, "__Kelu_C_Memory_Get_Stats__", get_stats);
    RESOLVE(library, "__Kelu_C_Memory_Dispatcher__", dispatcher);
    count_of_blocks = (const uint64_t *)symbol(library, "__Kelu_C_Memory_Count__");
    if (count_of_blocks == NULL) return 1;

    count = get_codepoints_(text, code_points, 16);
    state = codec_init();
    state = encode(state, code_points, count, &bytes, &byte_count);
    if (state.status != KELU_OK || byte_count > sizeof copy) {
        fprintf(stderr, "encode: status %" PRId32 " at %" PRIu32 "\n", state.status,
                state.position);
        return 1;
    }
    memcpy(copy, bytes, byte_count); /* before the next call reuses the buffer */
    printf("%" PRIu64 " code points -> %" PRIu64 " bytes:", count, byte_count);
    for (i = 0; i < byte_count; ++i) printf(" %02X", copy[i]);
    putchar('\n');

    state = decode(state, copy, byte_count, &decoded, &decoded_count);
    if (state.status != KELU_OK || decoded_count != count ||
        memcmp(decoded, code_points, count * sizeof *decoded) != 0) {
        fprintf(stderr, "decode did not give the text back\n");
        return 1;
    }
    printf("decoded back to the same %" PRIu64 " code points\n", decoded_count);

    /* The dispatcher reaches the allocator by opcode; the registry count is an
     * exported object read in place. */
    if (dispatcher(KELU_MEM_OP_ALLOCATE, 0, 0, 100, &block) != KELU_MEM_OK || block == NULL) {
        fprintf(stderr, "allocate by opcode failed\n");
        return 1;
    }
    get_stats(&stats);
    printf("%" PRIu64 " tracked blocks (registry count %" PRIu64 "), %" PRIu64 " bytes\n",
           stats.block_count, *count_of_blocks, stats.bytes_in_use);
    if (stats.block_count != 2 || *count_of_blocks != 2) return 1;
    dispatcher(KELU_MEM_OP_DEALLOCATE, (uintptr_t)block, 0, 0, NULL);
    codec_close(&state);
    if (*count_of_blocks != 0) {
        fprintf(stderr, "tracked blocks left after closing\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : NULL;
    library_handle library;
    int status;
#ifndef _WIN32
    /* Not linked in: nothing has loaded the library before we do. */
    if (path != NULL && dlopen(path, RTLD_NOW | RTLD_NOLOAD) != NULL) {
        fprintf(stderr, "%s was already loaded\n", path);
        return 1;
    }
#endif
    library = open_library(path);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", path != NULL ? path : "kelu_codec");
        return 1;
    }
    status = run(library);
    close_library(library);
    return status;
}
